#pragma once

#include "app/controllers/ITerminalDialogs.h"
#include "app/views/MainWindowSavedDialogs.h"

namespace qb {

// The terminal seam of a main window: the terminal dialog with the window's terminal
// categories, the terminal manager and the category-name prompt, all modal over the
// window with its key picker, as the saved connections' are (MainWindowSavedDialogs).
class MainWindowTerminalDialogs final : public MainWindowSavedDialogs, public ITerminalDialogs {
    Q_OBJECT

public:
    // window: the owner of the dialogs (and of this object); viewModel: the window's,
    // whose settings hold the terminal categories.
    MainWindowTerminalDialogs(QWidget* window, const MainWindowViewModel* viewModel);

    Task<std::optional<TerminalConnectionInfo>>
    showTerminalConnectionAsync(std::optional<TerminalConnectionInfo> connection) override;
    Task<void> showManageTerminalsAsync(TerminalManageViewModel* model) override;
    Task<std::optional<QString>> askCategoryNameAsync(QString title, QStringList categories,
                                                      std::optional<QString> currentName) override;
};

} // namespace qb
