/*
 * Fits the general manager of saved records to FTP connections: it supplies the text keys, the
 * dialog for editing and the focus when the window is shown. An edit runs through the view model,
 * which is given the editor and a notifier for duplicate names.
 */
#include "app/views/ManageConnectionsWindow.h"

#include "app/viewmodels/ManageConnectionsViewModel.h"
#include "app/viewmodels/OwnedCallback.h"
#include "app/views/ConnectWindow.h"
#include "app/views/ListFocus.h"

#include <QListWidget>
#include <QPushButton>

namespace qb {

namespace {

// The entries are matched by position, so their order has to follow the fields of
// ManageSavedTexts. The null stands in the place of the add key, and the base class then makes no
// Add button.
const ManageSavedTexts texts{
    "ftp.manage.title",
    "ftp.manage.prompt",
    nullptr,
    "ftp.manage.connect",
    "ftp.manage.edit",
    "ftp.manage.delete",
    "ftp.manage.close",
    "dialog.delete_connection.title",
    "dialog.delete_connection.question",
    "error.connection_name_exists",
    "error.connection_name_exists_text",
};

} // namespace

ManageConnectionsWindow::ManageConnectionsWindow(QWidget* owner, ManageConnectionsViewModel* viewModel,
                                                 IFileOpenDialog* picker)
    : ManageSavedWindow(owner, viewModel, picker, texts), viewModel_(viewModel) {
    setObjectName(QStringLiteral("ManageConnectionsWindow"));
    // The view model or a test may call this after the window has gone.
    editor = whileAlive(this, [this](FtpConnectionInfo connection) -> Task<std::optional<FtpConnectionInfo>> {
        // The this-> is needed because the constructor's parameter named picker hides the method
        // of the same name.
        auto editing = ConnectWindow::showAsync(this, connection, this->picker(), viewModel_->categories());
        const std::optional<FtpConnectionInfo> accepted = co_await std::move(editing);
        co_return accepted;
    });
}

ManageConnectionsWindow* ManageConnectionsWindow::create(QWidget* owner,
                                                         ManageConnectionsViewModel* viewModel,
                                                         IFileOpenDialog* picker) {
    return new ManageConnectionsWindow(owner, viewModel, picker);
}

Task<void> ManageConnectionsWindow::editSelectedAsync() {
    // The editor member is read at each edit, so a replacement set after construction takes
    // effect.
    auto editing = viewModel_->editSelectedAsync(editor, duplicateNotifier());
    co_await std::move(editing);
    list()->setFocus(Qt::OtherFocusReason);
}

void ManageConnectionsWindow::showEvent(QShowEvent* event) {
    ManageSavedWindow::showEvent(event);
    // The list gets the focus first. With nothing selected, Close takes it instead, since Connect,
    // Edit and Delete are disabled then.
    ListFocus::focusSelectedItem(list());
    if (!viewModel_->hasSelection())
        closeButton()->setFocus(Qt::OtherFocusReason);
}

} // namespace qb
