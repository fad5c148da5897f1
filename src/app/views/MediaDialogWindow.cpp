/*
 * Builds the common frame around a derived dialog's form and keeps it in step with the model. The
 * constructor only stores its arguments; the derived dialog then calls assemble(), which creates
 * the widgets and ends in bind(). From there a user's choice goes to the model, and each
 * propertyChanged from the model makes showState() refresh the whole frame.
 */
#include "app/views/MediaDialogWindow.h"

#include "app/viewmodels/MediaDialogViewModel.h"
#include "app/views/LanguageChange.h"
#include "app/views/MediaDialogParts.h"
#include "app/views/WindowSizing.h"
#include "core/Exception.h"
#include "core/loc/Loc.h"
#include "core/loc/MenuText.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace qb {

namespace {

constexpr int margin = 12;

} // namespace

// Nothing is built here because buildForm() and the other hooks are pure virtual and cannot be
// reached from a base constructor.
MediaDialogWindow::MediaDialogWindow(QWidget* owner, MediaDialogViewModel* model, const Frame& frame)
    : QDialog(owner), model_(model), frame_(frame) {}

void MediaDialogWindow::checkArguments(const QWidget* owner, const void* viewModel) {
    if (!owner)
        throw ArgumentNullException(QStringLiteral("owner"));
    if (!viewModel)
        throw ArgumentNullException(QStringLiteral("viewModel"));
}

QString MediaDialogWindow::caption(const char* key) {
    return MenuText::strip(Loc::tr(QString::fromLatin1(key)));
}

QProgressBar* MediaDialogWindow::checkingBar(QWidget* parent) {
    auto* bar = new QProgressBar(parent);
    bar->setObjectName(QStringLiteral("CheckingBar"));
    // An empty range makes the bar run as a busy indicator without a percentage.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedHeight(4);
    return bar;
}

void MediaDialogWindow::assemble(QWidget* owner) {
    setFont(owner->font());
    setPalette(owner->palette());
    setObjectName(QString::fromLatin1(frame_.objectName));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setFixedWidth(frame_.width);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(margin, margin, margin, margin);
    layout->setSpacing(0);
    // The window follows its layout's size hint, so it grows and shrinks with the form and the
    // problem line.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    // buildForm() must have set all the protected widget pointers by the time it returns:
    // retranslate() and showState() use them unchecked.
    scroll_ = MediaDialogParts::formScroll(this, buildForm(), frame_.formMaximumHeight);
    // The frame's width less both margins, so 500 leaves 476. formScroll() measured the height
    // before this width was set; the showState() call in bind() measures it again.
    scroll_->setFixedWidth(frame_.width - 2 * margin);
    layout->addWidget(scroll_);

    problemText_ = MediaDialogParts::boldText(this, QStringLiteral("ProblemText"));
    problemText_->setContentsMargins(0, 10, 0, 0);
    problemText_->setFixedWidth(frame_.width - 2 * margin);
    layout->addWidget(problemText_);

    auto* buttons = new QHBoxLayout();
    buttons->setContentsMargins(0, 12, 0, 0);
    buttons->setSpacing(8);
    buttons->addStretch();
    accept_ = new QPushButton(this);
    accept_->setObjectName(QString::fromLatin1(frame_.acceptButtonName));
    accept_->setMinimumWidth(80);
    accept_->setDefault(true);
    cancel_ = new QPushButton(this);
    cancel_->setObjectName(QStringLiteral("CancelButton"));
    cancel_->setMinimumWidth(80);
    // Keeps Cancel from becoming the default button when it gets the focus, so Enter still goes to
    // the main button.
    cancel_->setAutoDefault(false);
    buttons->addWidget(accept_);
    buttons->addWidget(cancel_);
    layout->addLayout(buttons);
    bind();
}

void MediaDialogWindow::showState() {
    // Filling the fields can make the model report a change, which would call this method again
    // from within itself.
    if (showing_)
        return;
    showing_ = true;
    MediaDialogViewModel* model = model_;
    setWindowTitle(model->title());
    sourceText_->setText(model->sourceText());
    checking_->setVisible(model->isChecking());
    showFormState();
    MediaDialogParts::setItems(destinationBox_, model->destinationNames(), model->selectedDestinationIndex());
    destinationBox_->setEnabled(model->hasOtherDirectory());
    outputText_->setText(model->outputText());
    problemText_->setText(model->problemText());
    problemText_->setVisible(!model->problemText().isEmpty());
    accept_->setEnabled(canAccept());
    // Comes after the texts and visibility are set, since they decide how tall the form is.
    MediaDialogParts::fitScroll(scroll_, frame_.formMaximumHeight);
    showing_ = false;
}

void MediaDialogWindow::bind() {
    MediaDialogViewModel* model = model_;
    // Captions and state go in before bindForm() connects the fields, so the initial values are
    // not taken for the user's edits.
    retranslate();
    showState();
    connect(model, &MediaDialogViewModel::propertyChanged, this, [this] { showState(); });
    bindForm();
    connect(destinationBox_, &QComboBox::currentIndexChanged, this,
            [model](int index) { model->setSelectedDestinationIndex(index); });
    connect(accept_, &QPushButton::clicked, this, &MediaDialogWindow::onAccept);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    // The model renews its own texts first, because showState() reads them back from it.
    LanguageChange::follow(this, [this, model] {
        model->retranslate();
        retranslate();
        showState();
    });
}

void MediaDialogWindow::retranslate() {
    retranslateForm();
    destinationLabel_->setText(caption("dialog.video_convert.destination_label"));
    outputHint_->setText(caption("dialog.video_convert.output_hint"));
    accept_->setText(caption(frame_.acceptKey));
    cancel_->setText(caption("common.cancel"));
}

void MediaDialogWindow::onAccept() {
    // The button's enabled state dates from the last showState(), so the condition is asked again
    // at the click.
    if (!canAccept())
        return;
    // Set before accept(), which emits its signals at once; their handlers may already ask
    // isAccepted().
    accepted_ = true;
    accept();
}

void MediaDialogWindow::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    WindowSizing::clampToScreen(this);
}

} // namespace qb
