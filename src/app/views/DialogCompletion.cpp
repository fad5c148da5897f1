/*
 * Turns the end of a dialog into a future, and shows a dialog and waits on that future.
 */
#include "app/views/DialogCompletion.h"

#include <QCoroFuture>
#include <QDialog>
#include <QPromise>

#include <memory>

namespace qb {

QFuture<void> DialogCompletion::finished(QDialog* dialog) {
    auto promise = std::make_shared<QPromise<void>>();
    QFuture<void> future = promise->future();
    promise->start();
    auto settle = [promise]() {
        // finished and destroyed can both arrive; the second finds the promise already settled.
        if (!promise->future().isFinished())
            promise->finish();
    };
    QObject::connect(dialog, &QDialog::finished, dialog, settle);
    QObject::connect(dialog, &QObject::destroyed, settle);
    return future;
}

Task<void> DialogCompletion::showWindowModalUntilDoneAsync(QWidget* owner, QPointer<QDialog> dialog) {
    DialogWindows::prepare(owner, dialog);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->show();
    QFuture<void> closing = finished(dialog);
    co_await std::move(closing);
    // Null if the dialog was destroyed with its owner during the wait.
    if (dialog)
        dialog->deleteLater();
}

} // namespace qb
