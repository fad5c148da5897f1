#pragma once

#include "app/viewmodels/Task.h"

#include <memory>

namespace qb {

class CompressViewModel;

// The window of the compress flow, so that its controller never sees a widget.
class ICompressDialogs {
public:
    virtual ~ICompressDialogs() = default;
    // The compress options, modal; true when accepted.
    virtual Task<bool> showCompressAsync(std::shared_ptr<CompressViewModel> model) = 0;
};

} // namespace qb
