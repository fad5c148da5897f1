/*
 * Builds the dialog that creates or edits one terminal connection, adding a port box and a key row
 * to the shared form and carrying the port between box and model. showAsync() creates the window,
 * waits until it closes and returns the model's result if it was accepted. Port edits go to the
 * model through a signal, showState() brings the model's values back into the widgets, and
 * acceptModel() sends the port once more before the model decides.
 */
#include "app/views/TerminalConnectionWindow.h"

#include "app/viewmodels/TerminalConnectionViewModel.h"
#include "app/views/OptionalInputBoxes.h"
#include "core/Exception.h"

#include <QLineEdit>
#include <QPointer>
#include <QSignalBlocker>

namespace qb {

namespace {

const SavedConnectionFormTexts texts{
    "terminal.dialog.title",
    "terminal.dialog.name_label",
    "terminal.dialog.name_placeholder",
    "terminal.dialog.category_label",
    "terminal.dialog.protocol_label",
    "terminal.dialog.host_label",
    "terminal.dialog.host_placeholder",
    "terminal.dialog.port_label",
    "terminal.dialog.username_label",
    "terminal.dialog.username_placeholder",
    "terminal.dialog.ssh_key_label",
    "terminal.dialog.ssh_key_placeholder",
    "terminal.dialog.ssh_key_browse",
    "terminal.dialog.ssh_key_file_title",
    "terminal.dialog.ssh_key_file_filter",
};

} // namespace

// The base is initialised first, so it reads viewModel before the move into model_ empties it.
TerminalConnectionWindow::TerminalConnectionWindow(std::shared_ptr<TerminalConnectionViewModel> viewModel,
                                                   IFileOpenDialog* picker, QWidget* owner)
    : SavedConnectionFormWindow(viewModel, picker, texts, owner), model_(std::move(viewModel)) {
    setObjectName(QStringLiteral("TerminalConnectionWindow"));
    addSharedFields();
    addKeyRow();
    finish();
    TerminalConnectionViewModel* model = model_.get();
    // port_ is null until createPortBox() has run, so this connection has to come after the steps
    // that build the form.
    connect(port_, &OptionalNumberBox::optionalValueChanged, this,
            [this, model] { model->setPortValue(port_->optionalValue()); });
}

TerminalConnectionWindow*
TerminalConnectionWindow::create(QWidget* owner, const std::optional<TerminalConnectionInfo>& connection,
                                 IFileOpenDialog* picker, const QStringList& categories) {
    if (!owner)
        throw ArgumentNullException(QStringLiteral("owner"));
    auto* window = new TerminalConnectionWindow(
        std::make_shared<TerminalConnectionViewModel>(connection, categories), picker, owner);
    adoptOwner(owner, window);
    return window;
}

QWidget* TerminalConnectionWindow::createPortBox(QWidget* form) {
    port_ = new OptionalNumberBox(1, 65535, form);
    return port_;
}

void TerminalConnectionWindow::showState() {
    SavedConnectionFormWindow::showState();
    const TerminalConnectionViewModel* model = model_.get();
    // Written only when the values differ, so a refresh leaves an up-to-date box alone; the
    // blocker keeps the write from going back to the model as if the user had typed it.
    if (port_->optionalValue() != model->portValue()) {
        const QSignalBlocker blocker(port_);
        port_->setOptionalValue(model->portValue());
    }
    const bool ssh = model->sshFieldsEnabled();
    usernameBox()->setEnabled(ssh);
    setKeyRowEnabled(ssh);
}

std::optional<TerminalConnectionInfo> TerminalConnectionWindow::result() const {
    return isAccepted() ? model_->result() : std::nullopt;
}

bool TerminalConnectionWindow::acceptModel() {
    // A port still being typed reaches the model before it is read.
    model_->setPortValue(port_->optionalValue());
    return model_->accept();
}

// The connection and the categories are taken by value, so the coroutine keeps its own copies
// whatever becomes of the caller's.
Task<std::optional<TerminalConnectionInfo>>
TerminalConnectionWindow::showAsync(QWidget* owner, std::optional<TerminalConnectionInfo> connection,
                                    IFileOpenDialog* picker, QStringList categories) {
    QPointer<TerminalConnectionWindow> window = create(owner, connection, picker, categories);
    auto showing = showForResultAsync(owner, window);
    std::optional<TerminalConnectionInfo> result = co_await std::move(showing);
    co_return result;
}

} // namespace qb
