#include "app/controllers/FileOperationsController.h"

#include "app/controllers/IFileOperationDialogs.h"
#include "app/controllers/ITransferWindow.h"
#include "app/viewmodels/FilePanelViewModel.h"
#include "app/viewmodels/TransferPreparationViewModel.h"
#include "app/viewmodels/UiThreadRelay.h"
#include "app/viewmodels/WorkerTask.h"
#include "core/Exception.h"
#include "core/configuration/GeneralSettings.h"
#include "core/filesystems/FileSystemException.h"
#include "core/filesystems/RemoteFileSystems.h"
#include "core/loc/DisplayName.h"
#include "core/loc/Loc.h"
#include "core/platform/PlatformActions.h"
#include "core/transfers/MacOsMetadata.h"
#include "core/transfers/TransferExecutor.h"

#include <mutex>
#include <qcoro/qcorofuture.h>

namespace qb {

namespace {

QString loc(const char* key, const LocArgs& args = {}) {
    return Loc::tr(QString::fromLatin1(key), args);
}

QString fileNamePart(const QString& path) {
    const qsizetype cut = qMax(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    return path.mid(cut + 1);
}

bool isNotFound(const FileSystemException& error) {
    return error.kind() == FileSystemExceptionKind::NotFound;
}

// Hands the latest (count, path) of the deletion walk to the window, at most one post
// in flight: a walk over a large tree never floods the UI thread.
class DeleteProgressRelay : public std::enable_shared_from_this<DeleteProgressRelay> {
public:
    explicit DeleteProgressRelay(std::weak_ptr<TransferPreparationViewModel> model)
        : model_(std::move(model)) {}

    void report(qint32 count, const QString& path) {
        {
            std::lock_guard lock(mutex_);
            count_ = count;
            path_ = path;
            if (posted_)
                return;
            posted_ = true;
        }
        // The last reference may go on the worker thread; a late post must not find a dead relay.
        relay_.post([weak = weak_from_this()] {
            if (const auto self = weak.lock())
                self->show();
        });
    }

    void show() {
        qint32 count = 0;
        QString path;
        {
            std::lock_guard lock(mutex_);
            count = count_;
            path = path_;
            posted_ = false;
        }
        const auto model = model_.lock();
        if (!model)
            return;
        model->setMessage(
            count < 1 ? loc("dialog.delete_progress.deleting")
                      : loc("dialog.delete_progress.deleting_count", {{QStringLiteral("count"), count}}));
        model->setDetails(path);
    }

private:
    UiThreadRelay relay_;
    std::weak_ptr<TransferPreparationViewModel> model_;
    std::mutex mutex_;
    qint32 count_ = 0;
    QString path_;
    bool posted_ = false;
};

} // namespace

FileOperationsController::FileOperationsController(ITransferWindow* window, IFileOperationDialogs* dialogs,
                                                   std::shared_ptr<PlatformActions> platformActions,
                                                   QObject* parent)
    : QObject(parent), window_(window), dialogs_(dialogs),
      platformActions_(platformActions ? std::move(platformActions) : std::make_shared<PlatformActions>()) {
    if (!window)
        throw ArgumentNullException(QStringLiteral("window"));
    if (!dialogs)
        throw ArgumentNullException(QStringLiteral("dialogs"));
}

FileOperationsController::~FileOperationsController() = default;

bool FileOperationsController::isValidEntryName(const QString& name) {
    if (name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    return !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\'));
}

QString FileOperationsController::formatDeleteNames(const QList<FileEntry>& entries) {
    QStringList names;
    for (qsizetype i = 0; i < entries.size() && i < 10; ++i)
        names.append(DisplayName::of(entries[i].name));
    QString text = names.join(QLatin1Char('\n'));
    if (entries.size() > 10)
        text += QStringLiteral("\n... (+%1)").arg(entries.size() - 10);
    return text;
}

bool FileOperationsController::hasVanished(IFileSystem& fileSystem, const QString& path,
                                           const CancellationToken& token) {
    try {
        return !fileSystem.exists(path, token);
    } catch (const OperationCanceled&) {
        throw;
    } catch (...) {
        return false;
    }
}

void FileOperationsController::deleteEntryWithProgress(
    IFileSystem& fileSystem, const FileEntry& entry,
    const std::function<void(qint32, const QString&)>& progress, DeleteState& state, bool topLevel,
    const CancellationToken& token) {
    token.throwIfCancelled();
    if (progress)
        progress(state.count.load(), entry.path);
    // Only a real directory is entered: a link to a directory is deleted as a link.
    if (entry.fileType == FileType::Directory) {
        QList<FileEntry> children;
        try {
            children = fileSystem.list(entry.path, true, token);
        } catch (const FileSystemException& error) {
            if (!topLevel && isNotFound(error) && hasVanished(fileSystem, entry.path, token))
                return;
            throw;
        }
        for (const FileEntry& child : std::as_const(children))
            deleteEntryWithProgress(fileSystem, child, progress, state, false, token);
    }
    try {
        fileSystem.deletePath(entry.path, token);
    } catch (const FileSystemException& error) {
        if (!topLevel && isNotFound(error) && hasVanished(fileSystem, entry.path, token))
            return;
        throw;
    }
    state.count.fetch_add(1);
}

QCoro::Task<> FileOperationsController::deleteEntryWithProgressAsync(
    FileSystemPtr fileSystem, FileEntry entry, std::shared_ptr<TransferPreparationViewModel> progress,
    std::shared_ptr<DeleteState> state, bool topLevel, CancellationToken token) {
    if (!fileSystem)
        throw ArgumentNullException(QStringLiteral("fileSystem"));
    if (!state)
        throw ArgumentNullException(QStringLiteral("state"));
    auto relay = std::make_shared<DeleteProgressRelay>(progress);
    std::function<void(qint32, const QString&)> report;
    if (progress)
        report = [relay](qint32 count, const QString& path) { relay->report(count, path); };
    auto work10 = WorkerTask::run([fileSystem, entry, report, state, topLevel, token] {
        deleteEntryWithProgress(*fileSystem, entry, report, *state, topLevel, token);
    });
    co_await work10;
    // Show the last state before the caller moves on.
    relay->show();
}

void FileOperationsController::showStatus(const QString& text) const {
    window_->showStatus(text, 3);
}

QCoro::Task<> FileOperationsController::showBoxAsync(QString title, QString text, MessageIcon icon) {
    co_await dialogs_->showMessageAsync(std::move(title), std::move(text), std::nullopt, 0, -1, icon);
}

QCoro::Task<> FileOperationsController::cleanupMacOsMetadataAsync(FileSystemPtr fileSystem,
                                                                  QStringList paths) {
    const GeneralSettings* general = window_->generalSettings();
    if (!general || !general->cleanupMacosMetadataAfterTransfer)
        co_return;
    try {
        auto work11 = WorkerTask::run([fileSystem, paths] {
            MacOsMetadata::cleanup(fileSystem.get(), paths, {}, CancellationToken::none());
        });
        co_await work11;
    } catch (...) {
        // Leftover metadata files are harmless; the folder exists.
    }
}

QCoro::Task<> FileOperationsController::newFolderAsync() {
    const std::optional<QString> answer = co_await dialogs_->askTextAsync(
        loc("dialog.new_folder.title"), loc("dialog.new_folder.prompt"), QString());
    if (!answer) {
        dialogs_->restoreActivePanelFocus();
        co_return;
    }
    const QString name = answer->trimmed();
    if (name.isEmpty()) {
        dialogs_->restoreActivePanelFocus();
        co_return;
    }
    if (!isValidEntryName(name)) {
        co_await showBoxAsync(loc("dialog.new_folder.title"), loc("error.rename_invalid"),
                              MessageIcon::Warning);
        dialogs_->restoreActivePanelFocus();
        co_return;
    }
    FilePanelViewModel* panel = window_->activePanel();
    const FileSystemPtr fileSystem = panel->fileSystem();
    const QString path = fileSystem->join(panel->path(), {name});
    const QStringList created{path};
    std::optional<QString> failure;
    try {
        auto work12 = WorkerTask::run(
            [fileSystem, path] { fileSystem->createDirectory(path, CancellationToken::none()); });
        co_await work12;
        co_await cleanupMacOsMetadataAsync(fileSystem, created);
        co_await panel->refreshAsync(name, std::nullopt);
        showStatus(loc("status.folder_created", {{QStringLiteral("name"), name}}));
    } catch (const OperationCanceled&) {
    } catch (const std::exception& error) {
        failure = TransferExecutor::errorMessage(error);
    }
    if (failure)
        co_await showBoxAsync(loc("error.generic"), *failure, MessageIcon::Critical);
    dialogs_->restoreActivePanelFocus();
}

std::shared_ptr<TransferPreparationViewModel>
FileOperationsController::createDeleteProgress(const FileSystemPtr& fileSystem,
                                               const QList<FileEntry>& entries) const {
    const bool remote = RemoteFileSystems::isRemote(fileSystem);
    const bool anyDirectory =
        std::any_of(entries.begin(), entries.end(), [](const FileEntry& entry) { return entry.isDir(); });
    if (!anyDirectory && !remote)
        return {};
    const GeneralSettings* general = window_->generalSettings();
    const bool log = remote && general && general->showFtpConversationLog;
    auto model = std::make_shared<TransferPreparationViewModel>(loc("dialog.delete_progress.title"), log);
    model->setMessage(loc("dialog.delete_progress.preparing"));
    model->setDetails(QString());
    return model;
}

QCoro::Task<> FileOperationsController::deleteAsync() {
    FilePanelViewModel* panel = window_->activePanel();
    QList<FileEntry> entries = panel->selectedEntries();
    if (entries.isEmpty()) {
        const std::optional<FileEntry> cursor = panel->entryUnderCursor();
        if (!cursor) {
            dialogs_->restoreActivePanelFocus();
            co_return;
        }
        entries = {*cursor};
    }
    std::optional<qint32> row;
    const auto rows = panel->selectedRows();
    if (!rows.isEmpty())
        row = *std::min_element(rows.begin(), rows.end());
    else if (panel->cursorRow() >= 0)
        row = panel->cursorRow();

    const FileSystemPtr fileSystem = panel->fileSystem();
    const bool separateSession = RemoteFileSystems::canStartIndependentSession({fileSystem});
    const QString question =
        loc("dialog.delete.question", {{QStringLiteral("items"), Loc::formatItemCount(entries.size())},
                                       {QStringLiteral("names"), formatDeleteNames(entries)}});
    if (!separateSession) {
        if (!co_await dialogs_->askYesNoAsync(loc("dialog.delete.title"), question, MessageIcon::Warning)) {
            dialogs_->restoreActivePanelFocus();
            co_return;
        }
    } else {
        const QStringList buttons{loc("common.yes"), loc("common.no"), loc("dialog.remote_session.start")};
        const int answer = co_await dialogs_->showMessageAsync(loc("dialog.delete.title"), question, buttons,
                                                               1, 1, MessageIcon::Warning);
        if (answer == 2) {
            window_->startRemoteDeleteSession(fileSystem, entries);
            co_return;
        }
        if (answer != 0) {
            dialogs_->restoreActivePanelFocus();
            co_return;
        }
    }

    const std::shared_ptr<TransferPreparationViewModel> progress = createDeleteProgress(fileSystem, entries);
    CancellationSource cancellation;
    if (progress) {
        connect(progress.get(), &TransferPreparationViewModel::cancelRequested, progress.get(),
                [cancellation]() mutable { cancellation.cancel(); });
        dialogs_->showPreparation(progress);
        if (progress->showConversationLog()) {
            std::weak_ptr<TransferPreparationViewModel> weak = progress;
            RemoteFileSystems::setLogCallback(fileSystem, [weak](const QString& line) {
                if (const auto model = weak.lock())
                    model->appendLogLine(line);
            });
        }
    }
    auto state = std::make_shared<DeleteState>();
    dialogs_->setTransferControlsEnabled(false);
    bool cancelled = false;
    std::optional<QString> failure;
    try {
        for (const FileEntry& entry : std::as_const(entries))
            co_await deleteEntryWithProgressAsync(fileSystem, entry, progress, state, true,
                                                  cancellation.token());
    } catch (const OperationCanceled&) {
        cancelled = true;
    } catch (const std::exception& error) {
        failure = TransferExecutor::errorMessage(error);
    }
    if (progress) {
        progress->finish();
        if (progress->showConversationLog())
            RemoteFileSystems::setLogCallback(fileSystem, {});
    }
    dialogs_->setTransferControlsEnabled(true);
    co_await panel->refreshAsync(std::nullopt, row);
    if (cancelled)
        showStatus(loc("status.delete_cancelled"));
    else if (failure)
        co_await showBoxAsync(loc("error.delete"), *failure, MessageIcon::Critical);
    else
        showStatus(loc("status.deleted", {{QStringLiteral("items"), Loc::formatItemCount(entries.size())}}));
    dialogs_->restoreActivePanelFocus();
}

QCoro::Task<> FileOperationsController::moveToTrashAsync(FilePanelViewModel* panel,
                                                         std::optional<FileEntry> entry) {
    if (!panel)
        throw ArgumentNullException(QStringLiteral("panel"));
    if (!entry)
        throw ArgumentNullException(QStringLiteral("entry"));
    std::optional<QString> failure;
    bool trashed = false;
    try {
        const auto actions = platformActions_;
        const QString path = entry->path;
        auto work13 =
            WorkerTask::run([actions, path] { actions->moveToTrash(path, CancellationToken::none()); });
        co_await work13;
        trashed = true;
    } catch (const OperationCanceled&) {
    } catch (const std::exception& error) {
        failure = TransferExecutor::errorMessage(error);
    }
    if (failure) {
        co_await showBoxAsync(loc("error.delete"), *failure, MessageIcon::Critical);
    } else if (trashed) {
        const qint32 cursor = panel->cursorRow();
        co_await panel->refreshAsync(std::nullopt,
                                     cursor >= 0 ? std::optional<qint32>(cursor) : std::nullopt);
        showStatus(loc("status.deleted", {{QStringLiteral("items"), Loc::formatItemCount(1)}}));
    }
    dialogs_->restoreActivePanelFocus();
}

QCoro::Task<bool> FileOperationsController::openWithSystemAsync(QString path, bool showErrors) {
    if (path.isEmpty())
        throw ArgumentNullException(QStringLiteral("path"));
    const auto actions = platformActions_;
    auto work14 = WorkerTask::run(
        [actions, path] { return actions->openWithDefaultApplication(path, CancellationToken::none()); });
    const SystemOpenResult result = co_await work14;
    if (result == SystemOpenResult::Launched) {
        const QString name = fileNamePart(path);
        showStatus(
            loc("status.opened_with_system", {{QStringLiteral("name"), name.isEmpty() ? path : name}}));
        co_return true;
    }
    if (result == SystemOpenResult::Failed && actions->openWithShell(path))
        co_return true;
    if (showErrors) {
        const QString text = loc("error.open_file_text", {{QStringLiteral("path"), DisplayName::of(path)}});
        co_await showBoxAsync(loc("error.open_file"), text, MessageIcon::Critical);
    }
    co_return false;
}

} // namespace qb
