#include "app/viewmodels/FilePanelViewModel.h"

#include "app/viewmodels/OwnedCallback.h"
#include "app/viewmodels/ThrottledProgress.h"
#include "app/viewmodels/WorkerTask.h"
#include "core/Exception.h"
#include "core/filesystems/FileSystemException.h"

#include <limits>

namespace qb {

namespace {

// The closest folder above path that exists; empty when not even the root answers.
QString nearestFolderAbove(const FileSystemPtr& fileSystem, const QString& path,
                           const CancellationToken& token) {
    QString current = path;
    for (;;) {
        const QString parent = fileSystem->parent(current);
        if (parent.isEmpty() || parent == current)
            return QString();
        current = parent;
        try {
            if (fileSystem->exists(current, token) && fileSystem->isDirectory(current, token))
                return current;
        } catch (const OperationCanceled&) {
            throw;
        } catch (const std::exception&) {
            // Unreadable on the way up: the next folder above may still answer.
        }
    }
}

} // namespace

FilePanelViewModel::FolderReadOutcome FilePanelViewModel::readFolderNow(const FileSystemPtr& fileSystem,
                                                                        const QString& path, bool showHidden,
                                                                        bool local,
                                                                        const ProgressSink<qint64>& counted,
                                                                        const CancellationToken& token) {
    FolderReadOutcome outcome;
    if (!local) {
        QList<FileEntry> entries = fileSystem->list(path, showHidden, counted, token);
        token.throwIfCancelled();
        outcome.prepared = PanelListing::prepare(std::move(entries));
        return outcome;
    }
    bool isDirectory = false;
    try {
        isDirectory = fileSystem->exists(path, token) && fileSystem->isDirectory(path, token);
    } catch (const OperationCanceled&) {
        throw;
    } catch (const std::exception&) {
        outcome.unchecked = true;
        return outcome;
    }
    if (!isDirectory) {
        outcome.missing = true;
        outcome.nearestFolder = nearestFolderAbove(fileSystem, path, token);
        return outcome;
    }
    // The local file system lists a directory it may not read as empty, as callers
    // expect; the panel also wants to tell the user why it is empty. The strict form
    // says so by failing; the ordinary listing then gives what can be listed.
    QList<FileEntry> entries;
    try {
        entries = fileSystem->listStrict(path, showHidden, counted, token).entries;
    } catch (const FileSystemException& error) {
        if (error.kind() != FileSystemExceptionKind::AccessDenied)
            throw;
        entries = fileSystem->list(path, showHidden, counted, token);
        outcome.accessError = error.message();
    }
    token.throwIfCancelled();
    outcome.prepared = PanelListing::prepare(std::move(entries));
    return outcome;
}

std::shared_ptr<FilePanelViewModel::FolderRead>
FilePanelViewModel::readFolder(const FileSystemPtr& fileSystem, const QString& path, bool showHidden,
                               bool local, const CancellationToken& linked) {
    const CacheKey key{fileSystem.get(), path, showHidden};
    if (std::shared_ptr<FolderRead> pending = reads_.value(key))
        return pending;
    auto read = std::make_shared<FolderRead>();
    read->key = key;
    read->source = std::make_shared<CancellationSource>(
        linked.canBeCancelled() ? CancellationSource::createLinked({linked}) : CancellationSource());
    // Registered before it starts: a read that ends at once unregisters itself.
    reads_.insert(key, read);
    // Runs on by itself; whoever needs the outcome waits for the read.
    auto running = runReadAsync(read, fileSystem, path, showHidden, local);
    Q_UNUSED(running);
    return read;
}

Task<void> FilePanelViewModel::runReadAsync(std::shared_ptr<FolderRead> read, FileSystemPtr fileSystem,
                                            QString path, bool showHidden, bool local) {
    const CancellationToken token = read->source->token();
    const std::weak_ptr<FolderRead> reading = read;
    // The count shows while the load that waits for this read shows its indicator; the
    // reports may come after the panel has gone.
    auto progress =
        std::make_shared<ThrottledProgress<qint64>>(whileAlive(this, [this, reading](const qint64& count) {
            if (isLoading_ && currentRead_ && currentRead_ == reading.lock()) {
                setLoadedCount(int(std::min<qint64>(count, std::numeric_limits<int>::max())));
                updateInfo();
            }
        }));
    try {
        auto work = WorkerTask::run(this, token, [fileSystem, path, showHidden, local, progress, token] {
            return readFolderNow(
                fileSystem, path, showHidden, local,
                [progress](const qint64& count) { progress->report(count); }, token);
        });
        FolderReadOutcome outcome = co_await std::move(work);
        read->outcome = std::move(outcome);
    } catch (...) {
        if (TaskScope::isStopping())
            throw;
        read->outcome.error = std::current_exception();
    }
    finishRead(read);
}

void FilePanelViewModel::finishRead(const std::shared_ptr<FolderRead>& read) {
    read->finished = true;
    const auto found = reads_.constFind(read->key);
    if (found != reads_.cend() && *found == read)
        reads_.erase(found);
    const QList<std::shared_ptr<FolderWait>> waits = std::exchange(read->waits, {});
    for (const std::shared_ptr<FolderWait>& wait : waits)
        wait->wake();
}

std::shared_ptr<FilePanelViewModel::FolderWait>
FilePanelViewModel::waitFor(const std::shared_ptr<FolderRead>& read) {
    auto wait = std::make_shared<FolderWait>();
    // A read that never ends collects the waits of every key press: keep only live ones.
    const auto woken = [](const std::shared_ptr<FolderWait>& other) { return other->woken; };
    read->waits.removeIf(woken);
    read->waits.append(wait);
    waits_.removeIf(woken);
    waits_.append(wait);
    return wait;
}

void FilePanelViewModel::wakeWaits() {
    const QList<std::shared_ptr<FolderWait>> waits = std::exchange(waits_, {});
    for (const std::shared_ptr<FolderWait>& wait : waits)
        wait->wake();
}

bool FilePanelViewModel::leaveLoading() {
    if (!currentWait_ || currentWait_->woken)
        return false;
    // The load becomes stale like one a newer navigation overtook; its read may never
    // hear the cancel (a dead mount), and then its result is dropped when it comes.
    ++navigationGeneration_;
    if (currentRead_) {
        currentRead_->source->cancel();
        currentRead_.reset();
    }
    currentWait_.reset();
    wakeWaits();
    if (isLoading_) {
        setLoading(false);
        setLoadedCount(0);
    }
    updateInfo();
    return true;
}

Task<bool> FilePanelViewModel::leaveVanishedFolderAsync(QString vanished, QString nearest) {
    Q_EMIT directoryMissing(vanished);
    const QString target = nearest.isEmpty() ? homePath_ : nearest;
    // The name on the way from the folder shown down to the one that vanished: when a
    // file has taken its place, the cursor goes to it.
    std::optional<QString> child;
    QString below = vanished;
    for (;;) {
        const QString parent = fileSystem_->parent(below);
        if (parent == target) {
            child = below.mid(below.lastIndexOf(fileSystem_->separator()) + 1);
            break;
        }
        if (parent.isEmpty() || parent == below)
            break;
        below = parent;
    }
    auto going = navigateToAsync(target, child, std::nullopt, true);
    const bool shown = co_await std::move(going);
    co_return shown;
}

} // namespace qb
