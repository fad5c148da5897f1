/*
 * Offers the scope and the tests of a directory compare in a window-modal dialog and returns
 * whether it was accepted. Toggles go straight into the shared view model, and each of the model's
 * change signals reruns showState, which writes the whole state back with the changed button's
 * signals blocked, so the two sides do not chase each other. create must call build before bind,
 * because bind fills and connects the widgets that build makes.
 */
#include "app/views/CompareOptionsWindow.h"

#include "app/viewmodels/CompareOptionsViewModel.h"
#include "app/views/DialogButtonRow.h"
#include "app/views/DialogCompletion.h"
#include "app/views/LanguageChange.h"
#include "app/views/WindowSizing.h"
#include "core/Exception.h"
#include "core/loc/Loc.h"
#include "core/loc/MenuText.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QCoroFuture>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QTimer>
#include <QVBoxLayout>

namespace qb {

namespace {

constexpr int margin = 12;

QString caption(const char* key) {
    return MenuText::strip(Loc::tr(QString::fromLatin1(key)));
}

// Blocking covers only this button. When a radio button is switched on, its group switches the
// other one off, and that button still emits toggled.
void setChecked(QAbstractButton* button, bool checked) {
    if (button->isChecked() == checked)
        return;
    const QSignalBlocker blocker(button);
    button->setChecked(checked);
}

} // namespace

CompareOptionsWindow::CompareOptionsWindow(QWidget* owner, std::shared_ptr<CompareOptionsViewModel> viewModel)
    : QDialog(owner), model_(std::move(viewModel)) {}

// The font, the palette and all texts are in place before the size is computed, because the height
// depends on them. The owner is the Qt parent, so the window does not outlive it.
CompareOptionsWindow* CompareOptionsWindow::create(QWidget* owner,
                                                   std::shared_ptr<CompareOptionsViewModel> viewModel) {
    if (!owner)
        throw ArgumentNullException(QStringLiteral("owner"));
    if (!viewModel)
        throw ArgumentNullException(QStringLiteral("viewModel"));
    auto* window = new CompareOptionsWindow(owner, std::move(viewModel));
    window->setFont(owner->font());
    window->setPalette(owner->palette());
    window->build();
    window->bind();
    // The height follows the texts, which bind() has just set.
    const int height = window->heightForWidth(windowWidth);
    // The word-wrapped prompt makes the height depend on the width. heightForWidth() gives -1 when
    // a layout has no such dependence, and the size hint's height is used then.
    window->resize(windowWidth, height > 0 ? height : window->sizeHint().height());
    return window;
}

void CompareOptionsWindow::build() {
    setObjectName(QStringLiteral("CompareOptionsWindow"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setMinimumWidth(minimumWidth);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(margin, margin, margin, margin);
    layout->setSpacing(6);
    prompt_ = new QLabel(this);
    prompt_->setObjectName(QStringLiteral("PromptText"));
    prompt_->setWordWrap(true);
    prompt_->setTextFormat(Qt::PlainText);
    layout->addWidget(prompt_);
    auto* scope = new QButtonGroup(this);
    currentOnly_ = new QRadioButton(this);
    currentOnly_->setObjectName(QStringLiteral("CurrentOnlyButton"));
    recursive_ = new QRadioButton(this);
    recursive_->setObjectName(QStringLiteral("RecursiveButton"));
    scope->addButton(currentOnly_);
    scope->addButton(recursive_);
    layout->addWidget(currentOnly_);
    layout->addWidget(recursive_);
    size_ = new QCheckBox(this);
    size_->setObjectName(QStringLiteral("SizeBox"));
    modified_ = new QCheckBox(this);
    modified_->setObjectName(QStringLiteral("ModifiedBox"));
    content_ = new QCheckBox(this);
    content_->setObjectName(QStringLiteral("ContentBox"));
    layout->addWidget(size_);
    layout->addWidget(modified_);
    layout->addWidget(content_);
    auto* buttons = new DialogButtonRow(this, 12 - 6, 80);
    ok_ = buttons->addDefault("OkButton", "common.ok");
    cancel_ = buttons->addCancel();
    layout->addLayout(buttons);
}

// Any single change refreshes everything; buttons that already match are left alone. Qt does not
// let the checked button of an exclusive group be unchecked directly, so a change of scope is
// carried out by the call that passes true: going from current-only to recursive, the first call
// has no effect and the second one switches both.
void CompareOptionsWindow::showState() {
    const CompareOptionsViewModel* model = model_.get();
    prompt_->setText(model->prompt());
    setChecked(currentOnly_, model->isCurrentOnly());
    setChecked(recursive_, model->isRecursive());
    setChecked(size_, model->compareSize());
    setChecked(modified_, model->compareModified());
    setChecked(content_, model->compareContent());
}

// The texts and the state are filled in before any toggled handler is connected, so the first fill
// cannot be written to the model as user input.
void CompareOptionsWindow::bind() {
    CompareOptionsViewModel* model = model_.get();
    retranslate();
    showState();
    // The list compiles only while these signals share one signature; a signal with other
    // parameters needs a connection of its own.
    for (auto signal :
         {&CompareOptionsViewModel::isCurrentOnlyChanged, &CompareOptionsViewModel::isRecursiveChanged,
          &CompareOptionsViewModel::compareSizeChanged, &CompareOptionsViewModel::compareModifiedChanged,
          &CompareOptionsViewModel::compareContentChanged, &CompareOptionsViewModel::promptChanged})
        connect(model, signal, this, &CompareOptionsWindow::showState);
    // A change of scope toggles both radio buttons, one off and one on. Only the one going on is
    // passed to the model, so each change is written once.
    connect(currentOnly_, &QRadioButton::toggled, this, [model](bool on) {
        if (on)
            model->setIsCurrentOnly(true);
    });
    connect(recursive_, &QRadioButton::toggled, this, [model](bool on) {
        if (on)
            model->setIsRecursive(true);
    });
    connect(size_, &QCheckBox::toggled, this, [model](bool on) { model->setCompareSize(on); });
    connect(modified_, &QCheckBox::toggled, this, [model](bool on) { model->setCompareModified(on); });
    connect(content_, &QCheckBox::toggled, this, [model](bool on) { model->setCompareContent(on); });
    // The flag is set before accept(), so whatever runs when the dialog finishes already sees
    // isAccepted() as true.
    connect(ok_, &QPushButton::clicked, this, [this] {
        accepted_ = true;
        accept();
    });
    // The connection ends with the window, so a closed dialog no longer listens.
    LanguageChange::follow(this, [this, model] {
        model->retranslate();
        retranslate();
    });
}

// The prompt is missing here because its text belongs to the model and is set by showState.
void CompareOptionsWindow::retranslate() {
    setWindowTitle(caption("compare.options.title"));
    currentOnly_->setText(caption("compare.options.current_only"));
    recursive_->setText(caption("compare.options.recursive"));
    size_->setText(caption("compare.options.size"));
    modified_->setText(caption("compare.options.modified"));
    content_->setText(caption("compare.options.content"));
}

// The focus is set now and again from the event loop, since activating the window after this event
// can still move it.
void CompareOptionsWindow::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    WindowSizing::clampToScreen(this);
    ok_->setFocus(Qt::OtherFocusReason);
    QTimer::singleShot(0, this, [this] { ok_->setFocus(Qt::OtherFocusReason); });
}

// The answer is the one the awaited task gives; accepted_ is not consulted. The pointer turns null
// if the window is destroyed with its owner.
Task<bool> CompareOptionsWindow::showAsync(QWidget* owner,
                                           std::shared_ptr<CompareOptionsViewModel> viewModel) {
    QPointer<CompareOptionsWindow> window = create(owner, std::move(viewModel));
    auto showing = DialogCompletion::showWindowModalAsync(owner, window);
    const bool accepted = co_await std::move(showing);
    co_return accepted;
}

} // namespace qb
