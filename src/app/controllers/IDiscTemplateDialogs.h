#pragma once

#include "app/viewmodels/Task.h"

#include <memory>

namespace qb {

class DirectoryPropertiesViewModel;

// The directory properties window with its disc-template mark, so that its controller
// never sees a widget.
class IDiscTemplateDialogs {
public:
    virtual ~IDiscTemplateDialogs() = default;
    // Modal over the window; true when closed by OK.
    virtual Task<bool> showDirectoryPropertiesAsync(std::shared_ptr<DirectoryPropertiesViewModel> model) = 0;
};

} // namespace qb
