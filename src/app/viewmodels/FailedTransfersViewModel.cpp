/*
 * Presents the failed items of a finished transfer as text and writes that text to a file the user
 * picks. reportText is the shared source for display and saving; saveAsync awaits the dialog, then
 * a worker that writes the file, and turns expected write errors into a message for the caller to
 * show.
 */
#include "app/viewmodels/FailedTransfersViewModel.h"

#include "app/viewmodels/IFileSaveDialog.h"
#include "app/viewmodels/WorkerTask.h"
#include "core/Exception.h"
#include "core/filesystems/FileSystemException.h"
#include "core/filesystems/LocalFileSystem.h"
#include "core/loc/DisplayName.h"
#include "core/loc/Loc.h"
#include "core/logging/TransferLog.h"

#include <qcoro/qcorofuture.h>

namespace qb {

// The log is borrowed, not owned, so one that is passed in must outlive the model.
FailedTransfersViewModel::FailedTransfersViewModel(QList<FailedTransfer> failedFiles, const TransferLog* log,
                                                   bool serverInvolved)
    : failedFiles_(std::move(failedFiles)), log_(log ? log : &TransferLog::shared()),
      serverInvolved_(serverInvolved) {}

QString FailedTransfersViewModel::title() const {
    return Loc::tr(QStringLiteral("dialog.failed_transfers.title"));
}

QString FailedTransfersViewModel::message() const {
    return Loc::tr(QStringLiteral("dialog.failed_transfers.message"),
                   {{QStringLiteral("count"), static_cast<qint64>(failedFiles_.size())}});
}

QString FailedTransfersViewModel::keyboardHint() const {
    return Loc::tr(QStringLiteral("dialog.failed_transfers.keyboard_hint"));
}

bool FailedTransfersViewModel::logHintVisible() const {
    return log_->enabled() && !log_->isStopped();
}

QString FailedTransfersViewModel::logHint() const {
    return Loc::tr(serverInvolved_ ? QStringLiteral("dialog.failed_transfers.log_hint")
                                   : QStringLiteral("dialog.failed_transfers.log_hint_local"),
                   {{QStringLiteral("path"), log_->path()}});
}

// Each item takes three lines, the last two indented by four spaces. Line breaks stand only
// between items, so there is no trailing one, and an empty list gives an empty string.
QString FailedTransfersViewModel::reportText() const {
    QStringList items;
    for (const FailedTransfer& failed : failedFiles_)
        items.append(DisplayName::of(failed.sourcePath) + QStringLiteral("\n    -> ") +
                     DisplayName::of(failed.destinationPath) + QStringLiteral("\n    ") +
                     DisplayName::of(failed.error));
    return items.join(QLatin1Char('\n'));
}

// The coroutine reads the model again after the dialog closes, so the model must stay alive until
// the task has finished.
Task<std::optional<QString>> FailedTransfersViewModel::saveAsync(IFileSaveDialog* dialog) const {
    if (!dialog)
        throw ArgumentNullException(QStringLiteral("dialog"));
    auto picking = dialog->pickAsync(Loc::tr(QStringLiteral("dialog.failed_transfers.save_title")),
                                     QStringLiteral("failed_files.txt"));
    const std::optional<QString> path = co_await std::move(picking);
    // Dismissing the dialog gives the same empty result as a successful save; callers cannot tell
    // the two apart.
    if (!path || path->isEmpty())
        co_return std::nullopt;
    // The text is built before the worker starts, so the worker holds only its own copies and
    // never touches the model. The added line break ends the last item's line.
    const QByteArray content = (reportText() + QLatin1Char('\n')).toUtf8();
    try {
        auto work15 = WorkerTask::run(nullptr, CancellationToken::none(), [target = *path, content] {
            LocalFileSystem().writeFile(target, content, {}, CancellationToken::none());
        });
        // An exception from the write surfaces at this await, which is why it sits inside the try
        // block.
        co_await std::move(work15);
    } catch (const FileSystemException& error) {
        co_return Loc::tr(QStringLiteral("dialog.failed_transfers.save_error"),
                          {{QStringLiteral("error"), error.message()}});
    } catch (const ArgumentException& error) {
        co_return Loc::tr(QStringLiteral("dialog.failed_transfers.save_error"),
                          {{QStringLiteral("error"), error.message()}});
    }
    co_return std::nullopt;
}

} // namespace qb
