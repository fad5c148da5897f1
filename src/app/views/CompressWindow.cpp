/*
 * Builds the modal compression dialog and keeps its controls in step with a CompressViewModel. An
 * edit travels from a control's signal to a model setter; when the model reports propertyChanged,
 * showState copies the whole model state back into the controls. That copy must not feed itself,
 * so lists are filled with signals blocked and text is set only where it differs. The widgets have
 * to exist before bind reads and connects them, and the window keeps a share in the model because
 * the connections hold only its raw pointer.
 */
#include "app/views/CompressWindow.h"

#include "app/viewmodels/CompressViewModel.h"
#include "app/views/DialogButtonRow.h"
#include "app/views/DialogCompletion.h"
#include "app/views/DialogWindows.h"
#include "app/views/LanguageChange.h"
#include "core/Exception.h"
#include "core/loc/Loc.h"
#include "core/loc/MenuText.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoroFuture>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTimer>
#include <QVBoxLayout>

namespace qb {

namespace {

// The fields get the window width less both margins, 360 - 2 * 12 = 336 pixels.
constexpr int windowWidth = 360;
constexpr int margin = 12;
// Matters only while a box is in Password echo mode, so it can stay set when showState switches
// the mode.
const QString maskStyle = QStringLiteral("lineedit-password-character: 9679;");

QString caption(const char* key) {
    return MenuText::strip(Loc::tr(QString::fromLatin1(key)));
}

// The opacity effect dims whatever text colour the palette gives, so the note needs no colour of
// its own. The label owns the effect.
QLabel* dimmedNote(QWidget* parent, const QString& name) {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setWordWrap(true);
    auto* opacity = new QGraphicsOpacityEffect(label);
    opacity->setOpacity(0.75);
    label->setGraphicsEffect(opacity);
    return label;
}

// Signals stay blocked throughout: clear, addItems and setCurrentIndex would otherwise emit
// currentIndexChanged, and passing indexes such as -1 or 0 would be written to the model as if the
// user had chosen them.
void setItems(QComboBox* box, const QStringList& items, int index) {
    const QSignalBlocker blocker(box);
    // Refills only when a text differs, since showState runs on each model change. Three equal
    // labels leave the box alone; going from three labels to one refills it. The count is compared
    // first, which keeps items.at(i) in range.
    if (box->count() != items.size() || [&] {
            for (int i = 0; i < items.size(); ++i)
                if (box->itemText(i) != items.at(i))
                    return true;
            return false;
        }()) {
        box->clear();
        box->addItems(items);
    }
    // Needed even without a refill, because the model may have moved the selection within the same
    // list.
    box->setCurrentIndex(index);
}

} // namespace

CompressWindow::CompressWindow(QWidget* owner, std::shared_ptr<CompressViewModel> viewModel)
    : QDialog(owner), model_(std::move(viewModel)) {}

// Checks both arguments before owner is dereferenced. Font and palette are copied explicitly
// because a top-level Qt window does not by default take over those set on its parent widget. The
// owner becomes the Qt parent and deletes the window with itself if nothing has done so earlier.
CompressWindow* CompressWindow::create(QWidget* owner, std::shared_ptr<CompressViewModel> viewModel) {
    if (!owner)
        throw ArgumentNullException(QStringLiteral("owner"));
    if (!viewModel)
        throw ArgumentNullException(QStringLiteral("viewModel"));
    auto* window = new CompressWindow(owner, std::move(viewModel));
    window->setFont(owner->font());
    window->setPalette(owner->palette());
    window->build();
    window->bind();
    return window;
}

void CompressWindow::build() {
    setObjectName(QStringLiteral("CompressWindow"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(margin, margin, margin, margin);
    layout->setSpacing(2);
    // Ties the dialog to its size hint, so it grows and shrinks as the encryption panel and the
    // notes appear or vanish, and the user cannot resize it.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    auto* fields = new QWidget(this);
    fields->setFixedWidth(windowWidth - 2 * margin);
    auto* stack = new QVBoxLayout(fields);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(2);
    // The label is created after its control but inserted above it. It is passed by reference to
    // the pointer so that the member itself is filled, for retranslate to use later.
    auto labelled = [fields, stack](QLabel*& label, const QString& name, QWidget* control) {
        label = new QLabel(fields);
        label->setObjectName(name);
        label->setBuddy(control);
        stack->addWidget(label);
        stack->addWidget(control);
    };

    format_ = new QComboBox(fields);
    format_->setObjectName(QStringLiteral("FormatBox"));
    labelled(formatLabel_, QStringLiteral("FormatLabel"), format_);
    level_ = new QComboBox(fields);
    level_->setObjectName(QStringLiteral("LevelBox"));
    labelled(levelLabel_, QStringLiteral("LevelLabel"), level_);
    target_ = new QLineEdit(fields);
    target_->setObjectName(QStringLiteral("TargetBox"));
    labelled(targetLabel_, QStringLiteral("TargetLabel"), target_);
    separate_ = new QCheckBox(fields);
    separate_->setObjectName(QStringLiteral("SeparateBox"));
    stack->addWidget(separate_);
    encrypt_ = new QCheckBox(fields);
    encrypt_->setObjectName(QStringLiteral("EncryptBox"));
    stack->addWidget(encrypt_);
    encryptNote_ = dimmedNote(fields, QStringLiteral("EncryptNote"));
    stack->addWidget(encryptNote_);

    // These controls share one parent so that showState can show or hide them together with a
    // single call.
    encryptionPanel_ = new QWidget(fields);
    encryptionPanel_->setObjectName(QStringLiteral("EncryptionPanel"));
    auto* panel = new QVBoxLayout(encryptionPanel_);
    panel->setContentsMargins(0, 0, 0, 0);
    panel->setSpacing(2);
    auto panelLabelled = [this, panel](QLabel*& label, const QString& name, QWidget* control) {
        label = new QLabel(encryptionPanel_);
        label->setObjectName(name);
        label->setBuddy(control);
        panel->addWidget(label);
        panel->addWidget(control);
    };
    encryption_ = new QComboBox(encryptionPanel_);
    encryption_->setObjectName(QStringLiteral("EncryptionBox"));
    panelLabelled(encryptionLabel_, QStringLiteral("EncryptionLabel"), encryption_);
    encryptionHint_ = dimmedNote(encryptionPanel_, QStringLiteral("EncryptionHintText"));
    panel->addWidget(encryptionHint_);
    password_ = new QLineEdit(encryptionPanel_);
    password_->setObjectName(QStringLiteral("PasswordBox"));
    password_->setStyleSheet(maskStyle);
    panelLabelled(passwordLabel_, QStringLiteral("PasswordLabel"), password_);
    confirmation_ = new QLineEdit(encryptionPanel_);
    confirmation_->setObjectName(QStringLiteral("ConfirmationBox"));
    confirmation_->setStyleSheet(maskStyle);
    panelLabelled(confirmationLabel_, QStringLiteral("ConfirmationLabel"), confirmation_);
    showPassword_ = new QCheckBox(encryptionPanel_);
    showPassword_->setObjectName(QStringLiteral("ShowPasswordBox"));
    panel->addWidget(showPassword_);
    passwordError_ = new QLabel(encryptionPanel_);
    passwordError_->setObjectName(QStringLiteral("PasswordErrorText"));
    passwordError_->setWordWrap(true);
    passwordError_->setStyleSheet(QStringLiteral("color: #D13438;"));
    panel->addWidget(passwordError_);
    stack->addWidget(encryptionPanel_);
    layout->addWidget(fields);

    auto* buttons = new DialogButtonRow(this, 12, 80);
    ok_ = buttons->addDefault("OkButton", "common.ok");
    cancel_ = buttons->addCancel();
    layout->addLayout(buttons);
}

void CompressWindow::showLists() {
    CompressViewModel* model = model_.get();
    setItems(format_, model->formatLabels(), model->selectedFormatIndex());
    setItems(level_, model->levelLabels(), model->selectedLevelIndex());
    setItems(encryption_, model->encryptionLabels(), model->selectedEncryptionIndex());
}

// Safe to repeat at any moment in the sense that it only reads the model; it must cover each value
// a control shows, since no notification is handled separately.
void CompressWindow::showState() {
    CompressViewModel* model = model_.get();
    showLists();
    level_->setEnabled(model->canChooseLevel());
    // Setting equal text would still move the cursor to the end. While the user types in the
    // middle of the name, the model already holds the same text and the box is left alone. The two
    // password boxes follow the same rule.
    if (target_->text() != model->targetName())
        target_->setText(model->targetName());
    target_->setEnabled(model->isTargetNameEnabled());
    separate_->setVisible(model->canSeparate());
    // setChecked emits toggled only on a real change, and what then goes back to the model is the
    // value just read from it.
    separate_->setChecked(model->separateArchives());
    encrypt_->setEnabled(model->canEncrypt());
    encrypt_->setChecked(model->encryptionEnabled());
    encryptNote_->setVisible(model->showsEncryptionNote());
    encryptionPanel_->setVisible(model->isEncrypting());
    encryptionHint_->setText(model->encryptionHint());
    if (password_->text() != model->password())
        password_->setText(model->password());
    if (confirmation_->text() != model->confirmation())
        confirmation_->setText(model->confirmation());
    // One flag drives both boxes, so password and repetition are always masked or readable
    // together.
    const QLineEdit::EchoMode echo = model->showPassword() ? QLineEdit::Normal : QLineEdit::Password;
    password_->setEchoMode(echo);
    confirmation_->setEchoMode(echo);
    showPassword_->setChecked(model->showPassword());
    passwordError_->setText(model->passwordError());
    // A hidden label takes no room in the layout, so the dialog is shorter while there is no
    // error.
    passwordError_->setVisible(model->hasPasswordError());
    ok_->setEnabled(model->canAccept());
}

void CompressWindow::bind() {
    CompressViewModel* model = model_.get();
    // Texts and state are filled in before the connections below exist, so the first fill writes
    // nothing to the model.
    retranslate();
    showState();
    connect(model, &CompressViewModel::propertyChanged, this, [this, model](const QString& name) {
        showState();
        // Focus waits for the next turn of the event loop, when the click that turned encryption
        // on has been handled and the panel is visible.
        if (name == QLatin1String("encryptionEnabled") && model->isEncrypting())
            QTimer::singleShot(0, this, [this] { password_->setFocus(Qt::OtherFocusReason); });
    });
    connect(format_, &QComboBox::currentIndexChanged, this,
            [model](int index) { model->setSelectedFormatIndex(index); });
    connect(level_, &QComboBox::currentIndexChanged, this,
            [model](int index) { model->setSelectedLevelIndex(index); });
    connect(encryption_, &QComboBox::currentIndexChanged, this,
            [model](int index) { model->setSelectedEncryptionIndex(index); });
    // textEdited reports only the user's edits, unlike textChanged, so the setText calls in
    // showState do not come back here.
    connect(target_, &QLineEdit::textEdited, this,
            [model](const QString& text) { model->setTargetName(text); });
    connect(password_, &QLineEdit::textEdited, this,
            [model](const QString& text) { model->setPassword(text); });
    connect(confirmation_, &QLineEdit::textEdited, this,
            [model](const QString& text) { model->setConfirmation(text); });
    connect(separate_, &QCheckBox::toggled, this, [model](bool on) { model->setSeparateArchives(on); });
    connect(encrypt_, &QCheckBox::toggled, this, [model](bool on) { model->setEncryptionEnabled(on); });
    connect(showPassword_, &QCheckBox::toggled, this, [model](bool on) { model->setShowPassword(on); });
    connect(ok_, &QPushButton::clicked, this, &CompressWindow::onOk);
    LanguageChange::follow(this, [this, model] {
        // The model renews its texts first, because showState then reads the list labels, hint and
        // error from it.
        model->retranslate();
        retranslate();
        showState();
    });
}

void CompressWindow::retranslate() {
    setWindowTitle(caption("dialog.compress.title"));
    formatLabel_->setText(caption("dialog.compress.format_label"));
    levelLabel_->setText(caption("dialog.compress.level_label"));
    targetLabel_->setText(caption("dialog.compress.target_label"));
    separate_->setText(caption("dialog.compress.separate"));
    encrypt_->setText(caption("dialog.compress.encrypt"));
    encryptNote_->setText(caption("dialog.compress.encrypt_zip_only"));
    encryptionLabel_->setText(caption("dialog.compress.encryption_label"));
    passwordLabel_->setText(caption("dialog.compress.password_label"));
    confirmationLabel_->setText(caption("dialog.compress.repeat_label"));
    showPassword_->setText(caption("common.show_password"));
}

void CompressWindow::onOk() {
    // Asks the model again instead of relying on the button's enabled state, which dates from the
    // last showState.
    if (!model_->canAccept())
        return;
    // Set before accept(), which emits its signals at once; a handler reading isAccepted() must
    // already see true.
    accepted_ = true;
    accept();
}

void CompressWindow::focusName() {
    target_->setFocus(Qt::OtherFocusReason);
    // With the whole name selected, typing replaces it.
    target_->selectAll();
}

void CompressWindow::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    focusName();
    // Repeated once the show event has been handled, so that a focus change made during showing
    // does not win.
    QTimer::singleShot(0, this, [this] { focusName(); });
}

Task<bool> CompressWindow::showAsync(QWidget* owner, std::shared_ptr<CompressViewModel> viewModel) {
    // QPointer becomes null if the window is destroyed while the coroutine is suspended, for
    // instance together with its owner.
    QPointer<CompressWindow> window = create(owner, std::move(viewModel));
    auto showing = DialogCompletion::showWindowModalAsync(owner, window);
    co_return co_await std::move(showing);
}

} // namespace qb
