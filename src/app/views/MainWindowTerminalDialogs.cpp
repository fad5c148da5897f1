/*
 * Fits the shared dialog flows of MainWindowSavedDialogs to terminals by naming the form, the
 * manager window and the category list to use. The waiting and the life of the key picker are left
 * to the base class.
 */
#include "app/views/MainWindowTerminalDialogs.h"

#include "app/viewmodels/MainWindowViewModel.h"
#include "app/views/TerminalConnectionWindow.h"
#include "app/views/TerminalManageWindow.h"

namespace qb {

MainWindowTerminalDialogs::MainWindowTerminalDialogs(QWidget* window, const MainWindowViewModel* viewModel)
    : MainWindowSavedDialogs(window, viewModel) {}

Task<std::optional<TerminalConnectionInfo>>
MainWindowTerminalDialogs::showTerminalConnectionAsync(std::optional<TerminalConnectionInfo> connection) {
    // The categories are taken by value, so the form works with the list as it was at this call.
    return showFormAsync<TerminalConnectionWindow>(std::move(connection),
                                                   viewModel()->settings().terminalCategories);
}

Task<void> MainWindowTerminalDialogs::showManageTerminalsAsync(TerminalManageViewModel* model) {
    // The model is captured as a plain pointer and has to live until the manager has been built
    // and closed.
    return showManagerAsync([model](QWidget* owner, IFileOpenDialog* picker) -> ManageSavedWindow* {
        return TerminalManageWindow::create(owner, model, picker);
    });
}

Task<std::optional<QString>>
MainWindowTerminalDialogs::askCategoryNameAsync(QString title, QStringList categories,
                                                std::optional<QString> currentName) {
    return askCategoryNameOverWindowAsync(std::move(title), std::move(categories), std::move(currentName));
}

} // namespace qb
