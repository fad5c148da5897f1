/*
 * Lays out the progress dialog and mirrors a view model into it without owning that model. build()
 * makes the widgets, then bind() fills them and connects the signals; from then on most changes in
 * the model rerun the whole of refresh(). Requests travel the other way: the button and Escape ask
 * the model to cancel, and the window closes when the model emits closeRequested. closeEvent()
 * ends the link, after which the model pointer is null.
 */
#include "app/views/ConnectingWindow.h"

#include "app/viewmodels/ConnectingViewModel.h"
#include "core/Exception.h"
#include "core/loc/MenuText.h"

#include <QCloseEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace qb {

ConnectingWindow::ConnectingWindow(ConnectingViewModel* viewModel, QWidget* owner)
    : RemoteProgressWindow(owner, QStringLiteral("ConnectingWindow")), viewModel_(viewModel) {
    if (!viewModel)
        throw ArgumentNullException(QStringLiteral("viewModel"));
    // The order matters: bind() calls refresh(), which writes to widgets that are still null
    // before build().
    build();
    bind();
}

ConnectingWindow::~ConnectingWindow() = default;

// Null once the window has closed or the model has been destroyed.
ConnectingViewModel* ConnectingWindow::viewModel() const {
    return viewModel_;
}

ConnectingWindow* ConnectingWindow::show(QWidget* owner, ConnectingViewModel* viewModel) {
    // The constructor allows a missing owner, so it is refused here; with both missing, the error
    // names the owner.
    if (!owner)
        throw ArgumentNullException(QStringLiteral("owner"));
    if (!viewModel)
        throw ArgumentNullException(QStringLiteral("viewModel"));
    auto* window = new ConnectingWindow(viewModel, owner);
    // The inherited open() is told whether the model has already closed; when it returns false the
    // caller gets null instead of a window.
    return open(owner, window, viewModel->isClosed()) ? window : nullptr;
}

void ConnectingWindow::build() {
    setMinimumWidth(420);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(8);

    message_ = new QLabel(this);
    message_->setObjectName(QStringLiteral("MessageLabel"));
    message_->setWordWrap(true);
    layout->addWidget(message_);

    progress_ = new QProgressBar(this);
    progress_->setObjectName(QStringLiteral("Progress"));
    progress_->setTextVisible(false);
    layout->addWidget(progress_);

    detailsArea_ = new QWidget(this);
    detailsArea_->setObjectName(QStringLiteral("DetailsArea"));
    detailsArea_->setMaximumHeight(120);
    auto* stack = new QStackedLayout(detailsArea_);
    // Both layers show at once, so the placeholder keeps its height under the scroll area; its
    // three line feeds make four lines.
    stack->setStackingMode(QStackedLayout::StackAll);
    placeholder_ = new QLabel(QStringLiteral("\n\n\n"), detailsArea_);
    placeholder_->setObjectName(QStringLiteral("DetailsPlaceholder"));
    // Invisible text that keeps the window's height while no log is shown.
    QPalette clear = placeholder_->palette();
    clear.setColor(QPalette::WindowText, Qt::transparent);
    placeholder_->setPalette(clear);
    detailsScroll_ = new QScrollArea(detailsArea_);
    detailsScroll_->setObjectName(QStringLiteral("DetailsScroll"));
    detailsScroll_->setWidgetResizable(true);
    detailsScroll_->setFrameShape(QFrame::NoFrame);
    detailsScroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    details_ = new QLabel(detailsScroll_);
    details_->setObjectName(QStringLiteral("DetailsLabel"));
    details_->setWordWrap(true);
    details_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    details_->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    detailsScroll_->setWidget(details_);
    stack->addWidget(placeholder_);
    stack->addWidget(detailsScroll_);
    layout->addWidget(detailsArea_);

    addConversation(layout, viewModel_->showConversationLog(), 180);
    addButton(layout, 12);
    resize(520, sizeHint().height());
}

void ConnectingWindow::bind() {
    ConnectingViewModel* model = viewModel_;
    setWindowTitle(model->title());
    refresh();
    connect(button_, &QPushButton::clicked, model, &ConnectingViewModel::requestCancel);
    // The signals share one pointer type, which lets one loop connect them. refresh() rereads
    // everything it shows from the model, so their order and repeats do not matter.
    for (auto signal : {&ConnectingViewModel::messageChanged, &ConnectingViewModel::detailsChanged,
                        &ConnectingViewModel::buttonTextChanged, &ConnectingViewModel::isIndeterminateChanged,
                        &ConnectingViewModel::cancelEnabledChanged, &ConnectingViewModel::isCloseModeChanged,
                        &ConnectingViewModel::conversationLabelChanged})
        connect(model, signal, this, &ConnectingWindow::refresh);
    connect(model, &ConnectingViewModel::conversationTextChanged, this, [this] {
        if (viewModel_)
            showConversation(viewModel_->conversationText());
    });
    connect(model, &ConnectingViewModel::closeRequested, this, [this] { close(); });
}

void ConnectingWindow::refresh() {
    ConnectingViewModel* model = viewModel_;
    if (!model)
        return;
    message_->setText(model->message());
    // Qt shows a range of 0 to 0 as a busy bar; 0 to 1 with the value 0 is an idle, empty bar.
    progress_->setRange(0, model->isIndeterminate() ? 0 : 1);
    progress_->setValue(0);
    detailsArea_->setVisible(model->detailsAreaVisible());
    placeholder_->setVisible(!model->showConversationLog());
    details_->setText(model->details());
    conversationLabel_->setText(model->conversationLabel());
    button_->setText(MenuText::strip(model->buttonText()));
    button_->setEnabled(model->cancelEnabled());
    button_->setDefault(model->isCloseMode());
}

void ConnectingWindow::opened() {
    // Sized to the content once; the user may resize it from here on.
    conversation_->setMinimumHeight(48);
}

// Escape is the button: cancel while connecting, OK in the error state.
void ConnectingWindow::reject() {
    // While the model is open the request goes to it and the window stays up until closeRequested.
    // During a close, or with the model gone or closed, the dialog is really rejected.
    if (!closing_ && viewModel_ && !viewModel_->isClosed()) {
        viewModel_->requestCancel();
        return;
    }
    QDialog::reject();
}

void ConnectingWindow::closeEvent(QCloseEvent* event) {
    // QDialog's own close handling rejects; that is no cancel.
    closing_ = true;
    // The base handler calls reject() on a visible dialog and ignores the event if the dialog is
    // still visible afterwards, so closing_ has to be set by now.
    QDialog::closeEvent(event);
    if (!viewModel_)
        return;
    ConnectingViewModel* model = viewModel_;
    // Cut before requestClose() below, so that a closeRequested it causes cannot call close()
    // again from inside this close.
    disconnect(model, nullptr, this, nullptr);
    viewModel_ = nullptr;
    // A close from elsewhere (the owner closing) cancels nothing.
    if (!model->isClosed())
        model->requestClose();
}

} // namespace qb
