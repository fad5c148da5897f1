#pragma once

#include "app/viewmodels/Task.h"

#include <memory>

namespace qb {

class HelpViewModel;
class SystemInfoViewModel;

// The main window's help and system-information windows.
class IHelpDialogs {
public:
    virtual ~IHelpDialogs() = default;
    // True when the user asked for the keyboard-shortcut editor from the help window.
    virtual Task<bool> showHelpAsync(std::shared_ptr<HelpViewModel> model) = 0;
    // Opens the window over a loaded model and returns; the window owns the model's end.
    virtual void showSystemInfo(std::shared_ptr<SystemInfoViewModel> model) = 0;
};

} // namespace qb
