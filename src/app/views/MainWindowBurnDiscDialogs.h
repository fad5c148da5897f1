#pragma once

#include "app/controllers/IBurnDiscDialogs.h"

#include <QPointer>

namespace qb {

class MainWindow;

// The Burn to Disc seam of a main window: the options and the progress window of a
// running burn, modal over it.
class MainWindowBurnDiscDialogs final : public IBurnDiscDialogs {
public:
    // A null window is an argument error naming "window".
    explicit MainWindowBurnDiscDialogs(MainWindow* window);

    Task<bool> showBurnDiscAsync(std::shared_ptr<BurnDiscViewModel> model) override;
    Task<void> showBurnProgressAsync(std::shared_ptr<BurnProgressViewModel> model) override;

private:
    QPointer<MainWindow> window_;
};

} // namespace qb
