#pragma once

#include "app/controllers/ICompressDialogs.h"

#include <QPointer>

namespace qb {

class MainWindow;

// The compress seam of a main window: the compress options, modal over it.
class MainWindowCompressDialogs final : public ICompressDialogs {
public:
    // A null window is an argument error naming "window".
    explicit MainWindowCompressDialogs(MainWindow* window);

    Task<bool> showCompressAsync(std::shared_ptr<CompressViewModel> model) override;

private:
    QPointer<MainWindow> window_;
};

} // namespace qb
