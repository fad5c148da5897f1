/*
 * Lays out a progress window for long work and keeps its widgets in step with a view model.
 * create() checks the arguments, constructs the window and sets it up, and show() also puts it on
 * screen as window-modal. build() makes the widgets and bind() fills them once, then refreshes
 * them on the model's change signals. Cancelling and the question whether the work is finished are
 * both passed on to the model.
 */
#include "app/views/TransferPreparationWindow.h"

#include "app/viewmodels/TransferPreparationViewModel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QVBoxLayout>

namespace qb {

TransferPreparationWindow::TransferPreparationWindow(QWidget* owner,
                                                     std::shared_ptr<TransferPreparationViewModel> viewModel)
    : CancellableWorkWindow(owner), model_(std::move(viewModel)) {}

TransferPreparationWindow* TransferPreparationWindow::create(QWidget* owner,
                                                             std::shared_ptr<TransferPreparationViewModel> viewModel) {
    // The model is tested before the move below empties the pointer. setUp() is called on the
    // finished object because build() and bind() are virtual and use model_; the base constructor
    // could not reach these overrides.
    checkArguments(owner, viewModel != nullptr);
    auto* window = new TransferPreparationWindow(owner, std::move(viewModel));
    window->setUp(owner);
    return window;
}

TransferPreparationWindow* TransferPreparationWindow::show(QWidget* owner,
                                                           std::shared_ptr<TransferPreparationViewModel> viewModel) {
    TransferPreparationWindow* window = create(owner, std::move(viewModel));
    window->showOver(owner, Qt::WindowModal);
    return window;
}

bool TransferPreparationWindow::workFinished() const {
    return model_->isFinished();
}

void TransferPreparationWindow::requestCancel() {
    model_->requestCancel();
}

void TransferPreparationWindow::build() {
    setObjectName(QStringLiteral("TransferPreparationWindow"));
    TransferPreparationViewModel* model = model_.get();
    // A window with a log and a heading starts at 420 + 48 = 468 pixels, one with only a heading
    // at 220 + 48 = 268. The model is read once here, so a heading that arrives later adds no
    // height.
    int height = model->showConversationLog() ? 420 : 220;
    if (!model->heading().isEmpty())
        height += 48;
    setMinimumSize(520, height);
    resize(520, height);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(0);

    createHeading(8);
    // Two lines at most: the rest of a long heading is not worth a taller window.
    heading_->setMaximumHeight(heading_->fontMetrics().lineSpacing() * 2 + 8);
    layout->addWidget(heading_);

    message_ = new QLabel(this);
    message_->setObjectName(QStringLiteral("MessageLabel"));
    message_->setWordWrap(true);
    layout->addWidget(message_);

    details_ = new QLabel(this);
    details_->setObjectName(QStringLiteral("DetailsLabel"));
    details_->setWordWrap(true);
    // While the label is visible it keeps this height, so details that fit in it can grow or
    // shrink without moving the progress bar.
    details_->setMinimumHeight(72);
    details_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    details_->setContentsMargins(0, 8, 0, 0);
    layout->addWidget(details_);

    progress_ = new QProgressBar(this);
    progress_->setObjectName(QStringLiteral("Progress"));
    progress_->setTextVisible(false);
    layout->addSpacing(8);
    layout->addWidget(progress_);

    createConversation(8);
    layout->addWidget(conversationLabel_);
    layout->addSpacing(4);
    layout->addWidget(conversation_, 1);
    // Without the log nothing else takes the spare height; the stretch does, which keeps the
    // Cancel row at the bottom.
    if (!model->showConversationLog())
        layout->addStretch(1);

    layout->addLayout(createCancelRow(12));
}

void TransferPreparationWindow::bind() {
    TransferPreparationViewModel* model = model_.get();
    bindWork(model);

    auto showMessage = [this, model] { message_->setText(model->message()); };
    auto showDetails = [this, model] {
        details_->setText(model->details());
        details_->setVisible(model->detailsVisible());
    };
    auto showProgress = [this, model] {
        // A range of 0 to 0 is Qt's busy indicator. The normal range is set again on each call, so
        // leaving the busy state restores the scale, where a value of 250 fills a quarter of the
        // bar.
        if (model->isIndeterminate()) {
            progress_->setRange(0, 0);
        } else {
            progress_->setRange(0, 1000);
            progress_->setValue(model->progressValue());
        }
    };
    // The signals report only later changes, so the model's present state is shown once by hand.
    showMessage();
    showDetails();
    showProgress();

    // With this as the receiver, the connections end with the window and the lambdas cannot reach
    // deleted labels.
    connect(model, &TransferPreparationViewModel::messageChanged, this, showMessage);
    connect(model, &TransferPreparationViewModel::detailsChanged, this, showDetails);
    connect(model, &TransferPreparationViewModel::detailsVisibleChanged, this, showDetails);
    connect(model, &TransferPreparationViewModel::isIndeterminateChanged, this, showProgress);
    connect(model, &TransferPreparationViewModel::progressValueChanged, this, showProgress);
}

} // namespace qb
