#pragma once

#include "app/controllers/ICompareDialogs.h"

#include <QPointer>

namespace qb {

class MainWindow;

// The directory compare seam of a main window: the options and the result window, modal
// over it.
class MainWindowCompareDialogs final : public ICompareDialogs {
public:
    // A null window is an argument error naming "window".
    explicit MainWindowCompareDialogs(MainWindow* window);

    Task<bool> showCompareOptionsAsync(std::shared_ptr<CompareOptionsViewModel> model) override;
    Task<void> showCompareResultAsync(std::shared_ptr<CompareResultViewModel> model) override;

private:
    QPointer<MainWindow> window_;
};

} // namespace qb
