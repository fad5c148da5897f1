#pragma once

#include "app/viewmodels/Task.h"

#include <memory>

namespace qb {

class CompareOptionsViewModel;
class CompareResultViewModel;

// The windows of the directory compare, so that its controller never sees a widget.
class ICompareDialogs {
public:
    virtual ~ICompareDialogs() = default;
    // The directory compare options, modal; true when closed by OK.
    virtual Task<bool> showCompareOptionsAsync(std::shared_ptr<CompareOptionsViewModel> model) = 0;
    // The compare result, modal; completes when it has closed, and the model then tells
    // what the user asked for.
    virtual Task<void> showCompareResultAsync(std::shared_ptr<CompareResultViewModel> model) = 0;
};

} // namespace qb
