/*
 * Adds text input, clipboard reading and the paste question to the execution dialogs, whose base
 * class keeps the owner window, the controls and the focus callback. The prompt's work sits in a
 * static function that takes its owner as an argument, so it can serve callers without an instance
 * of this class.
 */
#include "app/views/MainWindowFileOperationDialogs.h"

#include "app/platform/SystemClipboard.h"
#include "app/viewmodels/ClipboardPasteViewModel.h"
#include "app/views/ClipboardPasteWindow.h"
#include "app/views/TextInputWindow.h"

#include <QGuiApplication>

namespace qb {

MainWindowFileOperationDialogs::MainWindowFileOperationDialogs(QWidget* window,
                                                               QList<QWidget*> transferControls,
                                                               std::function<void()> restoreFocus)
    : MainWindowExecutionDialogs(window, std::move(transferControls), std::move(restoreFocus)) {}

// Only supplies this object's window; askTextOver deals with a null default.
Task<std::optional<QString>> MainWindowFileOperationDialogs::askTextAsync(QString title, QString prompt,
                                                                          QString defaultText) {
    return askTextOver(window(), std::move(title), std::move(prompt), std::move(defaultText));
}

Task<std::optional<QString>> MainWindowFileOperationDialogs::askTextOver(QWidget* owner, QString title,
                                                                         QString prompt,
                                                                         QString defaultText) {
    // The prompt needs a text to start from; "no default" is an empty box.
    if (defaultText.isNull())
        defaultText = QString(QLatin1String(""));
    // From here defaultText is never null: QString() has become an empty string, while "a.txt"
    // passes unchanged. The answer is returned as it comes, so no value and an empty text stay
    // distinct for the caller.
    auto asked = TextInputWindow::showAsync(owner, title, prompt, defaultText);
    std::optional<QString> text = co_await std::move(asked);
    co_return text;
}

Task<ClipboardSnapshot> MainWindowFileOperationDialogs::readClipboardAsync() {
    return SystemClipboard::readAsync(QGuiApplication::clipboard());
}

Task<bool>
MainWindowFileOperationDialogs::showClipboardPasteAsync(std::shared_ptr<ClipboardPasteViewModel> model) {
    return ClipboardPasteWindow::showAsync(window(), std::move(model));
}

} // namespace qb
