/*
 * Ties the window of saved terminals to its view model and to the dialog that edits one
 * connection. Adding and editing both hand the model the same editor callback and a duplicate
 * notifier, wait for the model to finish and then put the keyboard focus back. The callback opens
 * the terminal dialog over this window and returns the accepted connection, or none. Focus is
 * placed by the same rule when the window is shown and after a delete.
 */
#include "app/views/TerminalManageWindow.h"

#include "app/viewmodels/OwnedCallback.h"
#include "app/viewmodels/TerminalManageViewModel.h"
#include "app/views/ListFocus.h"
#include "app/views/TerminalConnectionWindow.h"
#include "app/views/WindowSizing.h"

#include <QListWidget>
#include <QPushButton>

namespace qb {

namespace {

const ManageSavedTexts texts{
    "terminal.manage.title",
    "terminal.manage.prompt",
    "terminal.manage.add",
    "terminal.manage.connect",
    "terminal.manage.edit",
    "terminal.manage.delete",
    "terminal.manage.close",
    "dialog.delete_terminal_connection.title",
    "dialog.delete_terminal_connection.question",
    "error.terminal_name_exists",
    "error.terminal_name_exists_text",
};

} // namespace

TerminalManageWindow::TerminalManageWindow(QWidget* owner, TerminalManageViewModel* viewModel,
                                           IFileOpenDialog* picker)
    : ManageSavedWindow(owner, viewModel, picker, texts), viewModel_(viewModel) {
    setObjectName(QStringLiteral("TerminalManageWindow"));
    // Nothing waits for the task returned here; the refocus at its end is part of the coroutine
    // itself.
    connect(addButton(), &QPushButton::clicked, this, [this] { addAsync(); });
    // The view model or a test may call this after the window has gone.
    editor = whileAlive(
        this,
        [this](
            std::optional<TerminalConnectionInfo> connection) -> Task<std::optional<TerminalConnectionInfo>> {
            // The categories are read at each call, so every dialog offers the list as it stands
            // when it opens.
            auto editing = TerminalConnectionWindow::showAsync(this, std::move(connection), this->picker(),
                                                               viewModel_->categories());
            const std::optional<TerminalConnectionInfo> accepted = co_await std::move(editing);
            co_return accepted;
        });
}

TerminalManageWindow* TerminalManageWindow::create(QWidget* owner, TerminalManageViewModel* viewModel,
                                                   IFileOpenDialog* picker) {
    return new TerminalManageWindow(owner, viewModel, picker);
}

void TerminalManageWindow::refocusList() {
    // Without a selection, as in an empty list, the Add button takes the focus so that the
    // keyboard still has a starting point.
    if (viewModel_->hasSelection())
        ListFocus::focusSelectedItem(list());
    else
        addButton()->setFocus(Qt::OtherFocusReason);
}

Task<void> TerminalManageWindow::addAsync() {
    auto adding = viewModel_->addAsync(editor, duplicateNotifier());
    co_await std::move(adding);
    refocusList();
}

Task<void> TerminalManageWindow::editSelectedAsync() {
    auto editing = viewModel_->editSelectedAsync(editor, duplicateNotifier());
    co_await std::move(editing);
    refocusList();
}

void TerminalManageWindow::showEvent(QShowEvent* event) {
    ManageSavedWindow::showEvent(event);
    WindowSizing::clampToScreen(this);
    refocusList();
}

} // namespace qb
