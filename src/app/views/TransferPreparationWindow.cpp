#include "app/views/TransferPreparationWindow.h"

#include "app/viewmodels/TransferPreparationViewModel.h"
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

TransferPreparationWindow::TransferPreparationWindow(QWidget* owner,
                                                     std::shared_ptr<TransferPreparationViewModel> viewModel)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint), model_(std::move(viewModel)) {}

TransferPreparationWindow* TransferPreparationWindow::create(QWidget* owner,
                                                             std::shared_ptr<TransferPreparationViewModel> viewModel) {
    if (!owner)
        throw ArgumentNullException(QStringLiteral("owner"));
    if (!viewModel)
        throw ArgumentNullException(QStringLiteral("viewModel"));
    auto* window = new TransferPreparationWindow(owner, std::move(viewModel));
    window->setFont(owner->font());
    window->setPalette(owner->palette());
    window->build();
    window->bind();
    return window;
}

TransferPreparationWindow* TransferPreparationWindow::show(QWidget* owner,
                                                           std::shared_ptr<TransferPreparationViewModel> viewModel) {
    TransferPreparationWindow* window = create(owner, std::move(viewModel));
    if (window->model_->isFinished()) {
        // The work ended before anyone saw it: nothing would ever close the window.
        window->deleteLater();
        return window;
    }
    DialogWindows::prepare(owner, window);
    window->setWindowModality(Qt::WindowModal);
    window->QDialog::show();
    return window;
}

void TransferPreparationWindow::build() {
    setObjectName(QStringLiteral("TransferPreparationWindow"));
    TransferPreparationViewModel* model = model_.get();
    int height = model->showConversationLog() ? 420 : 220;
    if (!model->heading().isEmpty())
        height += 48;
    setMinimumSize(520, height);
    resize(520, height);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(0);

    heading_ = new QLabel(this);
    heading_->setObjectName(QStringLiteral("HeadingLabel"));
    heading_->setWordWrap(true);
    QFont bold = heading_->font();
    bold.setWeight(QFont::DemiBold);
    heading_->setFont(bold);
    heading_->setContentsMargins(0, 0, 0, 8);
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
    details_->setMinimumHeight(72);
    details_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    details_->setContentsMargins(0, 8, 0, 0);
    layout->addWidget(details_);

    progress_ = new QProgressBar(this);
    progress_->setObjectName(QStringLiteral("Progress"));
    progress_->setTextVisible(false);
    layout->addSpacing(8);
    layout->addWidget(progress_);

    conversationLabel_ = new QLabel(this);
    conversationLabel_->setObjectName(QStringLiteral("ConversationLabel"));
    conversationLabel_->setContentsMargins(0, 8, 0, 0);
    layout->addWidget(conversationLabel_);

    conversation_ = new QPlainTextEdit(this);
    conversation_->setObjectName(QStringLiteral("ConversationBox"));
    conversation_->setReadOnly(true);
    conversation_->setLineWrapMode(QPlainTextEdit::NoWrap);
    conversation_->setMinimumHeight(160);
    layout->addSpacing(4);
    layout->addWidget(conversation_, 1);
    if (!model->showConversationLog())
        layout->addStretch(1);

    auto* row = new QHBoxLayout();
    row->setContentsMargins(0, 12, 0, 0);
    row->addStretch();
    cancel_ = new QPushButton(this);
    cancel_->setObjectName(QStringLiteral("CancelButton"));
    cancel_->setMinimumWidth(90);
    cancel_->setAutoDefault(false);
    row->addWidget(cancel_);
    layout->addLayout(row);
}

void TransferPreparationWindow::bind() {
    TransferPreparationViewModel* model = model_.get();
    setWindowTitle(model->title());
    heading_->setText(model->heading());
    heading_->setVisible(model->headingVisible());
    conversationLabel_->setVisible(model->showConversationLog());
    conversation_->setVisible(model->showConversationLog());

    auto showMessage = [this, model] { message_->setText(model->message()); };
    auto showDetails = [this, model] {
        details_->setText(model->details());
        details_->setVisible(model->detailsVisible());
    };
    auto showProgress = [this, model] {
        if (model->isIndeterminate()) {
            progress_->setRange(0, 0);
        } else {
            progress_->setRange(0, 1000);
            progress_->setValue(model->progressValue());
        }
    };
    auto showCancel = [this, model] { cancel_->setEnabled(model->cancelEnabled()); };
    auto showLog = [this, model] {
        conversation_->setPlainText(model->conversationText());
        ConversationLog::scrollToLastLine(conversation_);
    };
    auto retranslate = [this] {
        cancel_->setText(MenuText::strip(Loc::tr(QStringLiteral("common.cancel"))));
        conversationLabel_->setText(Loc::tr(QStringLiteral("dialog.transfer_progress.conversation")));
    };
    showMessage();
    showDetails();
    showProgress();
    showCancel();
    retranslate();
    if (model->showConversationLog())
        showLog();

    connect(model, &TransferPreparationViewModel::messageChanged, this, showMessage);
    connect(model, &TransferPreparationViewModel::detailsChanged, this, showDetails);
    connect(model, &TransferPreparationViewModel::detailsVisibleChanged, this, showDetails);
    connect(model, &TransferPreparationViewModel::isIndeterminateChanged, this, showProgress);
    connect(model, &TransferPreparationViewModel::progressValueChanged, this, showProgress);
    connect(model, &TransferPreparationViewModel::cancelEnabledChanged, this, showCancel);
    connect(model, &TransferPreparationViewModel::conversationTextChanged, this, showLog);
    connect(model, &TransferPreparationViewModel::closeRequested, this, [this] {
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

void TransferPreparationWindow::reject() {
    if (!closing_ && !model_->isFinished()) {
        model_->requestCancel();
        return;
    }
    QDialog::reject();
}

void TransferPreparationWindow::closeEvent(QCloseEvent* event) {
    if (!closing_ && !model_->isFinished())
        model_->requestCancel();
    closing_ = true;
    QDialog::closeEvent(event);
}

} // namespace qb
