#pragma once

#include "app/views/DialogWindows.h"

#include "app/viewmodels/Task.h"
#include <QFuture>
#include <QPointer>
#include <QWidget>

class QDialog;

namespace qb {

// Dialogs are awaited, never run in a nested event loop. The future finishes when the
// dialog is done (any button, Escape, its close control) or is destroyed with its
// owner first, so an awaiting coroutine always resumes.
class DialogCompletion {
public:
    static QFuture<void> finished(QDialog* dialog);

    // Shows a made dialog window-modal over its owner and completes with whether it was
    // accepted; the dialog is deleted afterwards unless its owner took it first.
    template <typename Window>
    static Task<bool> showWindowModalAsync(QWidget* owner, QPointer<Window> window) {
        DialogWindows::prepare(owner, window);
        window->setWindowModality(Qt::WindowModal);
        window->show();
        QFuture<void> closing = finished(window);
        co_await std::move(closing);
        bool accepted = false;
        if (window) {
            accepted = window->isAccepted();
            window->deleteLater();
        }
        co_return accepted;
    }

    // The same for a dialog whose caller needs no answer from it: completes when it is
    // done, and the dialog is deleted afterwards unless its owner took it first.
    static Task<void> showWindowModalUntilDoneAsync(QWidget* owner, QPointer<QDialog> dialog);
};

} // namespace qb
