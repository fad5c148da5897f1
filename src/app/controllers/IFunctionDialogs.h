#pragma once

#include <memory>
#include <qcoro/qcorotask.h>

namespace qb {

class BurnDiscViewModel;
class BurnProgressViewModel;
class DirectoryPropertiesViewModel;

// The main window as owner of the dialogs of the Functions menu.
class IFunctionDialogs {
public:
    virtual ~IFunctionDialogs() = default;
    // Modal over the window; true when closed by OK.
    virtual QCoro::Task<bool>
    showDirectoryPropertiesAsync(std::shared_ptr<DirectoryPropertiesViewModel> model) = 0;
    // The Burn to Disc options, modal; true when closed by Burn.
    virtual QCoro::Task<bool> showBurnDiscAsync(std::shared_ptr<BurnDiscViewModel> model) = 0;
    // The window of a running burn, modal; completes when the user has closed it.
    virtual QCoro::Task<void> showBurnProgressAsync(std::shared_ptr<BurnProgressViewModel> model) = 0;
};

} // namespace qb
