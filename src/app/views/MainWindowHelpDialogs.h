#pragma once

#include "app/controllers/IHelpDialogs.h"

#include <QPointer>

namespace qb {

class MainWindow;

// The help seam of a main window: the help window, awaited, and the
// system-information window, opened over it and left to itself.
class MainWindowHelpDialogs final : public IHelpDialogs {
public:
    explicit MainWindowHelpDialogs(MainWindow* window);

    Task<bool> showHelpAsync(std::shared_ptr<HelpViewModel> model) override;
    void showSystemInfo(std::shared_ptr<SystemInfoViewModel> model) override;

private:
    QPointer<MainWindow> window_;
};

} // namespace qb
