/*
 * Drives one file panel: it lists folders through a file system, turns the listings into sorted
 * rows, and keeps the cache, history, sort and layout that go with them. Navigation, refreshes and
 * typed paths run into loadDirectoryAsync, which takes a cached listing or awaits a folder read
 * and passes the result to applyListing. The background look for changes has its own route in
 * refreshIfChangedCoreAsync. The user may move on while a coroutine is suspended, so after waking
 * each of these two compares navigationGeneration_ with the number it noted and drops a result
 * that has been overtaken.
 */
#include "app/viewmodels/FilePanelViewModel.h"

#include "app/viewmodels/OwnedCallback.h"
#include "app/viewmodels/PanelItemsViewModel.h"
#include "app/viewmodels/PanelRowViewModel.h"
#include "app/viewmodels/ThrottledProgress.h"
#include "app/viewmodels/WorkerTask.h"
#include "core/Exception.h"
#include "core/configuration/UserHome.h"
#include "core/filesystems/FileSystemException.h"
#include "core/filesystems/RemoteFileSystems.h"
#include "core/loc/Loc.h"
#include "core/loc/MenuText.h"
#include "core/mounts/MountTable.h"
#include "core/scheduling/IDelayScheduler.h"
#include "core/shortcuts/ShortcutActions.h"
#include "core/shortcuts/ShortcutGesture.h"

#include <QPointer>
#include <QSet>

namespace qb {

namespace {

// A look for changes' new listing, or word that it shows nothing new.
struct RefreshListing {
    // Stays empty when unchanged is true, so it must not be read then.
    PanelListing::Prepared entries;
    bool unchanged = false;
};

} // namespace

// The file system counts by address, so the same path on two file systems makes two entries. The
// hidden-files setting belongs to the key because it changes what a listing of the same folder
// holds.
size_t qHash(const FilePanelViewModel::CacheKey& key, size_t seed) noexcept {
    return qHashMulti(seed, quintptr(key.fileSystem), key.path, key.showHidden);
}

// applyViewState compares stored widths with this list to tell untouched defaults from a user's
// choice. If these numbers change, a stored copy of the old ones starts to count as chosen and
// switches off column fitting.
const QList<int>& FilePanelViewModel::defaultColumnWidths() {
    static const QList<int> widths{320, 110, 170, 120};
    return widths;
}

// A null file system, callback or scheduler throws before any member takes it over. Nothing is
// listed here: path_ merely names the home folder until the first navigation has applied a
// listing.
FilePanelViewModel::FilePanelViewModel(PanelSide side, FileSystemPtr fileSystem,
                                       std::function<void()> activate,
                                       std::shared_ptr<IDelayScheduler> scheduler,
                                       std::optional<QString> homePath, QObject* parent)
    : QObject(parent), side_(side), columnWidths_(defaultColumnWidths()), viewState_(TomlTable::create()) {
    if (!fileSystem)
        throw ArgumentNullException(QStringLiteral("fileSystem"));
    if (!activate)
        throw ArgumentNullException(QStringLiteral("activate"));
    if (!scheduler)
        throw ArgumentNullException(QStringLiteral("scheduler"));
    fileSystem_ = std::move(fileSystem);
    // Set directly rather than through setIsRemoteValue, since nobody can be connected to the
    // signals during construction.
    isRemote_ = RemoteFileSystems::isRemote(fileSystem_);
    activate_ = std::move(activate);
    scheduler_ = std::move(scheduler);
    homePath_ = homePath ? *homePath : UserHome::directory();
    path_ = homePath_;
    displayPath_ = homePath_;
    isNetworkPath_ = [](const QString& path) { return MountTable::shared().isNetworkPath(path); };
    items_ = new PanelItemsViewModel(this);
    connect(items_, &PanelItemsViewModel::categoryChanged, this, &FilePanelViewModel::contentTitleChanged);
    // The window replaces it when the shortcuts are loaded; until then the default shows.
    disconnectShortcutText_ = ShortcutGesture::displayTextOf(
        ShortcutActions::defaultGesture(QStringLiteral("disconnect"), true), true);
    recomputeDisconnectToolTip();
    updateInfo();
}

// An explicit dispose may have run before. Its second run finds the reads and cancellation sources
// already reset, and counting the generations up once more does no harm.
FilePanelViewModel::~FilePanelViewModel() {
    dispose();
}

bool FilePanelViewModel::isLocalFileSystem() const {
    return fileSystem_ && fileSystem_->capabilities().local;
}

void FilePanelViewModel::setIsActive(bool value) {
    if (isActive_ == value)
        return;
    isActive_ = value;
    Q_EMIT isActiveChanged();
}

void FilePanelViewModel::setShowHiddenFiles(bool value) {
    if (showHiddenFiles_ == value)
        return;
    showHiddenFiles_ = value;
    Q_EMIT showHiddenFilesChanged();
}

void FilePanelViewModel::setLoading(bool value) {
    if (isLoading_ == value)
        return;
    isLoading_ = value;
    Q_EMIT isLoadingChanged();
}

void FilePanelViewModel::setLoadedCount(int value) {
    if (loadedCount_ == value)
        return;
    loadedCount_ = value;
    Q_EMIT loadedCountChanged();
}

// isDisconnectVisible is announced along with isRemote because it depends on the same value; a
// binding to it would otherwise keep its old state.
void FilePanelViewModel::setIsRemoteValue(bool value) {
    if (isRemote_ == value)
        return;
    isRemote_ = value;
    Q_EMIT isRemoteChanged();
    Q_EMIT isDisconnectVisibleChanged();
}

// A file system that implements IDisplayPathFileSystem has its own way of showing paths. For
// others the path itself is the text.
QString FilePanelViewModel::displayPathOf(const QString& path) const {
    if (const auto* display = dynamic_cast<const IDisplayPathFileSystem*>(fileSystem_.get()))
        return display->displayPath(path);
    return path;
}

// The two values are compared separately, because after a switch of file system the same path, say
// the root, can have a different display text.
void FilePanelViewModel::setPathAndDisplay(const QString& path) {
    const QString display = displayPathOf(path);
    if (path_ != path) {
        path_ = path;
        Q_EMIT pathChanged();
    }
    if (displayPath_ != display) {
        displayPath_ = display;
        Q_EMIT displayPathChanged();
    }
}

// An explicit choice wins, as when refreshAsync passes true. Without one, the setting for local or
// for remote file systems decides whether entering a folder reads it anew.
bool FilePanelViewModel::shouldRefreshDirectory(std::optional<bool> refresh) const {
    if (refresh)
        return *refresh;
    return isLocalFileSystem() ? refreshLocalOnDirectoryEnter_ : refreshRemoteOnDirectoryEnter_;
}

// Looks up the path exactly as given, under the current file system and hidden-files setting.
// Nothing is read here; nullopt tells the caller to list the folder.
std::optional<QList<FileEntry>> FilePanelViewModel::cachedDirectoryEntries(const QString& path) const {
    const auto it = listingCache_.constFind(CacheKey{fileSystem_.get(), path, showHiddenFiles_});
    if (it == listingCache_.cend())
        return std::nullopt;
    return *it;
}

// Both maps share their keys, so they are emptied together; an identity left behind could later be
// paired with a newer listing.
void FilePanelViewModel::clearListingCache() {
    listingCache_.clear();
    cachedIdentities_.clear();
}

void FilePanelViewModel::storeInCache(const IFileSystem* fileSystem, const QString& path, bool showHidden,
                                      const QList<FileEntry>& entries,
                                      const std::optional<FileIdentity>& identity) {
    // QList shares its data, so the stored snapshot is never changed by a later edit of
    // the caller's copy: every change detaches.
    const CacheKey key{fileSystem, path, showHidden};
    listingCache_.insert(key, entries);
    // A listing without an identity also removes the one stored before, so that old identity is
    // not taken for the new entries'.
    if (identity)
        cachedIdentities_.insert(key, *identity);
    else
        cachedIdentities_.remove(key);
}

// Reduces the result to its applied flag. A folder that could not be entered because it is
// missing, a failed listing and an overtaken navigation look alike here, so callers that must tell
// them apart use loadDirectoryAsync directly, as activateRowAsync does.
Task<bool> FilePanelViewModel::navigateToAsync(QString path, std::optional<QString> nameToSelect,
                                               std::optional<int> preferredRow, std::optional<bool> refresh) {
    auto loading = loadDirectoryAsync(std::move(path), std::move(nameToSelect), preferredRow, refresh);
    const LoadResult loaded = co_await std::move(loading);
    co_return loaded.applied;
}

// Takes the listing from the cache or from a folder read, which may be one already running, and
// applies it unless a newer navigation has started meanwhile. A missing folder other than the one
// shown is reported in the result and leaves the panel as it is; if the shown folder itself has
// vanished, the panel moves away from it. keepFrom is the selection as it was before a refresh and
// lets the code below see what the user changed during the read.
Task<FilePanelViewModel::LoadResult>
FilePanelViewModel::loadDirectoryAsync(QString path, std::optional<QString> nameToSelect,
                                       std::optional<int> preferredRow, std::optional<bool> refresh,
                                       std::shared_ptr<const SelectionSnapshot> keepFrom) {
    finishInlineRename(false);
    // Counted up before the waits are woken: a navigation that wakes with number 7 finds 8 here,
    // knows it is overtaken and stops without touching the panel.
    const quint32 generation = ++navigationGeneration_;
    // path_ still names the home folder before the first listing, so the place being opened is
    // remembered separately until applyListing clears it.
    if (!hasListed_)
        firstPlace_ = isLocalFileSystem() ? UserHome::expand(path, homePath_) : path;
    // Whatever waited so far is overtaken; a read of another folder is cancelled below.
    wakeWaits();
    // Set aside, not cancelled at once, because the new navigation may want the very same folder
    // and can then join this read.
    const std::shared_ptr<FolderRead> previous = std::exchange(currentRead_, nullptr);
    currentWait_.reset();

    std::optional<QList<FileEntry>> entries;
    std::optional<PanelListing::Prepared> prepared;
    QString accessError;
    std::optional<FileIdentity> identity;
    // The lookup uses the path as given, while a listing is stored under the expanded one. A local
    // path that expansion changes therefore misses here and is read.
    if (!shouldRefreshDirectory(refresh)) {
        entries = cachedDirectoryEntries(path);
        const auto cached = cachedIdentities_.constFind(CacheKey{fileSystem_.get(), path, showHiddenFiles_});
        if (entries && cached != cachedIdentities_.cend())
            identity = *cached;
    }

    if (!entries) {
        // Local copies of the file system and, below, the hidden-files setting hold for the whole
        // read. The members may change during a suspension, and the result must be stored under
        // the key it was read for.
        const FileSystemPtr fileSystem = fileSystem_;
        const bool local = isLocalFileSystem();
        if (local)
            path = UserHome::expand(path, homePath_);
        const bool showHidden = showHiddenFiles_;
        // The listing about to replace it need not wait beside it.
        listingCache_.remove(CacheKey{fileSystem.get(), path, showHidden});
        cachedIdentities_.remove(CacheKey{fileSystem.get(), path, showHidden});
        setLoadedCount(0);
        // Scheduled before the folder is even checked: on a mount that does not answer,
        // the check is what hangs. The timer may come after the panel has gone.
        const DelayHandle indicator =
            scheduler_->schedule(loadingIndicatorDelay, whileAlive(this, [this, generation] {
                                     // The timer can fire after a newer navigation has begun; the
                                     // generation check keeps it from showing the indicator on
                                     // behalf of the old one.
                                     if (generation == navigationGeneration_ && !isLoading_) {
                                         setLoading(true);
                                         updateInfo();
                                     }
                                 }));
        std::shared_ptr<FolderRead> read;
        // A read that someone else cancelled before it ended is read once more.
        for (int attempt = 0; attempt < 2; ++attempt) {
            // Joins a read of the same folder if one is running, so that asking twice for a slow
            // folder does not start a second listing beside the first.
            read = reads_.value(CacheKey{fileSystem.get(), path, showHidden});
            // A read of another folder is of no use to this navigation, whereas one that was just
            // joined has to keep running.
            if (previous && previous != read)
                previous->source->cancel();
            if (!read)
                read = readFolder(fileSystem, path, showHidden, local,
                                  local && sortColumn_ == PanelColumn::Name, CancellationToken());
            currentRead_ = read;
            // A finished read needs no suspension. Otherwise the wait ends in one of two ways: the
            // read is done, or wakeWaits let it go because another navigation took over, and then
            // finished may still be false.
            if (!read->finished) {
                const std::shared_ptr<FolderWait> wait = waitFor(read);
                currentWait_ = wait;
                QFuture<void> woken = wait->promise.future();
                co_await std::move(woken);
                // By now the member may hold the wait of a newer navigation, which must stay; only
                // this navigation's own is cleared. The same holds for currentRead_ below.
                if (currentWait_ == wait)
                    currentWait_.reset();
            }
            if (generation == navigationGeneration_ && currentRead_ == read)
                currentRead_.reset();
            // An unfinished read has no outcome to look at yet, so this test has to come before
            // the error is examined.
            if (generation != navigationGeneration_ || !read->finished)
                break;
            bool cancelledUnderneath = false;
            // A cancelled source alone does not prove that the cancellation ended the read, since
            // a real error may have come first. The exception is rethrown to learn its type, and
            // just OperationCanceled leads to a second attempt.
            if (read->outcome.error && read->source->isCancellationRequested()) {
                try {
                    std::rethrow_exception(read->outcome.error);
                } catch (const OperationCanceled&) {
                    cancelledUnderneath = true;
                } catch (...) {
                }
            }
            if (!cancelledUnderneath)
                break;
        }
        // Dropped before the loading state is cleared, so the timer cannot turn the indicator back
        // on once the read is over.
        indicator->dispose();
        if (generation == navigationGeneration_ && isLoading_) {
            setLoading(false);
            setLoadedCount(0);
            updateInfo();
        }
        // Two navigations can share one read, but its listing is moved out by the first to get
        // here; the other finds taken set and leaves with an empty result.
        if (generation != navigationGeneration_ || !read->finished || read->taken)
            co_return LoadResult{};
        const FolderReadOutcome& outcome = read->outcome;
        if (outcome.unchecked)
            co_return LoadResult{};
        if (outcome.missing) {
            // The folder is not the one on screen, so the panel stays where it is and the caller
            // decides what to tell the user.
            if (path != path_ || fileSystem != fileSystem_)
                co_return LoadResult{false, true, outcome.notFolder};
            // The shown folder itself is gone, so there is nothing to stay in. The read has
            // already looked for the nearest folder to go to.
            auto leaving = leaveVanishedFolderAsync(path, outcome.nearestFolder);
            const bool left = co_await std::move(leaving);
            co_return LoadResult{left, false};
        }
        if (const std::exception_ptr failure = outcome.error) {
            // Once the read's source has been cancelled, an error it ends with is not reported to
            // the user. Otherwise the handlers go from the specific types to the general ones,
            // because the first match wins.
            if (!read->source->isCancellationRequested()) {
                try {
                    std::rethrow_exception(failure);
                } catch (const FileSystemException& error) {
                    Q_EMIT directoryLoadFailed(error);
                } catch (const OperationCanceled&) {
                    // Not this navigation's own cancel (checked above): the file system
                    // was closed under the listing, which is no failure to report.
                } catch (const Exception& error) {
                    // Any other failure still leaves the panel where it was, so the
                    // user must hear why the folder did not open.
                    Q_EMIT directoryLoadFailed(FileSystemException(FileSystemExceptionKind::IoError, path,
                                                                   error.message(), failure));
                } catch (const std::exception& error) {
                    Q_EMIT directoryLoadFailed(FileSystemException(FileSystemExceptionKind::IoError, path,
                                                                   QString::fromLocal8Bit(error.what()),
                                                                   failure));
                }
            }
            co_return LoadResult{};
        }
        // Set before the listing is moved out, since others holding this read rely on the flag to
        // keep away from the emptied outcome.
        read->taken = true;
        prepared = std::move(read->outcome.prepared);
        accessError = read->outcome.accessError;
        identity = read->outcome.identity;
        // A refused listing is not cached: coming back lists (and reports) it again. One
        // of names only is cached once its details are in.
        if (accessError.isEmpty() && !read->outcome.detailsPending)
            storeInCache(fileSystem.get(), path, showHidden, prepared->entries, identity);
    } else if (previous) {
        // The cached listing needs no read, so the one still running for the previous place is
        // cancelled here; the branch above does this inside its loop.
        previous->source->cancel();
    }

    std::optional<QSet<QString>> keptMarks;
    if (keepFrom && path == path_) {
        // Where the user has put the cursor and the marks while the listing was read.
        const SelectionSnapshot now = captureSelection();
        // The name and row passed in date from before the read. The cursor may have moved since,
        // so its present place replaces them.
        nameToSelect.reset();
        preferredRow.reset();
        if (const std::optional<FileEntry> entry = entryUnderCursor())
            nameToSelect = entry->name;
        if (cursorRow_ >= 0)
            preferredRow = cursorRow_;
        // Marks are carried over here just when the user changed them during the read. With {a}
        // marked at the start and {a, b} now, both are restored. If it is still {a}, keptMarks
        // stays unset and the marks go with the old entries, unless refreshKeepingMarksAsync has
        // asked to keep them.
        if (now.markedPaths != keepFrom->markedPaths || now.pendingPaths != keepFrom->pendingPaths)
            keptMarks = QSet<QString>(now.markedPaths.cbegin(), now.markedPaths.cend()) +
                        QSet<QString>(now.pendingPaths.cbegin(), now.pendingPaths.cend());
    }
    // Handed to applyListing through the member, which takes it out and leaves it empty. A cached
    // listing passes an empty text and so clears the refusal shown before.
    nextAccessError_ = accessError;
    // Read now because the next statement moves prepared away. If prepared is unset, the listing
    // came from the cache and entries is sure to hold a value.
    const bool detailsPending = prepared && prepared->detailsPending;
    const bool applied = prepared ? applyListing(path, std::move(*prepared), nameToSelect, preferredRow)
                                  : applyListing(path, std::move(*entries), nameToSelect, preferredRow);
    if (applied)
        listedIdentity_ = identity;
    // Has to follow applyListing, which drops the marks while it replaces the entries.
    if (keptMarks)
        restoreSelection(*keptMarks);
    if (!accessError.isEmpty())
        Q_EMIT directoryAccessRefused(accessError);
    // The names are on screen from here; the navigation ends once the rest is.
    if (detailsPending && generation == navigationGeneration_) {
        auto filling = fillDetailsAsync(accessError.isEmpty());
        co_await std::move(filling);
    }
    co_return LoadResult{applied, false};
}

// The true at the end bypasses the cache, whatever the settings for entering folders say.
Task<bool> FilePanelViewModel::refreshAsync(std::optional<QString> nameToSelect,
                                            std::optional<int> preferredRow) {
    return navigateToAsync(refreshTarget(), std::move(nameToSelect), preferredRow, true);
}

// Notes the cursor both by name and by row. If the entry on row 5 was deleted meanwhile, the
// search by name fails and applyListing falls back to row 5. The snapshot lets loadDirectoryAsync
// notice marks changed during the read.
Task<bool> FilePanelViewModel::refreshKeepingCursorAsync() {
    auto keepFrom = std::make_shared<const SelectionSnapshot>(captureSelection());
    std::optional<QString> name;
    if (const std::optional<FileEntry> entry = entryUnderCursor())
        name = entry->name;
    std::optional<int> row;
    if (cursorRow_ >= 0)
        row = cursorRow_;
    auto loading = loadDirectoryAsync(refreshTarget(), name, row, true, std::move(keepFrom));
    const LoadResult loaded = co_await std::move(loading);
    co_return loaded.applied;
}

Task<bool> FilePanelViewModel::refreshKeepingMarksAsync() {
    // Pending paths are marks whose entries are not in the listing yet; they are kept along with
    // the entries marked now.
    QSet<QString> marked = pendingPaths_;
    for (const FileEntry& entry : selectedEntries())
        marked.insert(entry.path);
    // The listing puts them back as it is shown, so they never blink off; a listing of
    // another place (the panel moved on meanwhile) ignores them.
    keptMarks_ = KeptMarks{fileSystem_, path_, std::move(marked)};
    auto refreshing = refreshKeepingCursorAsync();
    const bool shown = co_await std::move(refreshing);
    // applyListing has already cleared this if a listing was shown. After a refresh that failed it
    // is still set, and would otherwise bring old marks back in some later listing.
    keptMarks_.reset();
    co_return shown;
}

// Lists the shown folder again in the background and returns true when the panel changed as a
// result. listWith, if given, does the reading in place of the panel's own file system, but the
// result is still cached under the latter. The listing is compared with the rows on a worker, and
// the panel is touched only if it still shows the same place after both suspensions.
Task<bool> FilePanelViewModel::refreshIfChangedCoreAsync(bool includeNonLocal, FileSystemPtr listWith,
                                                         CancellationToken token) {
    // While any read of this panel is pending (one the user left on a mount that does
    // not answer included), a look for changes would only add another waiting call; while
    // the details of the listing come in, it is as new as a look would find.
    if (content_ != PanelContent::Files || isLoading_ || !reads_.isEmpty() || detailsCancellation_ ||
        isRenaming() || (!includeNonLocal && !isLocalFileSystem()))
        co_return false;
    // The number is noted, not counted up: a look for changes must give way to a navigation, never
    // overtake one.
    const quint32 generation = navigationGeneration_;
    const FileSystemPtr fileSystem = fileSystem_;
    const bool showHidden = showHiddenFiles_;
    const QString path = path_;
    const FileSystemPtr lister = listWith ? listWith : fileSystem;
    const bool local = lister->capabilities().local;
    const std::shared_ptr<FolderRead> read = readFolder(lister, path, showHidden, local, false, token);
    if (!read->finished) {
        const std::shared_ptr<FolderWait> wait = waitFor(read);
        QFuture<void> woken = wait->promise.future();
        co_await std::move(woken);
    }
    // A background look for changes: on any failure the panel keeps what it shows, and
    // the next navigation or refresh key reports a folder that cannot be listed.
    // A read of names only belongs to the navigation that started it, which fills it in.
    if (!read->finished || read->taken || read->outcome.error || read->outcome.unchecked ||
        read->outcome.detailsPending)
        co_return false;
    // Anything changed here means the listing belongs to a view that is no longer shown. An inline
    // rename also stops it, because rebuilding the rows would disturb the edit in progress.
    if (generation != navigationGeneration_ || fileSystem != fileSystem_ || showHidden != showHiddenFiles_ ||
        path != path_ || isRenaming())
        co_return false;
    if (read->outcome.missing) {
        auto leaving = leaveVanishedFolderAsync(path, read->outcome.nearestFolder);
        const bool left = co_await std::move(leaving);
        co_return left;
    }
    // Claimed before the entries are moved to the worker, so that nobody else who holds this read
    // uses what is left of it.
    read->taken = true;
    const QString accessError = read->outcome.accessError;
    const std::optional<FileIdentity> identity = read->outcome.identity;
    RefreshListing listed;
    try {
        // Compared on the worker, where a new listing that shows nothing new is also let go.
        auto comparing = WorkerTask::run(
            this, token,
            [prepared = std::move(read->outcome.prepared), shown = listing_.entries()]() mutable {
                RefreshListing result;
                if (PanelListing::sameEntries(prepared.entries, shown)) {
                    // Freed here, on the worker: it may hold a million entries.
                    prepared = PanelListing::Prepared{};
                    result.unchanged = true;
                } else {
                    result.entries = std::move(prepared);
                }
                return result;
            });
        listed = co_await std::move(comparing);
    } catch (...) {
        // While the task scope is stopping, the exception must travel on so that the coroutine
        // ends. At other times a failed comparison just ends this look and leaves the panel alone.
        if (TaskScope::isStopping())
            throw;
        co_return false;
    }
    // The comparison was a second suspension, so the checks made after the read no longer prove
    // anything and are repeated.
    if (generation != navigationGeneration_ || fileSystem != fileSystem_ || showHidden != showHiddenFiles_ ||
        path != path_ || isRenaming())
        co_return false;
    // What is shown is now this folder's listing, whether its entries changed or not.
    listedIdentity_ = identity;
    // Entries found unchanged leave the cached ones, which hold the same.
    if (accessError.isEmpty() && !listed.unchanged)
        storeInCache(fileSystem.get(), path, showHidden, listed.entries.entries, identity);
    // Compared before the new text overwrites the old one on the next line.
    const bool accessChanged = accessError != listing_.accessError();
    listing_.setAccessError(accessError);
    if (listed.unchanged) {
        // The entries are the same, but the folder has become readable or been refused since; the
        // rows are published again and this counts as a change.
        if (accessChanged)
            publishRows();
        co_return accessChanged;
    }

    // Cursor and selection are taken before the entries are replaced, because afterwards the old
    // rows can no longer be asked. The folder is the same, so the parent row is passed on
    // unchanged.
    const int previousCursor = cursorRow_;
    const SelectionSnapshot before = captureSelection();
    WorkerTask::release(listing_.setPreparedEntries(std::move(listed.entries), path_, listing_.hasParent()));
    listing_.sort(sortColumn_, sortDescending_);
    rebuildRowsKeeping(true, &before);
    updateInfo();
    refreshDiskSpace();
    refreshSummary();
    refreshDiscTemplate();
    // The entry under the cursor has gone. With the cursor on row 7 before, row 7 is asked for
    // again, so the cursor stays near its old place.
    if (cursorRow_ < 0 && previousCursor >= 0)
        selectPreferredRow(previousCursor);
    co_return true;
}

// Cached listings and the listed identity belong to the old file system and go with it. Path and
// rows are left as they were, so the caller has to navigate right afterwards.
void FilePanelViewModel::switchFileSystem(FileSystemPtr fileSystem) {
    if (!fileSystem)
        throw ArgumentNullException(QStringLiteral("fileSystem"));
    fileSystem_ = std::move(fileSystem);
    listingCache_.clear();
    cachedIdentities_.clear();
    listedIdentity_.reset();
    setIsRemoteValue(RemoteFileSystems::isRemote(fileSystem_));
    Q_EMIT fileSystemChanged();
}

// Opens a path on another file system and returns to the old place if that fails. False means the
// new file system was not kept, even when the way back succeeded.
Task<bool> FilePanelViewModel::setFileSystemAsync(FileSystemPtr fileSystem, QString path,
                                                  std::optional<QString> nameToSelect) {
    if (!fileSystem)
        throw ArgumentNullException(QStringLiteral("fileSystem"));
    finishInlineRename(false);
    // This copy keeps the old file system alive while the new one is tried; without it there might
    // be nothing to return to.
    const FileSystemPtr previousFileSystem = fileSystem_;
    const QString previousPath = path_;
    switchFileSystem(std::move(fileSystem));
    auto opening = navigateToAsync(path, nameToSelect);
    const bool opened = co_await std::move(opening);
    if (opened)
        co_return true;
    // Switching back empties the cache again, so the previous folder is listed anew and not shown
    // from memory.
    switchFileSystem(previousFileSystem);
    auto returning = navigateToAsync(previousPath);
    const bool returned = co_await std::move(returning);
    if (!returned) {
        // Even the old folder could not be listed. The path is set without a listing, so that the
        // panel names the place that belongs to the restored file system.
        setPathAndDisplay(previousPath);
        updateInfo();
    }
    co_return false;
}

Task<void> FilePanelViewModel::navigateToParentAsync() {
    const QString parent = fileSystem_->parent(path_);
    const auto* display = dynamic_cast<const IDisplayPathFileSystem*>(fileSystem_.get());
    // A root is its own parent. If the file system has a virtual parent above that root, leaving
    // it is up to whoever handles the signal, since this file system cannot list the place
    // outside.
    if (parent == path_ && display && display->hasVirtualParent(path_)) {
        Q_EMIT archiveExitRequested();
        co_return;
    }
    std::optional<QString> name;
    if (rememberDirectorySelectionOnParent_) {
        // Finds the name of the folder being left, to put the cursor on it in the parent. With "/"
        // as separator, "/srv/data/" is trimmed to "/srv/data"; the last separator is at 4, so the
        // name is "data". A bare "/" is trimmed to nothing and gives no name.
        QString trimmed = path_;
        const QChar separator = fileSystem_->separator();
        while (trimmed.endsWith(separator))
            trimmed.chop(1);
        if (!trimmed.isEmpty()) {
            const qsizetype last = trimmed.lastIndexOf(separator);
            name = last >= 0 ? trimmed.mid(last + 1) : trimmed;
        }
    }
    auto going = navigateToAsync(parent, name);
    co_await std::move(going);
}

Task<void> FilePanelViewModel::activateRowAsync(int row) {
    if (row < 0 || row >= rowCount())
        co_return;
    // With a parent row present, row 0 stands for the way up and not for an entry, so it is
    // handled before the listing is asked.
    if (row == 0 && listing_.hasParent()) {
        auto going = navigateToParentAsync();
        co_await std::move(going);
        co_return;
    }
    const std::optional<FileEntry> entry = listing_.entryAt(row);
    if (!entry)
        co_return;
    if (entry->isDir()) {
        // Called directly because navigateToAsync would hide whether the folder is missing or
        // failed to list for another reason.
        auto entering = loadDirectoryAsync(entry->path, std::nullopt, std::nullopt, std::nullopt);
        const LoadResult entered = co_await std::move(entering);
        if (entered.missing) {
            // The row outlived its folder: say so, and show what the folder holds now.
            Q_EMIT directoryMissing(entry->path);
            auto refreshing = refreshKeepingCursorAsync();
            co_await std::move(refreshing);
        }
        co_return;
    }
    Q_EMIT fileOpenRequested(*entry);
}

Task<void> FilePanelViewModel::activateCursorAsync() {
    if (cursorRow_ < 0)
        co_return;
    auto activation = activateRowAsync(cursorRow_);
    co_await std::move(activation);
}

Task<bool> FilePanelViewModel::submitPathAsync(QString text) {
    // Recorded as typed and before the attempt, so a mistyped path can be picked again and
    // corrected.
    addToPathHistory(text);
    QString path = text.trimmed();
    // The user types the path in the form the panel displays, which has to be turned back into the
    // file system's own before it is opened.
    if (const auto* display = dynamic_cast<const IDisplayPathFileSystem*>(fileSystem_.get()))
        path = display->parseDisplayPath(path);
    if (path.isEmpty())
        co_return false;
    auto loading = loadDirectoryAsync(path, std::nullopt, std::nullopt, std::nullopt);
    const LoadResult loaded = co_await std::move(loading);
    // A typed place that cannot be opened is said, not passed over in silence; a
    // listing that failed has said why already.
    if (loaded.missing) {
        // Expanded in the same way as for the read, so the message names the place that was
        // actually looked for.
        const QString shown = isLocalFileSystem() ? UserHome::expand(path, homePath_) : path;
        if (loaded.notFolder)
            Q_EMIT notAFolder(shown);
        else
            Q_EMIT directoryMissing(shown);
    }
    co_return loaded.applied;
}

// Wraps a bare entry list, as the cache keeps it, with the other two parts of a prepared listing
// left null.
bool FilePanelViewModel::applyListing(const QString& path, QList<FileEntry> entries,
                                      const std::optional<QString>& nameToSelect,
                                      std::optional<int> preferredRow) {
    return applyListing(path, PanelListing::Prepared{std::move(entries), nullptr, nullptr}, nameToSelect,
                        preferredRow);
}

// Replaces what the panel shows in one go, without suspending. Path, history and info are brought
// up to date before directoryChanged goes out, so its receivers find the new folder in place. The
// result is that of placing the cursor: by name if that entry exists, otherwise by the preferred
// row.
bool FilePanelViewModel::applyListing(const QString& path, PanelListing::Prepared prepared,
                                      const std::optional<QString>& nameToSelect,
                                      std::optional<int> preferredRow) {
    const auto* display = dynamic_cast<const IDisplayPathFileSystem*>(fileSystem_.get());
    // The root of a file system normally gets no parent row. One with a virtual parent gets it
    // nevertheless, which is the row that leads to archiveExitRequested.
    const bool virtualParent = display && display->hasVirtualParent(path);
    const bool atRoot = fileSystem_->parent(path) == path;
    // The pending selection goes; so do all marks, with the old entries, below.
    pendingPaths_.clear();
    // A fill still running belongs to the entries about to be replaced.
    stopDetailsFill();
    // A refresh of the same folder keeps the filter. The test works only while path_ still holds
    // the old folder, so it must stay ahead of setPathAndDisplay.
    if (path != path_)
        resetFilter();
    // Taken out and emptied in one step, so a later listing does not inherit this refusal.
    listing_.setAccessError(std::exchange(nextAccessError_, QString()));
    // The entries replaced go on the pool: freeing a million of them here would hold
    // the UI thread for a tenth of a second.
    WorkerTask::release(listing_.setPreparedEntries(std::move(prepared), path, virtualParent || !atRoot));
    listing_.sort(sortColumn_, sortDescending_);
    rebuildRows(false);
    // Both file system and path must match, since the same path elsewhere names other entries. The
    // marks are forgotten below in either case, so they serve one listing at most.
    if (keptMarks_ && keptMarks_->fileSystem == fileSystem_ && keptMarks_->path == path) {
        // Entries gone meanwhile take their marks with them.
        QSet<QString> marks = std::move(keptMarks_->paths);
        marks.removeIf([this](const QString& entryPath) { return listing_.idOfPath(entryPath) < 0; });
        restoreSelection(marks);
    }
    keptMarks_.reset();
    setPathAndDisplay(path);
    hasListed_ = true;
    firstPlace_.clear();
    recordDirectoryVisit(path);
    updateInfo();
    Q_EMIT directoryChanged(path);
    refreshDiskSpace();
    refreshSummary();
    refreshDiscTemplate();
    if (nameToSelect && !nameToSelect->isEmpty() && selectEntryByName(*nameToSelect))
        return true;
    return selectPreferredRow(preferredRow);
}

// Cancels the running work without waiting for it. Counting the generations up makes late results
// look overtaken, so they leave the panel alone.
void FilePanelViewModel::dispose() {
    stopDetailsFill();
    ++navigationGeneration_;
    ++summaryGeneration_;
    ++diskSpaceGeneration_;
    ++discGeneration_;
    if (currentRead_) {
        currentRead_->source->cancel();
        currentRead_.reset();
    }
    for (std::shared_ptr<CancellationSource>* source : {&summaryCancellation_, &discCancellation_}) {
        if (*source) {
            (*source)->cancel();
            source->reset();
        }
    }
}

// --- Directory history ----------------------------------------------------------

QStringList FilePanelViewModel::historyPathsOf(const IFileSystem* fileSystem) const {
    QStringList paths;
    // history_ mixes the file systems, newest visit first; the picked paths keep that order, and
    // an index into them matches the displayed history.
    for (const HistoryEntry& entry : history_) {
        if (entry.fileSystem.get() == fileSystem)
            paths.append(entry.path);
    }
    return paths;
}

// Moves a place to the front, where a new one is also added: with a, b, c recorded, visiting c
// gives c, a, b. Trimming runs afterwards so that the limit counts the new entry too.
void FilePanelViewModel::recordDirectoryVisit(const QString& path) {
    const auto found = std::find_if(history_.begin(), history_.end(), [&](const HistoryEntry& entry) {
        return entry.fileSystem.get() == fileSystem_.get() && entry.path == path;
    });
    // The place is already the newest. The second test is needed because in an empty history begin
    // equals end, and the visit would be lost.
    if (found == history_.begin() && found != history_.end())
        return;
    if (found != history_.end())
        history_.erase(found);
    history_.prepend(HistoryEntry{fileSystem_, path});
    trimDirectoryHistory(fileSystem_.get());
    forgetOldestFileSystems();
    rebuildDirectoryHistoryDisplay();
}

// Limits the entries of one file system, or of each one separately when given null. The predicate
// counts while it goes from newest to oldest, so the oldest are dropped: with a limit of 2, the
// third entry of the same file system is removed, while those of others do not add to its count.
void FilePanelViewModel::trimDirectoryHistory(const IFileSystem* fileSystem) {
    QHash<const IFileSystem*, int> counts;
    history_.removeIf([&](const HistoryEntry& entry) {
        if (fileSystem && entry.fileSystem.get() != fileSystem)
            return false;
        return ++counts[entry.fileSystem.get()] > directoryHistoryLimit_;
    });
}

void FilePanelViewModel::forgetOldestFileSystems() {
    // Lists the file systems by their latest visit and keeps the first four. Each history entry
    // holds its file system, so dropping the entries also gives up the history's share in it.
    // After a visit the current one is at the front and cannot be dropped.
    QList<const IFileSystem*> order;
    for (const HistoryEntry& entry : history_) {
        if (!order.contains(entry.fileSystem.get()))
            order.append(entry.fileSystem.get());
    }
    if (order.size() < 5)
        return;
    const QSet<const IFileSystem*> dropped(order.cbegin() + 4, order.cend());
    history_.removeIf([&](const HistoryEntry& entry) { return dropped.contains(entry.fileSystem.get()); });
}

void FilePanelViewModel::rebuildDirectoryHistoryDisplay() {
    QStringList texts;
    for (const QString& path : historyPathsOf(fileSystem_.get()))
        texts.append(displayPathOf(path));
    // Without a change no signal goes out, so an open history list is not rebuilt for nothing.
    if (texts == directoryHistory_)
        return;
    directoryHistory_ = texts;
    Q_EMIT directoryHistoryChanged();
}

void FilePanelViewModel::setDirectoryHistoryLimit(int value) {
    if (directoryHistoryLimit_ == value)
        return;
    directoryHistoryLimit_ = value;
    // Null applies the new limit to each file system in the history, not just to the current one.
    trimDirectoryHistory(nullptr);
    rebuildDirectoryHistoryDisplay();
    Q_EMIT directoryHistoryLimitChanged();
}

Task<bool> FilePanelViewModel::openDirectoryHistoryAsync(int index) {
    if (index < 0 || index >= directoryHistory_.size())
        co_return false;
    // The index refers to the displayed texts, while the paths come from history_ itself; both are
    // checked because the two lists need not be equally long at this moment.
    const QStringList paths = historyPathsOf(fileSystem_.get());
    if (index >= paths.size())
        co_return false;
    // A copy, since a successful navigation reorders the history while this coroutine waits.
    const QString path = paths[index];
    auto navigation = navigateToAsync(path);
    const bool navigated = co_await std::move(navigation);
    if (navigated)
        co_return true;
    const IFileSystem* current = fileSystem_.get();
    // A place that did not open is taken out of the current file system's history, so it is not
    // offered again.
    history_.removeIf(
        [&](const HistoryEntry& entry) { return entry.fileSystem.get() == current && entry.path == path; });
    rebuildDirectoryHistoryDisplay();
    co_return false;
}

// Replaces the current file system's entries and leaves those of others alone. The given order is
// kept, blank texts are skipped, and of duplicates the first stays: a, b, a becomes a, b.
void FilePanelViewModel::restoreDirectoryHistory(const QStringList& paths) {
    const IFileSystem* current = fileSystem_.get();
    history_.removeIf([&](const HistoryEntry& entry) { return entry.fileSystem.get() == current; });
    QSet<QString> seen;
    for (const QString& text : paths) {
        const QString path = text.trimmed();
        if (path.isEmpty() || seen.contains(path))
            continue;
        seen.insert(path);
        history_.append(HistoryEntry{fileSystem_, path});
    }
    trimDirectoryHistory(current);
    rebuildDirectoryHistoryDisplay();
}

// Gives the newest paths of local file systems, leaving out remote ones. The limit applies to the
// whole result, even if it comes from several local file systems.
QStringList FilePanelViewModel::exportDirectoryHistory() const {
    QStringList paths;
    for (const HistoryEntry& entry : history_) {
        if (paths.size() >= directoryHistoryLimit_)
            break;
        if (entry.fileSystem && entry.fileSystem->capabilities().local)
            paths.append(entry.path);
    }
    return paths;
}

// Texts are compared as typed, including spaces around them. One that is already present keeps its
// position.
void FilePanelViewModel::addToPathHistory(const QString& text) {
    if (text.trimmed().isEmpty() || pathHistory_.contains(text))
        return;
    pathHistory_.prepend(text);
    Q_EMIT pathHistoryChanged();
}

// --- Sort, layout and view state ------------------------------------------------

void FilePanelViewModel::applySort(PanelColumn column, bool descending, bool announce) {
    // A value outside the enum's range falls back to sorting by name. The rows are sorted again
    // even if nothing changed, but sortChanged goes out just for a real change; announce is false
    // when a stored state is applied, which is no new choice by the user.
    const int value = int(column);
    if (value < 0 || value > int(PanelColumn::Permissions))
        column = PanelColumn::Name;
    const bool changed = sortColumn_ != column || sortDescending_ != descending;
    sortColumn_ = column;
    sortDescending_ = descending;
    listing_.sort(sortColumn_, sortDescending_);
    rebuildRows(true);
    updateInfo();
    if (changed)
        Q_EMIT sortChanged();
    if (announce)
        Q_EMIT viewConfigurationChanged();
}

void FilePanelViewModel::sortByHeader(PanelColumn column) {
    // Another column starts ascending. Clicking the current one turns ascending into descending,
    // and the next click turns it back.
    applySort(column, column == sortColumn_ && !sortDescending_, true);
}

void FilePanelViewModel::setColumnWidth(int index, int width, bool announce) {
    if (index < 0 || index >= columnWidths_.size())
        return;
    // Raised to the minimum before the comparison, so dragging further below it neither emits a
    // signal nor marks the widths as chosen.
    width = std::max(width, minimumColumnWidth);
    if (columnWidths_[index] == width)
        return;
    QList<int> widths = columnWidths_;
    widths[index] = width;
    columnWidths_ = widths;
    // From now on fitColumnWidths leaves the columns alone, and exportViewState stores them.
    columnWidthsChosen_ = true;
    Q_EMIT columnWidthsChanged();
    if (announce)
        Q_EMIT viewConfigurationChanged();
}

// Adjusts the widths as long as the user has not chosen any. The chosen flag stays unset and no
// configuration change is announced, so later fits still work and nothing is stored.
void FilePanelViewModel::fitColumnWidths(const QList<int>& widths) {
    if (columnWidthsChosen_ || widths.size() != columnWidths_.size() || widths == columnWidths_)
        return;
    QList<int> fitted;
    for (int width : widths)
        fitted.append(std::max(width, minimumColumnWidth));
    // Compared again because raising narrow columns to the minimum can lead back to the present
    // widths.
    if (fitted == columnWidths_)
        return;
    columnWidths_ = fitted;
    Q_EMIT columnWidthsChanged();
}

void FilePanelViewModel::setViewMode(PanelViewMode value) {
    if (viewMode_ == value)
        return;
    viewMode_ = value;
    Q_EMIT viewModeChanged();
    Q_EMIT isIconsViewChanged();
}

void FilePanelViewModel::setIconSize(PanelIconSize value) {
    if (iconSize_ == value)
        return;
    iconSize_ = value;
    Q_EMIT viewConfigurationChanged();
    Q_EMIT iconSizeChanged();
}

// Accepts an integer, or a boolean read as 1 or 0, and gives nullopt for anything else. The range
// is not checked here; applyViewState does that before using the number.
std::optional<qint64> FilePanelViewModel::sortColumnOf(const TomlTablePtr& table) {
    if (!table)
        return std::nullopt;
    const TomlValue value = table->value(QStringLiteral("sort_column"));
    if (value.isInteger())
        return value.integer();
    if (value.isBool())
        return value.boolean() ? 1 : 0;
    return std::nullopt;
}

bool FilePanelViewModel::viewStateHasSort(const TomlTablePtr& table) {
    return sortColumnOf(table).has_value();
}

void FilePanelViewModel::applyViewState(const TomlTablePtr& table) {
    if (!table)
        return;
    // Keeps each entry of the table, including keys this class does not read, so that
    // exportViewState can write them back.
    viewState_ = TomlTable::create();
    for (const TomlTable::Entry& entry : table->entries())
        viewState_->set(entry.first, entry.second);

    const TomlValue widths = table->value(QStringLiteral("column_widths"));
    if (widths.isArray() && widths.array() && widths.array()->size() == columnWidths_.size()) {
        // Reading stops at the first value that is not an integer or is out of range. If the third
        // of four is bad, two have been read, the size test below fails and the stored widths are
        // ignored as a whole.
        QList<int> read;
        for (const TomlValue& item : widths.array()->values()) {
            if (!item.isInteger() || item.integer() < minimumColumnWidth ||
                item.integer() > std::numeric_limits<qint32>::max())
                break;
            read.append(int(item.integer()));
        }
        // Earlier versions stored the fixed default widths whether or not the user had
        // touched them; those mean "not chosen", so the panel keeps fitting its columns.
        if (read.size() == columnWidths_.size() && read != defaultColumnWidths()) {
            columnWidthsChosen_ = true;
            if (read != columnWidths_) {
                columnWidths_ = read;
                Q_EMIT columnWidthsChanged();
            }
        }
    }

    const std::optional<qint64> column = sortColumnOf(table);
    // Checked while still 64 bits wide, before the cast to the enum. An unusable number leaves the
    // present sort untouched.
    if (column && *column >= 0 && *column <= int(PanelColumn::Permissions)) {
        const TomlValue order = table->value(QStringLiteral("sort_order"));
        applySort(PanelColumn(*column), order.isString() && order.string() == QLatin1String("desc"), false);
    }
    const TomlValue itemsColumn = table->value(QStringLiteral("items_sort_column"));
    if (!itemsColumn.isMissing()) {
        const TomlValue itemsOrder = table->value(QStringLiteral("items_sort_order"));
        const bool descending = itemsOrder.isString() && itemsOrder.string().trimmed().compare(
                                                             QLatin1String("desc"), Qt::CaseInsensitive) == 0;
        // A value that is not a string is passed on as an invalid variant. If no column results,
        // the items list is told to use none, whereas a missing key leaves its sort as it is.
        const std::optional<PanelColumn> column = PanelItemsViewModel::sortColumnFromName(
            itemsColumn.isString() ? QVariant(itemsColumn.string()) : QVariant());
        items_->applySort(column ? std::optional<int>(int(*column)) : std::nullopt, descending);
    }
}

void FilePanelViewModel::sortItemsByHeader(int column) {
    items_->sortByHeader(column);
    Q_EMIT viewConfigurationChanged();
}

// Starts from the entries last applied and overwrites those this class manages, so unknown keys
// survive a load and save.
TomlTablePtr FilePanelViewModel::exportViewState() const {
    TomlTablePtr table = TomlTable::create();
    for (const TomlTable::Entry& entry : viewState_->entries())
        table->set(entry.first, entry.second);
    table->set(QStringLiteral("sort_column"), qint64(sortColumn_));
    table->set(QStringLiteral("sort_order"),
               sortDescending_ ? QStringLiteral("desc") : QStringLiteral("asc"));
    // Fitted widths follow the font and the panel's width; only chosen ones are kept.
    if (columnWidthsChosen_) {
        TomlArrayPtr widths = TomlArray::create();
        for (int width : columnWidths_)
            widths->append(TomlValue(qint64(width)));
        table->set(QStringLiteral("column_widths"), TomlValue(widths));
    } else {
        // The copied entries may still contain widths from an earlier state, which would pass for
        // chosen ones at the next load.
        table->remove(QStringLiteral("column_widths"));
    }
    const std::optional<PanelColumn> itemsColumn = items_->sortColumn();
    if (itemsColumn) {
        table->set(QStringLiteral("items_sort_column"),
                   *PanelItemsViewModel::sortColumnName(int(*itemsColumn)));
        table->set(QStringLiteral("items_sort_order"),
                   items_->sortDescending() ? QStringLiteral("desc") : QStringLiteral("asc"));
    } else {
        // Both keys go together: an order without its column would mean nothing, and a stale
        // column would bring back a sort that is no longer set.
        table->remove(QStringLiteral("items_sort_column"));
        table->remove(QStringLiteral("items_sort_order"));
    }
    return table;
}

} // namespace qb
