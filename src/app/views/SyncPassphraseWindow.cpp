/*
 * Asks for a passphrase, with a second box when the model requires confirmation, and returns it
 * only if the user confirms with OK. create runs build and then bind, which copies the model's
 * state into the widgets before connecting both directions: edits go to the model, and its
 * propertyChanged brings back texts, visibility and whether OK is enabled. onOk stores the answer,
 * done empties the boxes, and showAsync collects the answer with takeResult once the window has
 * closed.
 */
#include "app/views/SyncPassphraseWindow.h"

#include "app/viewmodels/SyncPassphraseViewModel.h"
#include "app/views/DialogButtonRow.h"
#include "app/views/DialogCompletion.h"
#include "app/views/DialogWindows.h"
#include "app/views/LanguageChange.h"
#include "core/Exception.h"
#include "core/loc/Loc.h"
#include "core/loc/MenuText.h"

#include <QCheckBox>
#include <QCoroFuture>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace qb {

namespace {

// Used for the layout's margins and for the label width, which must agree: wrappingLabel subtracts
// it twice, 32 in all, from the window width.
constexpr int margin = 16;
// The mask character of password boxes, U+25CF.
const QString maskStyle = QStringLiteral("lineedit-password-character: 9679;");

QString catalogText(const char* key) {
    return MenuText::strip(Loc::tr(QString::fromLatin1(key)));
}

void dim(QWidget* widget) {
    auto* effect = new QGraphicsOpacityEffect(widget);
    effect->setOpacity(0.75);
    widget->setGraphicsEffect(effect);
}

// The fixed width does two jobs: it makes long text wrap at a known place, so the label's height
// can be worked out, and it gives the window its width, since the layout sizes the window to its
// content.
QLabel* wrappingLabel(QWidget* parent, const char* name) {
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setWordWrap(true);
    label->setFixedWidth(SyncPassphraseWindow::windowWidth - 2 * margin);
    return label;
}

// Overwrites what the box holds before it lets the text go.
void emptyBox(QLineEdit* box) {
    // A box that was not created or holds nothing needs no work, so done can call this in any
    // state of the window.
    if (!box || box->text().isEmpty())
        return;
    box->setText(QString(box->text().size(), QChar(u'\0')));
    box->clear();
}

} // namespace

SyncPassphraseWindow::SyncPassphraseWindow(QWidget* owner, std::shared_ptr<SyncPassphraseViewModel> viewModel)
    : QDialog(owner), model_(std::move(viewModel)) {}

SyncPassphraseWindow* SyncPassphraseWindow::create(QWidget* owner,
                                                   std::shared_ptr<SyncPassphraseViewModel> viewModel) {
    if (!owner)
        throw ArgumentNullException(QStringLiteral("owner"));
    if (!viewModel)
        throw ArgumentNullException(QStringLiteral("viewModel"));
    auto* window = new SyncPassphraseWindow(owner, std::move(viewModel));
    DialogWindows::adoptOwnerLook(owner, window);
    // bind writes into the widgets that build creates, so the two cannot change places.
    window->build();
    window->bind();
    return window;
}

void SyncPassphraseWindow::build() {
    setObjectName(QStringLiteral("SyncPassphraseWindow"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(margin, margin, margin, margin);
    layout->setSpacing(10);
    // The width is fixed, the height follows the content, and the user resizes nothing.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    prompt_ = wrappingLabel(this, "PromptText");
    layout->addWidget(prompt_);

    auto* first = new QVBoxLayout();
    first->setSpacing(6);
    passphraseLabel_ = new QLabel(this);
    passphraseLabel_->setObjectName(QStringLiteral("PassphraseLabel"));
    passphrase_ = new QLineEdit(this);
    passphrase_->setObjectName(QStringLiteral("PassphraseBox"));
    passphrase_->setStyleSheet(maskStyle);
    passphraseLabel_->setBuddy(passphrase_);
    first->addWidget(passphraseLabel_);
    first->addWidget(passphrase_);
    layout->addLayout(first);

    // Label and box sit in a widget of their own because a layout cannot be hidden; showState
    // hides this one panel and the window shrinks to fit.
    confirmationPanel_ = new QWidget(this);
    confirmationPanel_->setObjectName(QStringLiteral("ConfirmationPanel"));
    auto* second = new QVBoxLayout(confirmationPanel_);
    second->setContentsMargins(0, 0, 0, 0);
    second->setSpacing(6);
    confirmationLabel_ = new QLabel(confirmationPanel_);
    confirmationLabel_->setObjectName(QStringLiteral("ConfirmationLabel"));
    confirmation_ = new QLineEdit(confirmationPanel_);
    confirmation_->setObjectName(QStringLiteral("ConfirmationBox"));
    confirmation_->setStyleSheet(maskStyle);
    confirmationLabel_->setBuddy(confirmation_);
    second->addWidget(confirmationLabel_);
    second->addWidget(confirmation_);
    layout->addWidget(confirmationPanel_);

    showCharacters_ = new QCheckBox(this);
    showCharacters_->setObjectName(QStringLiteral("ShowCharactersCheck"));
    layout->addWidget(showCharacters_);

    error_ = wrappingLabel(this, "ErrorText");
    error_->setStyleSheet(QStringLiteral("color: #D13438;"));
    layout->addWidget(error_);
    hint_ = wrappingLabel(this, "HintText");
    dim(hint_);
    layout->addWidget(hint_);
    notice_ = wrappingLabel(this, "KeychainNoticeText");
    dim(notice_);
    layout->addWidget(notice_);

    auto* buttons = new DialogButtonRow(this, 4, 90);
    ok_ = buttons->addDefault("OkButton", "common.ok");
    // Cancel, Escape and the close control reject: no answer.
    cancel_ = buttons->addCancel();
    layout->addLayout(buttons);
}

// The lambdas hold the plain model pointer. That is enough, because model_ keeps the model alive
// as long as the window, and the connections end with the window as their context.
void SyncPassphraseWindow::bind() {
    SyncPassphraseViewModel* model = model_.get();
    // These values are set before anything is connected, so filling the boxes does not report back
    // to the model.
    passphrase_->setText(model->passphrase());
    confirmation_->setText(model->confirmation());
    showTexts();
    showState();
    // The text is compared first because setText moves the cursor to the end. Typing "x" in the
    // middle of "abcd" gives "abxcd" with the cursor at 3; the model's echo is equal, so the box
    // is left alone and the cursor does not jump to 5.
    connect(model, &SyncPassphraseViewModel::propertyChanged, this, [this, model](const QString& name) {
        if (name == QLatin1String("Passphrase") && passphrase_->text() != model->passphrase())
            passphrase_->setText(model->passphrase());
        else if (name == QLatin1String("Confirmation") && confirmation_->text() != model->confirmation())
            confirmation_->setText(model->confirmation());
        if (name == QLatin1String("Title") || name == QLatin1String("Prompt") ||
            name == QLatin1String("Hint") || name == QLatin1String("KeychainNotice"))
            showTexts();
        // Runs for every property name, since an edit can change the error, the hint or whether OK
        // is allowed.
        showState();
    });
    // textEdited fires only for the user's edits, not for setText, so a value coming from the
    // model is not sent back to it.
    connect(passphrase_, &QLineEdit::textEdited, this,
            [model](const QString& text) { model->setPassphrase(text); });
    connect(confirmation_, &QLineEdit::textEdited, this,
            [model](const QString& text) { model->setConfirmation(text); });
    connect(showCharacters_, &QCheckBox::toggled, this, [model](bool on) { model->setShowCharacters(on); });
    connect(ok_, &QPushButton::clicked, this, &SyncPassphraseWindow::onOk);
    LanguageChange::follow(this, [this, model] {
        model->retranslate();
        showTexts();
    });
}

// The error text is set here and in showState: here for a language change, there for a change of
// the model's state.
void SyncPassphraseWindow::showTexts() {
    setWindowTitle(model_->title());
    prompt_->setText(model_->prompt());
    passphraseLabel_->setText(catalogText("sync.password.label"));
    confirmationLabel_->setText(catalogText("sync.password.repeat"));
    showCharacters_->setText(catalogText("sync.password.show"));
    hint_->setText(model_->hint());
    notice_->setText(model_->keychainNotice());
    error_->setText(model_->errorText());
}

// Brings the widgets in line with the model and can be called repeatedly. setChecked emits toggled
// only when the value differs, so a click that travels through the model and returns here ends
// without another round.
void SyncPassphraseWindow::showState() {
    SyncPassphraseViewModel* model = model_.get();
    // Both boxes share one echo mode, so the check box reveals or masks them together.
    const QLineEdit::EchoMode echo = model->showCharacters() ? QLineEdit::Normal : QLineEdit::Password;
    passphrase_->setEchoMode(echo);
    confirmation_->setEchoMode(echo);
    showCharacters_->setChecked(model->showCharacters());
    confirmationPanel_->setVisible(model->requiresConfirmation());
    error_->setText(model->errorText());
    error_->setVisible(model->hasError());
    hint_->setVisible(model->hasHint());
    notice_->setVisible(model->hasKeychainNotice());
    ok_->setEnabled(model->canAccept());
}

void SyncPassphraseWindow::onOk() {
    // The same condition enables the button; testing it again at the click keeps result_ empty
    // unless the model accepts at that moment.
    if (!model_->canAccept())
        return;
    // The answer is stored before accept, because accept runs done and showAsync looks only at
    // result_. Closing the window in any other way leaves it empty.
    result_ = model_->passphrase();
    accept();
}

std::optional<QString> SyncPassphraseWindow::takeResult() {
    std::optional<QString> taken = std::move(result_);
    // Moving from an optional leaves it engaged with a moved-from string, so without the reset a
    // second call would return a value instead of nothing.
    result_.reset();
    return taken;
}

// QDialog sends both accept and reject through done, so one override covers OK, Cancel, Escape and
// the close control.
void SyncPassphraseWindow::done(int result) {
    // Whatever closed the window, the typed texts do not stay in its boxes.
    emptyBox(passphrase_);
    // Emptying a box does not emit textEdited, so the model is not told, and the answer already
    // held in result_ stays intact.
    emptyBox(confirmation_);
    // The base call comes last because it hides the window and emits finished, which may wake the
    // waiting code; the boxes are empty by then.
    QDialog::done(result);
}

void SyncPassphraseWindow::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // The focus is set at once and again from the event loop. The queued call has the window as
    // its context, so it lapses if the window is destroyed first.
    passphrase_->setFocus(Qt::OtherFocusReason);
    // The platform activates a new window after it is shown and may move the focus.
    QTimer::singleShot(0, this, [this] { passphrase_->setFocus(Qt::OtherFocusReason); });
}

Task<std::optional<QString>>
SyncPassphraseWindow::showAsync(QWidget* owner, std::shared_ptr<SyncPassphraseViewModel> viewModel) {
    QPointer<SyncPassphraseWindow> window = create(owner, std::move(viewModel));
    auto showing = DialogCompletion::showWindowModalAsync(owner, window);
    // The outcome of the wait is not used: a rejected dialog has no stored result, so takeResult
    // gives the right answer in both cases. A window destroyed in the meantime also gives none.
    co_await std::move(showing);
    std::optional<QString> answer;
    if (window)
        answer = window->takeResult();
    co_return answer;
}

} // namespace qb
