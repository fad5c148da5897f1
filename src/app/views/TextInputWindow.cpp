/*
 * Asks the user for one line of text and returns it to a coroutine. showAsync() builds the dialog
 * through create(), shows it window-modal and suspends until it finishes. The OK handler stores
 * the text in result_, which stays empty on every other way out, so the stored optional alone
 * tells an answer from a cancel. Each time the dialog is shown, the input gets the focus with its
 * text selected.
 */
#include "app/views/TextInputWindow.h"

#include "app/views/DialogCompletion.h"
#include "app/views/DialogWindows.h"
#include "core/Exception.h"
#include "core/loc/Loc.h"

#include <QCoroFuture>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace qb {

TextInputWindow::TextInputWindow(QWidget* owner) : QDialog(owner) {}

TextInputWindow* TextInputWindow::create(QWidget* owner, const QString& title, const QString& prompt,
                                         const QString& defaultText) {
    // The checks run before anything is allocated, so a refused argument leaves no half-built
    // window behind. An empty but non-null string passes.
    if (!owner)
        throw ArgumentNullException(QStringLiteral("owner"));
    if (title.isNull())
        throw ArgumentNullException(QStringLiteral("title"));
    if (prompt.isNull())
        throw ArgumentNullException(QStringLiteral("prompt"));
    if (defaultText.isNull())
        throw ArgumentNullException(QStringLiteral("defaultText"));
    auto* window = new TextInputWindow(owner);
    window->setWindowTitle(title);
    // A separate window does not take over its parent's font and palette by itself, so both are
    // copied.
    window->setFont(owner->font());
    window->setPalette(owner->palette());
    window->setMinimumWidth(420);
    window->resize(420, window->height());

    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(8);
    window->prompt_ = new QLabel(prompt, window);
    window->prompt_->setObjectName(QStringLiteral("PromptText"));
    window->prompt_->setWordWrap(true);
    layout->addWidget(window->prompt_);
    window->input_ = new QLineEdit(defaultText, window);
    window->input_->setObjectName(QStringLiteral("InputBox"));
    layout->addWidget(window->input_);

    auto* row = new QHBoxLayout();
    row->setContentsMargins(0, 4, 0, 0);
    row->setSpacing(8);
    row->addStretch();
    window->ok_ = new QPushButton(Loc::tr(QStringLiteral("common.ok")), window);
    window->ok_->setObjectName(QStringLiteral("OkButton"));
    window->ok_->setMinimumWidth(90);
    window->ok_->setDefault(true);
    window->cancel_ = new QPushButton(Loc::tr(QStringLiteral("common.cancel")), window);
    window->cancel_->setObjectName(QStringLiteral("CancelButton"));
    window->cancel_->setMinimumWidth(90);
    // Push buttons in a dialog are auto-default: without this, Cancel would become the default
    // button while focused and Enter would press it.
    window->cancel_->setAutoDefault(false);
    row->addWidget(window->ok_);
    row->addWidget(window->cancel_);
    layout->addLayout(row);
    layout->setSizeConstraint(QLayout::SetMinimumSize);

    // result_ is set before accept() ends the dialog, because showAsync() reads it once the dialog
    // has finished.
    connect(window->ok_, &QPushButton::clicked, window, [window] {
        // Never a null text: an empty box answers "" rather than nothing.
        window->result_ = window->input_->text().isNull() ? QString(QStringLiteral("")) : window->input_->text();
        window->accept();
    });
    // QDialog turns Escape and the close control into reject(); Enter presses OK, the
    // default button.
    connect(window->cancel_, &QPushButton::clicked, window, &QDialog::reject);
    return window;
}

Task<std::optional<QString>> TextInputWindow::showAsync(QWidget* owner, const QString& title,
                                                               const QString& prompt,
                                                               const QString& defaultText) {
    QPointer<TextInputWindow> window = create(owner, title, prompt, defaultText);
    DialogWindows::prepare(owner, window);
    // Modality has to be set before show(); changing it on a visible window has no effect.
    window->setWindowModality(Qt::WindowModal);
    window->show();
    QFuture<void> closing = DialogCompletion::finished(window);
    co_await std::move(closing);
    std::optional<QString> result;
    // The window can be destroyed during the wait, for example together with its owner. The
    // guarded pointer is then null and the answer is none; otherwise the text is copied out before
    // the deletion is scheduled.
    if (window) {
        result = window->enteredText();
        window->deleteLater();
    }
    co_return result;
}

void TextInputWindow::focusInput() {
    input_->setFocus(Qt::OtherFocusReason);
    input_->selectAll();
}

void TextInputWindow::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    focusInput();
    // The second call runs from the event loop, after the show has been handled, in case something
    // moved the focus meanwhile. With this as context, it is dropped if the dialog is gone by
    // then.
    QTimer::singleShot(0, this, [this] { focusInput(); });
}

} // namespace qb
