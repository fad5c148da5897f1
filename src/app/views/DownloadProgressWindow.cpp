#include "app/views/DownloadProgressWindow.h"

#include "app/viewmodels/DownloadProgressViewModel.h"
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
#include <QTimer>
#include <QVBoxLayout>

namespace qb {

DownloadProgressWindow::DownloadProgressWindow(DownloadProgressViewModel* viewModel, QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint), viewModel_(viewModel) {
    if (!viewModel)
        throw ArgumentNullException(QStringLiteral("viewModel"));
    setObjectName(QStringLiteral("DownloadProgressWindow"));
    setAttribute(Qt::WA_DeleteOnClose);
    if (owner) {
        setFont(owner->font());
        setPalette(owner->palette());
    }
    build();
    bind();
}

DownloadProgressWindow::~DownloadProgressWindow() = default;

DownloadProgressViewModel* DownloadProgressWindow::viewModel() const {
    return viewModel_;
}

DownloadProgressWindow* DownloadProgressWindow::show(QWidget* owner, DownloadProgressViewModel* viewModel) {
    if (!owner)
        throw ArgumentNullException(QStringLiteral("owner"));
    if (!viewModel)
        throw ArgumentNullException(QStringLiteral("viewModel"));
    auto* window = new DownloadProgressWindow(viewModel, owner);
    if (viewModel->isFinished()) {
        // The read ended before the window could open: nothing would close it.
        window->deleteLater();
        return nullptr;
    }
    DialogWindows::prepare(owner, window);
    window->setWindowModality(Qt::WindowModal);
    window->QDialog::show();
    const QPoint centre = owner->geometry().center();
    window->move(centre.x() - window->width() / 2, centre.y() - window->height() / 2);
    return window;
}

void DownloadProgressWindow::build() {
    setMinimumWidth(420);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(8);

    fileLabel_ = new QLabel(this);
    fileLabel_->setObjectName(QStringLiteral("FileLabel"));
    fileLabel_->setWordWrap(true);
    layout->addWidget(fileLabel_);

    progress_ = new QProgressBar(this);
    progress_->setObjectName(QStringLiteral("Progress"));
    progress_->setTextVisible(true);
    layout->addWidget(progress_);

    bytesLabel_ = new QLabel(this);
    bytesLabel_->setObjectName(QStringLiteral("BytesLabel"));
    layout->addWidget(bytesLabel_);
    statsLabel_ = new QLabel(this);
    statsLabel_->setObjectName(QStringLiteral("StatsLabel"));
    layout->addWidget(statsLabel_);

    conversationLabel_ = new QLabel(this);
    conversationLabel_->setObjectName(QStringLiteral("ConversationLabel"));
    layout->addWidget(conversationLabel_);
    conversation_ = new QPlainTextEdit(this);
    conversation_->setObjectName(QStringLiteral("ConversationBox"));
    conversation_->setReadOnly(true);
    conversation_->setLineWrapMode(QPlainTextEdit::NoWrap);
    conversation_->setMinimumHeight(160);
    conversation_->setMaximumHeight(360);
    conversation_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    conversation_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    layout->addWidget(conversation_, 1);

    auto* row = new QHBoxLayout();
    row->setContentsMargins(0, 4, 0, 0);
    row->addStretch();
    cancel_ = new QPushButton(this);
    cancel_->setObjectName(QStringLiteral("CancelButton"));
    cancel_->setMinimumWidth(90);
    cancel_->setAutoDefault(false);
    row->addWidget(cancel_);
    layout->addLayout(row);
}

void DownloadProgressWindow::bind() {
    DownloadProgressViewModel* model = viewModel_;
    setWindowTitle(model->title());
    const bool showLog = model->showConversationLog();
    conversationLabel_->setVisible(showLog);
    conversation_->setVisible(showLog);
    conversationLabel_->setText(model->conversationLabel());
    cancel_->setText(MenuText::strip(model->cancelText()));
    refresh();
    resize(480, sizeHint().height());
    connect(cancel_, &QPushButton::clicked, model, &DownloadProgressViewModel::requestCancel);
    for (auto signal :
         {&DownloadProgressViewModel::fileTextChanged, &DownloadProgressViewModel::isIndeterminateChanged,
          &DownloadProgressViewModel::progressValueChanged, &DownloadProgressViewModel::bytesTextChanged,
          &DownloadProgressViewModel::statsTextChanged, &DownloadProgressViewModel::cancelEnabledChanged})
        connect(model, signal, this, &DownloadProgressWindow::refresh);
    connect(model, &DownloadProgressViewModel::conversationTextChanged, this, [this] {
        if (!viewModel_)
            return;
        conversation_->setPlainText(viewModel_->conversationText());
        ConversationLog::scrollToLastLine(conversation_);
    });
    connect(model, &DownloadProgressViewModel::closeRequested, this, [this] { close(); });
}

void DownloadProgressWindow::refresh() {
    DownloadProgressViewModel* model = viewModel_;
    if (!model)
        return;
    fileLabel_->setText(model->fileText());
    // A range of 0..0 is Qt's busy bar.
    progress_->setRange(0, model->isIndeterminate() ? 0 : 100);
    if (!model->isIndeterminate())
        progress_->setValue(model->progressValue());
    bytesLabel_->setText(model->bytesText());
    statsLabel_->setText(model->statsText());
    cancel_->setEnabled(model->cancelEnabled());
}

void DownloadProgressWindow::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (opened_)
        return;
    opened_ = true;
    cancel_->setFocus();
    QTimer::singleShot(0, cancel_, [button = cancel_] { button->setFocus(); });
}

// Escape is Cancel; the window stays until the model's finish closes it.
void DownloadProgressWindow::reject() {
    if (viewModel_ && !viewModel_->isFinished()) {
        viewModel_->requestCancel();
        return;
    }
    QDialog::reject();
}

void DownloadProgressWindow::closeEvent(QCloseEvent* event) {
    if (viewModel_ && !viewModel_->isFinished())
        viewModel_->requestCancel();
    if (viewModel_)
        disconnect(viewModel_, nullptr, this, nullptr);
    QDialog::closeEvent(event);
    event->accept();
}

} // namespace qb
