#include "app/views/MainWindowTerminalDialogs.h"

#include "app/controllers/PanelCategories.h"
#include "app/viewmodels/MainWindowViewModel.h"
#include "app/views/StorageProviderFileOpen.h"
#include "app/views/TerminalConnectionWindow.h"
#include "app/views/TerminalManageWindow.h"
#include "core/Exception.h"

namespace qb {

MainWindowTerminalDialogs::MainWindowTerminalDialogs(QWidget* window, const MainWindowViewModel* viewModel)
    : QObject(window), window_(window), viewModel_(viewModel) {
    if (!window)
        throw ArgumentNullException(QStringLiteral("window"));
    if (!viewModel)
        throw ArgumentNullException(QStringLiteral("viewModel"));
}

Task<std::optional<TerminalConnectionInfo>>
MainWindowTerminalDialogs::showTerminalConnectionAsync(std::optional<TerminalConnectionInfo> connection) {
    // The picker lives in this frame until the dialog has closed.
    StorageProviderFileOpen picker(window_);
    auto showing = TerminalConnectionWindow::showAsync(window_, std::move(connection), &picker,
                                                       viewModel_->settings().terminalCategories);
    std::optional<TerminalConnectionInfo> accepted = co_await std::move(showing);
    co_return accepted;
}

Task<void> MainWindowTerminalDialogs::showManageTerminalsAsync(TerminalManageViewModel* model) {
    StorageProviderFileOpen picker(window_);
    auto showing = TerminalManageWindow::showAsync(window_, model, &picker);
    co_await std::move(showing);
}

Task<std::optional<QString>>
MainWindowTerminalDialogs::askCategoryNameAsync(QString title, QStringList categories,
                                                std::optional<QString> currentName) {
    return PanelCategories::askNameAsync(window_, std::move(title), std::move(categories),
                                         std::move(currentName));
}

} // namespace qb
