#pragma once

#include "app/viewmodels/Task.h"

#include <memory>

namespace qb {

class EntryStatsViewModel;

// The statistics window, so that its controller never sees a widget.
class IEntryStatisticsDialogs {
public:
    virtual ~IEntryStatisticsDialogs() = default;
    // The statistics window, modal; completes when it has closed (after a subdirectory
    // row was activated, too).
    virtual Task<void> showEntryStatisticsAsync(std::shared_ptr<EntryStatsViewModel> model) = 0;
};

} // namespace qb
