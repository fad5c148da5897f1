/*
 * Shows a running download and passes the user's wish to stop it on to the view model. The model's
 * change signals lead to refresh(), which rereads all the values it shows, while the conversation
 * text has a handler of its own. The window does not own the model: it holds a guarded pointer
 * that becomes null when the model is destroyed, so handlers test it before use. The cancel button
 * only asks the model, and the window closes when the model emits closeRequested.
 */
#include "app/views/DownloadProgressWindow.h"

#include "app/viewmodels/DownloadProgressViewModel.h"
#include "core/Exception.h"
#include "core/loc/MenuText.h"

#include <QCloseEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace qb {

DownloadProgressWindow::DownloadProgressWindow(DownloadProgressViewModel* viewModel, QWidget* owner)
    : RemoteProgressWindow(owner, QStringLiteral("DownloadProgressWindow")), viewModel_(viewModel) {
    if (!viewModel)
        throw ArgumentNullException(QStringLiteral("viewModel"));
    build();
    bind();
}

DownloadProgressWindow::~DownloadProgressWindow() = default;

// Returns null once the model has been destroyed, even though the constructor refuses a null one.
DownloadProgressViewModel* DownloadProgressWindow::viewModel() const {
    return viewModel_;
}

DownloadProgressWindow* DownloadProgressWindow::show(QWidget* owner, DownloadProgressViewModel* viewModel) {
    if (!owner)
        throw ArgumentNullException(QStringLiteral("owner"));
    if (!viewModel)
        throw ArgumentNullException(QStringLiteral("viewModel"));
    auto* window = new DownloadProgressWindow(viewModel, owner);
    // Whether the model has already finished is passed to open(), and the caller gets null when
    // open() returns false, so the result has to be tested before use.
    return open(owner, window, viewModel->isFinished()) ? window : nullptr;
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

    // The conversation widgets and the button belong to the base class. These calls come before
    // conversation_ is used below and before bind() touches button_.
    addConversation(layout, viewModel_->showConversationLog(), 160);
    conversation_->setMaximumHeight(360);
    addButton(layout, 4);
}

void DownloadProgressWindow::bind() {
    DownloadProgressViewModel* model = viewModel_;
    // The title, the conversation caption and the button text are read once here; refresh() does
    // not update them.
    setWindowTitle(model->title());
    conversationLabel_->setText(model->conversationLabel());
    button_->setText(MenuText::strip(model->cancelText()));
    // Fills the labels before the size hint is taken, so the starting height fits real text.
    refresh();
    resize(480, sizeHint().height());
    connect(button_, &QPushButton::clicked, model, &DownloadProgressViewModel::requestCancel);
    // The braced list needs one common type, so a signal added here must have the same signature
    // as the others. Each of them triggers a full refresh.
    for (auto signal :
         {&DownloadProgressViewModel::fileTextChanged, &DownloadProgressViewModel::isIndeterminateChanged,
          &DownloadProgressViewModel::progressValueChanged, &DownloadProgressViewModel::bytesTextChanged,
          &DownloadProgressViewModel::statsTextChanged, &DownloadProgressViewModel::cancelEnabledChanged})
        connect(model, signal, this, &DownloadProgressWindow::refresh);
    connect(model, &DownloadProgressViewModel::conversationTextChanged, this, [this] {
        if (viewModel_)
            showConversation(viewModel_->conversationText());
    });
    // close() passes through closeEvent(), which still sends a cancel request unless the model
    // reports itself finished by then.
    connect(model, &DownloadProgressViewModel::closeRequested, this, [this] { close(); });
}

void DownloadProgressWindow::refresh() {
    DownloadProgressViewModel* model = viewModel_;
    if (!model)
        return;
    fileLabel_->setText(model->fileText());
    // A range of 0..0 is Qt's busy bar.
    progress_->setRange(0, model->isIndeterminate() ? 0 : 100);
    // A value such as 40 lies outside 0..0, so entering the busy state resets the bar. The value
    // is therefore set again on each refresh with a real range.
    if (!model->isIndeterminate())
        progress_->setValue(model->progressValue());
    bytesLabel_->setText(model->bytesText());
    statsLabel_->setText(model->statsText());
    button_->setEnabled(model->cancelEnabled());
}

// Escape is Cancel; the window stays until the model's finish closes it.
void DownloadProgressWindow::reject() {
    if (viewModel_ && !viewModel_->isFinished()) {
        viewModel_->requestCancel();
        return;
    }
    // Reached when the model has finished or no longer exists, so a window without a model can
    // still be dismissed.
    QDialog::reject();
}

void DownloadProgressWindow::closeEvent(QCloseEvent* event) {
    if (viewModel_ && !viewModel_->isFinished())
        viewModel_->requestCancel();
    // Comes after the cancel request, so changes the model signals during that request still
    // arrive, and before the base handler, so nothing from the model reaches a closing window.
    if (viewModel_)
        disconnect(viewModel_, nullptr, this, nullptr);
    // QDialog's handler calls the virtual reject(), which leaves the window open while the model
    // is unfinished, and then ignores the event because the window is still visible. Accepting it
    // afterwards lets the close go through.
    QDialog::closeEvent(event);
    event->accept();
}

} // namespace qb
