/*
 * Lets the user pick one existing file in a window-modal QFileDialog and returns its local path,
 * or nothing. The folder variant first sends the suggested start folder through existsWithin,
 * where a pool thread and a timer race for a single answer, and only a confirmed folder reaches
 * createDialog. Both variants then show the dialog, suspend until it closes and read the result
 * through a QPointer, since the dialog or its owner can be destroyed during the wait.
 */
#include "app/views/StorageProviderFileOpen.h"

#include "app/views/DialogCompletion.h"
#include "core/Exception.h"
#include "core/scheduling/BlockingWorkPool.h"

#include <QCoreApplication>
#include <QCoroFuture>
#include <QDir>
#include <QFileDialog>
#include <QPromise>
#include <QThreadPool>
#include <QTimer>
#include <QUrl>

#include <atomic>
#include <memory>

namespace qb {

StorageProviderFileOpen::StorageProviderFileOpen(QWidget* owner)
    : directoryExists([](const QString& directory) { return QDir(directory).exists(); }), owner_(owner) {
    if (!owner)
        throw ArgumentNullException(QStringLiteral("owner"));
}

// The check and the timer share one Answer, and the first call to settle wins. With a limit of 500
// ms, a check that returns true after 30 ms finishes the future with true and the timer's later
// false is dropped; a check still blocked at 500 ms yields false, and whatever it returns
// afterwards is dropped.
QFuture<bool> StorageProviderFileOpen::existsWithin(std::function<bool(const QString&)> check,
                                                    const QString& directory,
                                                    std::chrono::milliseconds limit) {
    struct Answer {
        QPromise<bool> promise;
        std::atomic<bool> settled{false};
        // The atomic exchange matters because the two callers can run on different threads:
        // exactly one sees false and finishes the promise.
        void settle(bool value) {
            // Whichever comes first, the check or the time limit, answers; the other is dropped.
            if (settled.exchange(true))
                return;
            promise.addResult(value);
            promise.finish();
        }
    };
    auto answer = std::make_shared<Answer>();
    answer->promise.start();
    QFuture<bool> future = answer->promise.future();
    // Everything is captured by value, so a check that outlasts its caller still has its function,
    // path and Answer. Nothing cancels it: it occupies its pool thread until it returns.
    BlockingWorkPool::instance()->start([answer, check = std::move(check), directory] {
        bool exists = false;
        try {
            exists = check(directory);
        } catch (...) {
            // A folder that cannot be checked is treated as missing: the default place serves.
        }
        answer->settle(exists);
    });
    QTimer::singleShot(limit, QCoreApplication::instance(), [answer] { answer->settle(false); });
    return future;
}

QFileDialog* StorageProviderFileOpen::createDialog(const QString& title, const QString& startDirectory,
                                                   const QString& filterLabel) const {
    auto* dialog = new QFileDialog(owner_, title);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(QFileDialog::ExistingFile);
    if (!startDirectory.isEmpty())
        dialog->setDirectory(startDirectory);
    // A label "Keys" becomes "Keys (*)"; an empty label leaves "(*)".
    dialog->setNameFilter(filterLabel.isEmpty() ? QStringLiteral("(*)")
                                                : QStringLiteral("%1 (*)").arg(filterLabel));
    return dialog;
}

Task<std::optional<QString>>
StorageProviderFileOpen::pickAsync(QString title, QString initialDirectory, QString filterLabel) {
    // A folder that does not resolve (or does not answer) leaves the platform's default.
    QString startDirectory;
    if (!initialDirectory.isEmpty()) {
        // This copy lives in the coroutine frame, so after the wait the owner can be tested before
        // any member is touched again.
        QPointer<QWidget> owner(owner_);
        QFuture<bool> checking = existsWithin(directoryExists, initialDirectory, startFolderLimit);
        const bool exists = co_await std::move(checking);
        if (!owner)
            co_return std::nullopt;
        if (exists)
            startDirectory = initialDirectory;
    }
    QPointer<QFileDialog> dialog = createDialog(title, startDirectory, filterLabel);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->show();
    QFuture<void> closing = DialogCompletion::finished(dialog);
    co_await std::move(closing);
    std::optional<QString> path;
    if (dialog) {
        // A chosen URL that is not a local file gives no path, the same answer as a cancelled
        // dialog.
        if (dialog->result() == QDialog::Accepted && !dialog->selectedUrls().isEmpty() &&
            dialog->selectedUrls().first().isLocalFile())
            path = dialog->selectedUrls().first().toLocalFile();
        dialog->deleteLater();
    }
    co_return path;
}

QFileDialog* StorageProviderFileOpen::createDialog(const QString& title, const QStringList& fileTypes) const {
    auto* dialog = new QFileDialog(owner_, title);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setNameFilters(fileTypes);
    return dialog;
}

Task<std::optional<QString>> StorageProviderFileOpen::pickAsync(QString title, QStringList fileTypes) {
    QPointer<QFileDialog> dialog = createDialog(title, fileTypes);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->show();
    QFuture<void> closing = DialogCompletion::finished(dialog);
    co_await std::move(closing);
    std::optional<QString> path;
    if (dialog) {
        if (dialog->result() == QDialog::Accepted && !dialog->selectedUrls().isEmpty() &&
            dialog->selectedUrls().first().isLocalFile())
            path = dialog->selectedUrls().first().toLocalFile();
        dialog->deleteLater();
    }
    co_return path;
}

} // namespace qb
