/*
 * Asks for an archive password in a dialog whose state lives in the view model. Edits go from the
 * widgets to the model, and its signals bring the widgets up to date. The waiting coroutine builds
 * and shows the window, suspends until it finishes, then copies the stored answer out and
 * schedules the window's deletion. Widgets must be built before they are bound.
 */
#include "app/views/ArchivePasswordWindow.h"

#include "app/viewmodels/ArchivePasswordViewModel.h"
#include "app/views/DialogButtonRow.h"
#include "app/views/DialogCompletion.h"
#include "app/views/DialogWindows.h"
#include "app/views/LanguageChange.h"
#include "core/Exception.h"
#include "core/loc/Loc.h"
#include "core/loc/MenuText.h"

#include <QCheckBox>
#include <QCoroFuture>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace qb {

namespace {

constexpr int windowWidth = 400;
constexpr int margin = 16;
// The mask character of password boxes, U+25CF.
const QString maskStyle = QStringLiteral("lineedit-password-character: 9679;");

} // namespace

ArchivePasswordWindow::ArchivePasswordWindow(QWidget* owner,
                                             std::shared_ptr<ArchivePasswordViewModel> viewModel)
    : QDialog(owner), model_(std::move(viewModel)) {}

ArchivePasswordWindow* ArchivePasswordWindow::create(QWidget* owner,
                                                     std::shared_ptr<ArchivePasswordViewModel> viewModel) {
    if (!owner)
        throw ArgumentNullException(QStringLiteral("owner"));
    if (!viewModel)
        throw ArgumentNullException(QStringLiteral("viewModel"));
    auto* window = new ArchivePasswordWindow(owner, std::move(viewModel));
    // A top-level window does not inherit its parent's font and palette, so both are copied,
    // before build() makes the children that take them from this window.
    window->setFont(owner->font());
    window->setPalette(owner->palette());
    window->build();
    window->bind();
    return window;
}

void ArchivePasswordWindow::build() {
    setObjectName(QStringLiteral("ArchivePasswordWindow"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(margin, margin, margin, margin);
    layout->setSpacing(10);
    // Not resizable: the window is as tall as its content, the width fixed.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    prompt_ = new QLabel(this);
    prompt_->setObjectName(QStringLiteral("PromptText"));
    prompt_->setWordWrap(true);
    // 400 - 2 * 16 = 368: with the margins added, this label holds the window at its width while
    // wrapped text sets the height.
    prompt_->setFixedWidth(windowWidth - 2 * margin);
    layout->addWidget(prompt_);

    auto* field = new QVBoxLayout();
    field->setSpacing(6);
    passwordLabel_ = new QLabel(this);
    passwordLabel_->setObjectName(QStringLiteral("PasswordLabel"));
    password_ = new QLineEdit(this);
    password_->setObjectName(QStringLiteral("PasswordBox"));
    password_->setStyleSheet(maskStyle);
    passwordLabel_->setBuddy(password_);
    field->addWidget(passwordLabel_);
    field->addWidget(password_);
    layout->addLayout(field);

    showPassword_ = new QCheckBox(this);
    showPassword_->setObjectName(QStringLiteral("ShowPasswordBox"));
    layout->addWidget(showPassword_);

    error_ = new QLabel(this);
    error_->setObjectName(QStringLiteral("ErrorText"));
    error_->setWordWrap(true);
    error_->setStyleSheet(QStringLiteral("color: #D13438;"));
    layout->addWidget(error_);

    auto* buttons = new DialogButtonRow(this, 4, 90);
    ok_ = buttons->addDefault("OkButton", "common.ok");
    // Cancel, Escape and the close control reject: no answer.
    cancel_ = buttons->addCancel();
    layout->addLayout(buttons);
}

void ArchivePasswordWindow::bind() {
    ArchivePasswordViewModel* model = model_.get();
    password_->setText(model->password());
    // Copies the model's state into the widgets. setChecked emits toggled only on a change, so the
    // round trip through setShowPassword ends here. The captured raw pointer stays valid because
    // model_ shares ownership.
    auto showState = [this, model] {
        password_->setEchoMode(model->showPassword() ? QLineEdit::Normal : QLineEdit::Password);
        showPassword_->setChecked(model->showPassword());
        ok_->setEnabled(model->canAccept());
        error_->setText(model->errorText());
        // A hidden label takes no room in the layout, so the window grows only while there is an
        // error to show.
        error_->setVisible(model->hasError());
    };
    showTexts();
    showState();
    connect(model, &ArchivePasswordViewModel::passwordChanged, this, [this, model, showState] {
        // setText moves the cursor to the end and clears the undo history, so it is skipped when
        // the change came from typing in this box.
        if (password_->text() != model->password())
            password_->setText(model->password());
        showState();
    });
    connect(model, &ArchivePasswordViewModel::showPasswordChanged, this, showState);
    connect(model, &ArchivePasswordViewModel::errorTextChanged, this, showState);
    connect(model, &ArchivePasswordViewModel::titleChanged, this, &ArchivePasswordWindow::showTexts);
    connect(model, &ArchivePasswordViewModel::promptChanged, this, &ArchivePasswordWindow::showTexts);
    // textEdited, unlike textChanged, is not emitted by setText, so text coming from the model is
    // not sent back to it.
    connect(password_, &QLineEdit::textEdited, this,
            [model](const QString& text) { model->setPassword(text); });
    connect(showPassword_, &QCheckBox::toggled, this, [model](bool on) { model->setShowPassword(on); });
    connect(ok_, &QPushButton::clicked, this, &ArchivePasswordWindow::onOk);
    LanguageChange::follow(this, [this, model] {
        // The model goes first, because showTexts() reads the title and prompt from it.
        model->retranslate();
        showTexts();
    });
}

void ArchivePasswordWindow::showTexts() {
    setWindowTitle(model_->title());
    prompt_->setText(model_->prompt());
    passwordLabel_->setText(MenuText::strip(Loc::tr(QStringLiteral("dialog.archive_password.label"))));
    showPassword_->setText(MenuText::strip(Loc::tr(QStringLiteral("common.show_password"))));
}

void ArchivePasswordWindow::onOk() {
    if (!model_->canAccept())
        return;
    // Stored before accept() ends the dialog, since showAsync() reads it afterwards. Rejecting
    // never comes here, which leaves the result empty.
    result_ = model_->password();
    accept();
}

void ArchivePasswordWindow::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    password_->setFocus(Qt::OtherFocusReason);
    // The platform activates a new window after it is shown and may move the focus.
    QTimer::singleShot(0, this, [this] { password_->setFocus(Qt::OtherFocusReason); });
}

Task<std::optional<QString>>
ArchivePasswordWindow::showAsync(QWidget* owner, std::shared_ptr<ArchivePasswordViewModel> viewModel) {
    // The owner is the window's parent and may delete it during the wait; the QPointer then turns
    // null and the answer stays empty.
    QPointer<ArchivePasswordWindow> window = create(owner, std::move(viewModel));
    DialogWindows::prepare(owner, window);
    // Set before show(), as a change of modality has no effect on a visible window.
    window->setWindowModality(Qt::WindowModal);
    window->show();
    QFuture<void> closing = DialogCompletion::finished(window);
    co_await std::move(closing);
    std::optional<QString> answer;
    if (window) {
        // This result() hides QDialog's integer one. The answer is copied into a local because the
        // window is about to go.
        answer = window->result();
        window->deleteLater();
    }
    co_return answer;
}

} // namespace qb
