#include "app/viewmodels/FilePanelViewModel.h"

#include "app/viewmodels/OwnedCallback.h"
#include "app/viewmodels/ThrottledProgress.h"
#include "app/viewmodels/WorkerTask.h"
#include "core/Exception.h"
#include "core/filesystems/FileSystemException.h"
#include "core/scheduling/IDelayScheduler.h"
#include "core/scheduling/ParallelParts.h"

#include <QPointer>
#include <QThread>
#include <qcoro/qcorotimer.h>

#include <algorithm>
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
                                                                        bool local, bool namesFirst,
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
    bool exists = false;
    try {
        exists = fileSystem->exists(path, token);
        isDirectory = exists && fileSystem->isDirectory(path, token);
    } catch (const OperationCanceled&) {
        throw;
    } catch (const std::exception&) {
        outcome.unchecked = true;
        return outcome;
    }
    if (!isDirectory) {
        outcome.missing = true;
        outcome.notFolder = exists;
        outcome.nearestFolder = nearestFolderAbove(fileSystem, path, token);
        return outcome;
    }
    // Taken before the entries, so that it never names a folder newer than they are.
    if (const FileProbe probe = FileProbe::of(path, true); probe.status == FileProbeStatus::Exists)
        outcome.identity = probe.identity;
    // The local file system lists a directory it may not read as empty, as callers
    // expect; the panel also wants to tell the user why it is empty. The strict form
    // says so by failing; the ordinary listing then gives what can be listed.
    QList<FileEntry> entries;
    try {
        // Names and kinds are all that the first rows of a sort by name need; a status
        // call per entry is most of a large listing's cost.
        std::optional<StrictListing> names;
        if (namesFirst)
            names = fileSystem->listNames(path, showHidden, token);
        if (names) {
            token.throwIfCancelled();
            outcome.prepared = PanelListing::prepare(std::move(names->entries));
            outcome.prepared.detailsPending = true;
            outcome.detailsPending = true;
            // Shared texts, not copies, but a million of them still take a tenth of a second
            // to count up on one core.
            auto listed = std::make_shared<ListedNames>();
            const QList<FileEntry>& entries = outcome.prepared.entries;
            const qsizetype count = entries.size();
            listed->names.resize(count);
            listed->paths.resize(count);
            QString* names = listed->names.data();
            QString* paths = listed->paths.data();
            const qsizetype parts = ParallelParts::partsFor(count);
            ParallelParts::inParts(parts, [&](qsizetype part) {
                for (qsizetype at = ParallelParts::partStart(count, part, parts);
                     at < ParallelParts::partStart(count, part + 1, parts); ++at) {
                    names[at] = entries.at(at).name;
                    paths[at] = entries.at(at).path;
                }
            });
            outcome.names = std::move(listed);
            return outcome;
        }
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
                               bool local, bool namesFirst, const CancellationToken& linked) {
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
    auto running = runReadAsync(read, fileSystem, path, showHidden, local, namesFirst);
    Q_UNUSED(running);
    return read;
}

Task<void> FilePanelViewModel::runReadAsync(std::shared_ptr<FolderRead> read, FileSystemPtr fileSystem,
                                            QString path, bool showHidden, bool local, bool namesFirst) {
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
        // Left only when the window goes, so that a listing stuck on a mount that stopped
        // answering does not keep it: a read the user left stays pending until the call
        // returns, and another visit of the folder waits for it instead of starting a
        // second call stuck on the same mount.
        auto work = WorkerTask::runLeavable(
            this, CancellationToken(),
            [](const FileSystemPtr& fileSystem, const QString& path, bool showHidden, bool local,
               bool namesFirst, const std::shared_ptr<ThrottledProgress<qint64>>& progress,
               const CancellationToken& token) {
                return readFolderNow(
                    fileSystem, path, showHidden, local, namesFirst,
                    [progress](const qint64& count) { progress->report(count); }, token);
            },
            fileSystem, path, showHidden, local, namesFirst, progress, token);
        FolderReadOutcome outcome = co_await std::move(work);
        read->outcome = std::move(outcome);
    } catch (...) {
        if (TaskScope::isStopping())
            throw;
        read->outcome.error = std::current_exception();
    }
    finishRead(read);
}

void FilePanelViewModel::stopDetailsFill() {
    if (detailsCancellation_) {
        detailsCancellation_->cancel();
        detailsCancellation_.reset();
    }
}

Task<void> FilePanelViewModel::fillDetailsAsync(bool cache, std::shared_ptr<const ListedNames> names) {
    stopDetailsFill();
    auto source = std::make_shared<CancellationSource>();
    detailsCancellation_ = source;
    const CancellationToken token = source->token();
    // However the fill ends, a look for changes may come again after it.
    // The frame may unwind after the panel has gone (a description left running).
    struct Done {
        QPointer<FilePanelViewModel> panel;
        std::shared_ptr<CancellationSource> source;
        ~Done() {
            if (panel && panel->detailsCancellation_ == source)
                panel->detailsCancellation_.reset();
        }
    } done{this, source};
    const quint64 listed = listing_.generation();
    const FileSystemPtr fileSystem = fileSystem_;
    const QString path = path_;
    const bool showHidden = showHiddenFiles_;
    if (!names || names->names.size() != listing_.entryCount()) {
        auto made = std::make_shared<ListedNames>();
        for (qsizetype id = 0; id < listing_.entryCount(); ++id) {
            made->names.append(listing_.entryById(id).name);
            made->paths.append(listing_.entryById(id).path);
        }
        names = std::move(made);
    }

    // The rows about the cursor (where the list shows them) come first, whole; then
    // every other entry, in list order.
    auto near = std::make_shared<std::vector<qsizetype>>();
    std::vector<char> taken(size_t(listing_.entryCount()), 0);
    const int around = std::max(pageRows_, 1) * std::max(iconColumns_, 1) + 1;
    const qsizetype last = std::min(listing_.rowCount(), qsizetype(cursorRow_) + around + 1);
    for (qsizetype row = std::max(1, cursorRow_ - around); row < last; ++row) {
        const qsizetype id = listing_.idOfRow(row);
        if (id >= 0) {
            near->push_back(id);
            taken[size_t(id)] = 1;
        }
    }
    std::vector<qsizetype> rest;
    rest.reserve(size_t(listing_.entryCount()) - near->size());
    for (qsizetype id = 0; id < listing_.entryCount(); ++id)
        if (!taken[size_t(id)])
            rest.push_back(id);
    // The rest without their times first: status calls run side by side where there are
    // cores for them (a part is large enough to be worth a thread), while the conversion
    // of each time to the local zone is serialised by the C library and costs more than
    // the call. The times follow, part by part, for rows the list does not show yet.
    constexpr qsizetype smallestPart = 4096;
    const qsizetype parts = std::clamp<qsizetype>(qsizetype(rest.size()) / smallestPart, 1,
                                                  std::clamp(QThread::idealThreadCount(), 1, 8));
    std::vector<std::shared_ptr<const std::vector<qsizetype>>> batches;
    for (qsizetype part = 0; part < parts; ++part) {
        const size_t from = rest.size() * size_t(part) / size_t(parts);
        const size_t to = rest.size() * size_t(part + 1) / size_t(parts);
        batches.push_back(std::make_shared<const std::vector<qsizetype>>(rest.begin() + qsizetype(from),
                                                                         rest.begin() + qsizetype(to)));
    }
    rest = {};
    taken = {};

    // Each worker makes its own entries to describe from the listed names.
    const auto describe = [this, &fileSystem, &path, &token,
                           &names](const std::shared_ptr<const std::vector<qsizetype>>& ids, bool withTimes) {
        // Leavable: a description stuck on a mount that stopped answering must not keep the
        // navigation waiting once another listing has replaced this one.
        return WorkerTask::runLeavable(
            this, token,
            [](const FileSystemPtr& fileSystem, const QString& path,
               const std::shared_ptr<const ListedNames>& names,
               const std::shared_ptr<const std::vector<qsizetype>>& ids, bool withTimes,
               const CancellationToken& token) {
                QList<FileEntry> entries;
                entries.reserve(qsizetype(ids->size()));
                for (const qsizetype id : *ids) {
                    FileEntry entry;
                    entry.name = names->names.at(id);
                    entry.path = names->paths.at(id);
                    entries.append(std::move(entry));
                }
                return fileSystem->describeEntries(path, entries, withTimes, token);
            },
            fileSystem, path, names, ids, withTimes, token);
    };
    bool resort = false;
    try {
        // The near rows alone first, so that they do not wait behind a part of the rest.
        auto nearWork = describe(near, true);
        QList<std::optional<FileEntry>> nearDescribed = co_await std::move(nearWork);
        auto nearFill = fillInAsync(listed, near, std::move(nearDescribed));
        const int nearFilled = co_await std::move(nearFill);
        if (nearFilled < 0)
            co_return;
        resort = nearFilled > 0;
        for (int pass = 0; pass < 2; ++pass) {
            const bool withTimes = pass == 1;
            std::vector<Task<QList<std::optional<FileEntry>>>> running;
            for (const auto& batch : batches)
                running.push_back(describe(batch, withTimes));
            for (size_t batch = 0; batch < batches.size(); ++batch) {
                auto work = std::move(running[batch]);
                QList<std::optional<FileEntry>> described = co_await std::move(work);
                auto fill = fillInAsync(listed, batches[batch], std::move(described));
                const int filled = co_await std::move(fill);
                if (filled < 0)
                    co_return;
                resort = filled > 0 || resort;
            }
            // Sizes and kinds are all in: the totals hold from here.
            if (!withTimes) {
                updateInfo();
                refreshSummary();
            }
        }
    } catch (const OperationCanceled&) {
        if (TaskScope::isStopping())
            throw;
        co_return;
    } catch (...) {
        // The rows keep what they have; the next listing of the folder brings the rest.
        co_return;
    }
    WorkerTask::releaseLarge(std::move(names));
    if (resort || sortColumn_ != PanelColumn::Name) {
        listing_.sort(sortColumn_, sortDescending_);
        rebuildRows(true);
        updateInfo();
    }
    if (cache && listing_.accessError().isEmpty())
        storeInCache(fileSystem.get(), path, showHidden, listing_.entries(), listedIdentity_);
}

Task<int> FilePanelViewModel::fillInAsync(quint64 listed, std::shared_ptr<const std::vector<qsizetype>> ids,
                                          QList<std::optional<FileEntry>> described) {
    // A part of this many entries takes a few milliseconds of the UI thread.
    constexpr qsizetype slice = 16384;
    bool resort = false;
    for (qsizetype from = 0; from < qsizetype(ids->size()); from += slice) {
        if (from > 0) {
            auto turn = QCoro::sleepFor(std::chrono::milliseconds(0));
            co_await std::move(turn);
        }
        if (listing_.generation() != listed) {
            WorkerTask::release(std::move(described));
            co_return -1;
        }
        resort = listing_.fillDetails(*ids, described, from, from + slice) || resort;
        publishRows();
    }
    // Every entry has been moved out of it and the names-only ones it took back have gone
    // with their slices: only its array is left, freed here before the fill's last step
    // gives the free pages back.
    described = {};
    co_return resort ? 1 : 0;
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
    Q_EMIT loadingLeft();
    return true;
}

Task<std::optional<bool>> FilePanelViewModel::checkFolderAsync(FileSystemPtr fileSystem, QString path) {
    if (!fileSystem)
        throw ArgumentNullException(QStringLiteral("fileSystem"));
    // A navigation of its own: it overtakes the load in progress and is overtaken by the
    // next one.
    finishInlineRename(false);
    const quint32 generation = ++navigationGeneration_;
    wakeWaits();
    if (currentRead_) {
        currentRead_->source->cancel();
        currentRead_.reset();
    }
    auto source = std::make_shared<CancellationSource>();
    const auto wait = std::make_shared<FolderWait>();
    wait->onWake = [source] { source->cancel(); };
    waits_.append(wait);
    currentWait_ = wait;
    const DelayHandle indicator =
        scheduler_->schedule(loadingIndicatorDelay, whileAlive(this, [this, generation] {
                                 if (generation == navigationGeneration_ && !isLoading_) {
                                     setLoading(true);
                                     updateInfo();
                                 }
                             }));
    std::optional<bool> answer;
    try {
        // Leavable: a mount that does not answer keeps its thread, not this wait.
        auto checking = WorkerTask::runLeavable(
            this, source->token(),
            [](const FileSystemPtr& checked, const QString& folder) {
                try {
                    const CancellationToken token;
                    return checked->exists(folder, token) && checked->isDirectory(folder, token);
                } catch (const FileSystemException&) {
                    return false;
                }
            },
            fileSystem, path);
        answer = co_await std::move(checking);
    } catch (const OperationCanceled&) {
        if (TaskScope::isStopping())
            throw;
    }
    indicator->dispose();
    if (currentWait_ == wait)
        currentWait_.reset();
    wait->wake();
    if (generation != navigationGeneration_)
        co_return std::nullopt;
    if (isLoading_) {
        setLoading(false);
        setLoadedCount(0);
        updateInfo();
    }
    co_return answer;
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
