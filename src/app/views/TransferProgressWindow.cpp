/*
 * Shows the state of a running transfer and resizes itself to fit its wrapped texts. create() and
 * show() construct the window and set it up, with show() leaving it non-modal. build() stacks the
 * labels, bars and log in one column. bind() fills them through small refresh lambdas and connects
 * each lambda to the model signals that affect its widgets. Text and visibility changes also
 * trigger fitHeight(), which is queued so that it measures the new content.
 */
#include "app/views/TransferProgressWindow.h"

#include "app/viewmodels/TransferProgressViewModel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QVBoxLayout>

namespace qb {

namespace {

QLabel* wrappingLabel(QWidget* parent, const char* name) {
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setWordWrap(true);
    return label;
}

QProgressBar* percentBar(QWidget* parent, const char* name) {
    auto* bar = new QProgressBar(parent);
    bar->setObjectName(QString::fromLatin1(name));
    bar->setRange(0, 100);
    bar->setTextVisible(true);
    return bar;
}

// Shows either a busy bar (range 0 to 0) or a value on the scale 0 to maximum. The range is set
// first because setValue() ignores a value outside it: going from 5 of 10 to 30 of 50, the 30
// would be lost against the old maximum. A maximum of 0 gives the busy look as well.
void showValue(QProgressBar* bar, bool indeterminate, int maximum, int value) {
    if (indeterminate) {
        bar->setRange(0, 0);
        return;
    }
    bar->setRange(0, maximum);
    bar->setValue(value);
}

} // namespace

TransferProgressWindow::TransferProgressWindow(QWidget* owner, std::shared_ptr<TransferProgressViewModel> viewModel)
    : CancellableWorkWindow(owner), model_(std::move(viewModel)) {}

TransferProgressWindow* TransferProgressWindow::create(QWidget* owner,
                                                       std::shared_ptr<TransferProgressViewModel> viewModel) {
    // The null test has to come before the move in the next statement.
    checkArguments(owner, viewModel != nullptr);
    auto* window = new TransferProgressWindow(owner, std::move(viewModel));
    window->setUp(owner);
    return window;
}

TransferProgressWindow* TransferProgressWindow::show(QWidget* owner,
                                                     std::shared_ptr<TransferProgressViewModel> viewModel) {
    TransferProgressWindow* window = create(owner, std::move(viewModel));
    window->showOver(owner, Qt::NonModal);
    return window;
}

bool TransferProgressWindow::workFinished() const {
    return model_->isFinished();
}

void TransferProgressWindow::requestCancel() {
    model_->requestCancel();
}

void TransferProgressWindow::build() {
    setObjectName(QStringLiteral("TransferProgressWindow"));
    setMinimumWidth(420);
    // The height is only a starting value; fitHeight() replaces it once the texts are set.
    resize(420, 200);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(6);

    layout->addWidget(createHeading(4));
    file_ = wrappingLabel(this, "FileLabel");
    layout->addWidget(file_);
    fileProgress_ = percentBar(this, "FileProgress");
    layout->addWidget(fileProgress_);
    bytes_ = wrappingLabel(this, "BytesLabel");
    layout->addWidget(bytes_);
    total_ = wrappingLabel(this, "TotalLabel");
    layout->addWidget(total_);
    totalProgress_ = percentBar(this, "TotalProgress");
    layout->addWidget(totalProgress_);
    totalFiles_ = wrappingLabel(this, "TotalFilesLabel");
    layout->addWidget(totalFiles_);
    totalFilesProgress_ = percentBar(this, "TotalFilesProgress");
    layout->addWidget(totalFilesProgress_);
    stats_ = wrappingLabel(this, "StatsLabel");
    layout->addWidget(stats_);
    createConversation(4);
    // The log stops growing here, which also limits how tall fitHeight() can make the window on
    // its account.
    conversation_->setMaximumHeight(320);
    layout->addWidget(conversationLabel_);
    layout->addWidget(conversation_);

    layout->addLayout(createCancelRow(6));
}

void TransferProgressWindow::fitHeight() {
    // Wrapped lines change with the texts; the window follows its content's height.
    const int height = layout()->totalHeightForWidth(width());
    if (height > 0 && height != this->height())
        resize(width(), height);
}

void TransferProgressWindow::bind() {
    using Model = TransferProgressViewModel;
    Model* model = model_.get();
    bindWork(model);

    auto showFile = [this, model] {
        file_->setText(model->fileText());
        showValue(fileProgress_, model->fileProgressIndeterminate(), 100, model->fileProgressValue());
    };
    auto showBytes = [this, model] { bytes_->setText(model->bytesText()); };
    auto showTotals = [this, model] {
        const bool aggregate = model->aggregateVisible();
        total_->setText(model->totalText());
        showValue(totalProgress_, model->totalProgressIndeterminate(), 100, model->totalProgressValue());
        totalFiles_->setText(model->totalFilesText());
        // This bar counts on its own maximum instead of percent and is not given a busy flag: 3
        // with a maximum of 12 fills a quarter.
        showValue(totalFilesProgress_, false, model->totalFilesMaximum(), model->totalFilesValue());
        // The casts give the list a single element type, which a mix of labels and bars would not
        // have. Hidden widgets take no room in the layout, so toggling them changes the height the
        // window needs.
        for (QWidget* widget : {static_cast<QWidget*>(total_), static_cast<QWidget*>(totalProgress_),
                                static_cast<QWidget*>(totalFiles_), static_cast<QWidget*>(totalFilesProgress_)})
            widget->setVisible(aggregate);
    };
    auto showStats = [this, model] { stats_->setText(model->statsText()); };
    showFile();
    showBytes();
    showTotals();
    showStats();
    // Comes after the four refreshes, since the height depends on the texts they set and the
    // widgets they hide.
    fitHeight();

    // The queued call runs from the event loop, after the directly connected lambdas below have
    // updated the labels, although it is connected first. A direct call would measure the old
    // texts. Changes of a bar's value are left out because they do not alter the height.
    for (auto signal : {&Model::fileTextChanged, &Model::bytesTextChanged, &Model::totalTextChanged,
                        &Model::totalFilesTextChanged, &Model::statsTextChanged, &Model::aggregateVisibleChanged})
        connect(model, signal, this, &TransferProgressWindow::fitHeight, Qt::QueuedConnection);
    connect(model, &Model::fileTextChanged, this, showFile);
    connect(model, &Model::fileProgressIndeterminateChanged, this, showFile);
    connect(model, &Model::fileProgressValueChanged, this, showFile);
    connect(model, &Model::bytesTextChanged, this, showBytes);
    // One lambda refreshes the whole totals block, so any of these signals brings text, bars and
    // visibility up to date together. A new text signal for this block belongs in the loop above
    // as well.
    for (auto signal : {&Model::totalTextChanged, &Model::totalProgressIndeterminateChanged,
                        &Model::totalProgressValueChanged, &Model::totalFilesTextChanged,
                        &Model::totalFilesValueChanged, &Model::totalFilesMaximumChanged,
                        &Model::aggregateVisibleChanged})
        connect(model, signal, this, showTotals);
    connect(model, &Model::statsTextChanged, this, showStats);
}

} // namespace qb
