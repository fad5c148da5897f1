#include "app/views/TransferProgressWindow.h"

#include "app/viewmodels/TransferProgressViewModel.h"
#include "app/views/ConversationLog.h"
#include "app/views/DialogWindows.h"
#include "core/Exception.h"
#include "core/loc/Loc.h"
#include "core/loc/MenuText.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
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
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint), model_(std::move(viewModel)) {}

TransferProgressWindow* TransferProgressWindow::create(QWidget* owner,
                                                       std::shared_ptr<TransferProgressViewModel> viewModel) {
    if (!owner)
        throw ArgumentNullException(QStringLiteral("owner"));
    if (!viewModel)
        throw ArgumentNullException(QStringLiteral("viewModel"));
    auto* window = new TransferProgressWindow(owner, std::move(viewModel));
    window->setFont(owner->font());
    window->setPalette(owner->palette());
    window->build();
    window->bind();
    return window;
}

TransferProgressWindow* TransferProgressWindow::show(QWidget* owner,
                                                     std::shared_ptr<TransferProgressViewModel> viewModel) {
    TransferProgressWindow* window = create(owner, std::move(viewModel));
    if (window->model_->isFinished()) {
        // The transfer ended before anyone saw it: nothing would ever close the window.
        window->deleteLater();
        return window;
    }
    DialogWindows::prepare(owner, window);
    window->setWindowModality(Qt::NonModal);
    window->QDialog::show();
    return window;
}

void TransferProgressWindow::build() {
    setObjectName(QStringLiteral("TransferProgressWindow"));
    setMinimumWidth(420);
    resize(420, 200);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(6);

    heading_ = wrappingLabel(this, "HeadingLabel");
    QFont bold = heading_->font();
    bold.setWeight(QFont::DemiBold);
    heading_->setFont(bold);
    heading_->setContentsMargins(0, 0, 0, 4);
    layout->addWidget(heading_);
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
    conversationLabel_ = new QLabel(this);
    conversationLabel_->setObjectName(QStringLiteral("ConversationLabel"));
    conversationLabel_->setContentsMargins(0, 4, 0, 0);
    layout->addWidget(conversationLabel_);
    conversation_ = new QPlainTextEdit(this);
    conversation_->setObjectName(QStringLiteral("ConversationBox"));
    conversation_->setReadOnly(true);
    conversation_->setLineWrapMode(QPlainTextEdit::NoWrap);
    conversation_->setMinimumHeight(160);
    conversation_->setMaximumHeight(320);
    layout->addWidget(conversation_);

    auto* row = new QHBoxLayout();
    row->setContentsMargins(0, 6, 0, 0);
    row->addStretch();
    cancel_ = new QPushButton(this);
    cancel_->setObjectName(QStringLiteral("CancelButton"));
    cancel_->setMinimumWidth(90);
    cancel_->setAutoDefault(false);
    row->addWidget(cancel_);
    layout->addLayout(row);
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
    setWindowTitle(model->title());
    heading_->setText(model->heading());
    heading_->setVisible(model->headingVisible());
    conversationLabel_->setVisible(model->showConversationLog());
    conversation_->setVisible(model->showConversationLog());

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
        showValue(totalFilesProgress_, false, model->totalFilesMaximum(), model->totalFilesValue());
        for (QWidget* widget : {static_cast<QWidget*>(total_), static_cast<QWidget*>(totalProgress_),
                                static_cast<QWidget*>(totalFiles_), static_cast<QWidget*>(totalFilesProgress_)})
            widget->setVisible(aggregate);
    };
    auto showStats = [this, model] { stats_->setText(model->statsText()); };
    auto showCancel = [this, model] { cancel_->setEnabled(model->cancelEnabled()); };
    auto showLog = [this, model] {
        conversation_->setPlainText(model->conversationText());
        ConversationLog::scrollToLastLine(conversation_);
    };
    auto retranslate = [this] {
        cancel_->setText(MenuText::strip(Loc::tr(QStringLiteral("common.cancel"))));
        conversationLabel_->setText(Loc::tr(QStringLiteral("dialog.transfer_progress.conversation")));
    };
    showFile();
    showBytes();
    showTotals();
    showStats();
    showCancel();
    retranslate();
    if (model->showConversationLog())
        showLog();
    fitHeight();

    for (auto signal : {&Model::fileTextChanged, &Model::bytesTextChanged, &Model::totalTextChanged,
                        &Model::totalFilesTextChanged, &Model::statsTextChanged, &Model::aggregateVisibleChanged})
        connect(model, signal, this, &TransferProgressWindow::fitHeight, Qt::QueuedConnection);
    connect(model, &Model::fileTextChanged, this, showFile);
    connect(model, &Model::fileProgressIndeterminateChanged, this, showFile);
    connect(model, &Model::fileProgressValueChanged, this, showFile);
    connect(model, &Model::bytesTextChanged, this, showBytes);
    for (auto signal : {&Model::totalTextChanged, &Model::totalProgressIndeterminateChanged,
                        &Model::totalProgressValueChanged, &Model::totalFilesTextChanged,
                        &Model::totalFilesValueChanged, &Model::totalFilesMaximumChanged,
                        &Model::aggregateVisibleChanged})
        connect(model, signal, this, showTotals);
    connect(model, &Model::statsTextChanged, this, showStats);
    connect(model, &Model::cancelEnabledChanged, this, showCancel);
    connect(model, &Model::conversationTextChanged, this, showLog);
    connect(model, &Model::closeRequested, this, [this] {
        closing_ = true;
        close();
    });
    connect(&Loc::instance(), &Loc::propertyChanged, this, [retranslate](const QString& name) {
        if (name == QLatin1String("Item[]"))
            retranslate();
    });
    connect(cancel_, &QPushButton::clicked, this, [this] { model_->requestCancel(); });
    connect(this, &QDialog::finished, this, &QObject::deleteLater);
}

void TransferProgressWindow::reject() {
    if (!closing_ && !model_->isFinished()) {
        model_->requestCancel();
        return;
    }
    QDialog::reject();
}

void TransferProgressWindow::closeEvent(QCloseEvent* event) {
    if (!closing_ && !model_->isFinished())
        model_->requestCancel();
    closing_ = true;
    QDialog::closeEvent(event);
}

} // namespace qb
