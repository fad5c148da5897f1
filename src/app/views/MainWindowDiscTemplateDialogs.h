#pragma once

#include "app/controllers/IDiscTemplateDialogs.h"

#include <QPointer>

namespace qb {

class MainWindow;

// The disc-template seam of a main window: the directory properties, modal over it.
class MainWindowDiscTemplateDialogs final : public IDiscTemplateDialogs {
public:
    // A null window is an argument error naming "window".
    explicit MainWindowDiscTemplateDialogs(MainWindow* window);

    Task<bool> showDirectoryPropertiesAsync(std::shared_ptr<DirectoryPropertiesViewModel> model) override;

private:
    QPointer<MainWindow> window_;
};

} // namespace qb
