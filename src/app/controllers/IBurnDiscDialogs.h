#pragma once

#include "app/viewmodels/Task.h"

#include <memory>

namespace qb {

class BurnDiscViewModel;
class BurnProgressViewModel;

// The windows of Burn to Disc, so that its controller never sees a widget.
class IBurnDiscDialogs {
public:
    virtual ~IBurnDiscDialogs() = default;
    // The Burn to Disc options, modal; true when closed by Burn.
    virtual Task<bool> showBurnDiscAsync(std::shared_ptr<BurnDiscViewModel> model) = 0;
    // The window of a running burn, modal; completes when the user has closed it.
    virtual Task<void> showBurnProgressAsync(std::shared_ptr<BurnProgressViewModel> model) = 0;
};

} // namespace qb
