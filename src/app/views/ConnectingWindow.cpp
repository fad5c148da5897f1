#include "app/views/ConnectingWindow.h"

#include "app/viewmodels/ConnectingViewModel.h"
#include "app/views/ConversationLog.h"
#include "app/views/DialogWindows.h"
#include "core/Exception.h"
#include "core/loc/MenuText.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>

namespace qb {

ConnectingWindow::ConnectingWindow(ConnectingViewModel* viewModel, QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint), viewModel_(viewModel) {
    if (!viewModel)
        throw ArgumentNullException(QStringLiteral("viewModel"));
    setObjectName(QStringLiteral("ConnectingWindow"));
    setAttribute(Qt::WA_DeleteOnClose);
    if (owner) {
        setFont(owner->font());
        setPalette(owner->palette());
    }
    build();
    bind();
}

ConnectingWindow::~ConnectingWindow() = default;

ConnectingViewModel* ConnectingWindow::viewModel() const {
    return viewModel_;
}

ConnectingWindow* ConnectingWindow::show(QWidget* owner, ConnectingViewModel* viewModel) {
    if (!owner)
        throw ArgumentNullException(QStringLiteral("owner"));
    if (!viewModel)
        throw ArgumentNullException(QStringLiteral("viewModel"));
    auto* window = new ConnectingWindow(viewModel, owner);
    if (viewModel->isClosed()) {
        // The attempt ended before the window could open: nothing would close it.
        window->deleteLater();
        return nullptr;
    }
    DialogWindows::prepare(owner, window);
    window->setWindowModality(Qt::WindowModal);
    window->QDialog::show();
    // Centred on the owner.
    const QPoint centre = owner->geometry().center();
    window->move(centre.x() - window->width() / 2, centre.y() - window->height() / 2);
    return window;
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

    conversationLabel_ = new QLabel(this);
    conversationLabel_->setObjectName(QStringLiteral("ConversationLabel"));
    layout->addWidget(conversationLabel_);
    conversation_ = new QPlainTextEdit(this);
    conversation_->setObjectName(QStringLiteral("ConversationBox"));
    conversation_->setReadOnly(true);
    conversation_->setLineWrapMode(QPlainTextEdit::NoWrap);
    conversation_->setMinimumHeight(180);
    layout->addWidget(conversation_, 1);

    auto* row = new QHBoxLayout();
    row->setContentsMargins(0, 12, 0, 0);
    row->addStretch();
    button_ = new QPushButton(this);
    button_->setObjectName(QStringLiteral("CancelButton"));
    button_->setMinimumWidth(90);
    button_->setAutoDefault(false);
    row->addWidget(button_);
    layout->addLayout(row);
    resize(520, sizeHint().height());
}

void ConnectingWindow::bind() {
    ConnectingViewModel* model = viewModel_;
    setWindowTitle(model->title());
    const bool showLog = model->showConversationLog();
    conversationLabel_->setVisible(showLog);
    conversation_->setVisible(showLog);
    refresh();
    connect(button_, &QPushButton::clicked, model, &ConnectingViewModel::requestCancel);
    for (auto signal : {&ConnectingViewModel::messageChanged, &ConnectingViewModel::detailsChanged,
                        &ConnectingViewModel::buttonTextChanged, &ConnectingViewModel::isIndeterminateChanged,
                        &ConnectingViewModel::cancelEnabledChanged, &ConnectingViewModel::isCloseModeChanged,
                        &ConnectingViewModel::conversationLabelChanged})
        connect(model, signal, this, &ConnectingWindow::refresh);
    connect(model, &ConnectingViewModel::conversationTextChanged, this, [this] {
        if (!viewModel_)
            return;
        conversation_->setPlainText(viewModel_->conversationText());
        ConversationLog::scrollToLastLine(conversation_);
    });
    connect(model, &ConnectingViewModel::closeRequested, this, [this] { close(); });
}

void ConnectingWindow::refresh() {
    ConnectingViewModel* model = viewModel_;
    if (!model)
        return;
    message_->setText(model->message());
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

void ConnectingWindow::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (opened_)
        return;
    opened_ = true;
    // Sized to the content once; the user may resize it from here on.
    conversation_->setMinimumHeight(48);
    button_->setFocus();
    QTimer::singleShot(0, button_, [button = button_] { button->setFocus(); });
}

// Escape is the button: cancel while connecting, OK in the error state.
void ConnectingWindow::reject() {
    if (!closing_ && viewModel_ && !viewModel_->isClosed()) {
        viewModel_->requestCancel();
        return;
    }
    QDialog::reject();
}

void ConnectingWindow::closeEvent(QCloseEvent* event) {
    // QDialog's own close handling rejects; that is no cancel.
    closing_ = true;
    QDialog::closeEvent(event);
    if (!viewModel_)
        return;
    ConnectingViewModel* model = viewModel_;
    disconnect(model, nullptr, this, nullptr);
    viewModel_ = nullptr;
    // A close from elsewhere (the owner closing) cancels nothing.
    if (!model->isClosed())
        model->requestClose();
}

} // namespace qb
