#pragma once

#include "app/viewmodels/PanelDropTarget.h"
#include "app/viewmodels/PanelNavigationKey.h"
#include "app/viewmodels/PanelRowList.h"
#include "app/viewmodels/PanelSide.h"
#include "app/viewmodels/RenameRequest.h"
#include "core/burning/DiscTemplateUsage.h"
#include "core/configuration/DirectoryMark.h"
#include "core/configuration/TomlValue.h"
#include "core/drives/DiskSpaceInfo.h"
#include "core/filesystems/FileEntry.h"
#include "core/filesystems/IFileSystem.h"
#include "core/panels/PanelColumn.h"
#include "core/panels/PanelContent.h"
#include "core/panels/PanelListing.h"

#include "app/viewmodels/Task.h"
#include <QList>
#include <QObject>
#include <QPromise>
#include <QSet>
#include <QString>
#include <QStringList>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace qb {

class CancellationSource;
class FileSystemException;
class IDelayHandle;
class IDelayScheduler;
class IDiskSpaceSource;
class PanelItemsViewModel;
class PanelRowViewModel;

// The whole state of one file panel: which file system and directory it shows, the
// rows with cursor, marks, filter and inline rename, the histories and layout, and the
// texts around the list (summary row, disk space, disc template, information line).
//
// Loading runs the blocking check and listing on the blocking-work pool and continues
// on the UI thread; every navigation takes a new generation number and cancels the
// previous load, so a listing that comes back after a newer navigation changes
// nothing. A folder has at most one such read at a time: a navigation, refresh or
// repeated Enter on a folder whose read is pending waits for that read instead of
// starting another one, so a mount that stops answering holds one thread per folder,
// not one per key press. The loading indicator appears only when a load takes longer
// than 150 ms, and Escape leaves a load at once even when the call underneath never
// returns (its late result is dropped). A local folder found gone on a refresh sends
// the panel to the nearest folder above it that exists. Listings
// are cached per (file system, path, show-hidden) without limit, read only when the
// refresh-on-enter settings say so. The recursive summary, the disk-space query and
// the disc-image estimate run in the background with generations of their own.
//
// UI thread only. Coroutines guard themselves with a QPointer, so a panel destroyed
// while work is pending applies nothing.
class FilePanelViewModel final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString path READ path NOTIFY pathChanged)
    Q_PROPERTY(QString displayPath READ displayPath NOTIFY displayPathChanged)
    Q_PROPERTY(bool isRemote READ isRemote NOTIFY isRemoteChanged)
    Q_PROPERTY(bool isActive READ isActive WRITE setIsActive NOTIFY isActiveChanged)
    Q_PROPERTY(
        bool showHiddenFiles READ showHiddenFiles WRITE setShowHiddenFiles NOTIFY showHiddenFilesChanged)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
    Q_PROPERTY(int loadedCount READ loadedCount NOTIFY loadedCountChanged)
    Q_PROPERTY(int cursorRow READ cursorRow NOTIFY cursorRowChanged)
    Q_PROPERTY(QString filterText READ filterText NOTIFY filterTextChanged)
    Q_PROPERTY(bool isFiltering READ isFiltering NOTIFY filterTextChanged)
    Q_PROPERTY(bool filterHasMatches READ filterHasMatches NOTIFY filterHasMatchesChanged)
    Q_PROPERTY(int pageRows READ pageRows WRITE setPageRows NOTIFY pageRowsChanged)
    Q_PROPERTY(int iconColumns READ iconColumns WRITE setIconColumns NOTIFY iconColumnsChanged)
    Q_PROPERTY(QString renameText READ renameText NOTIFY renameTextChanged)
    Q_PROPERTY(int renameSelectionLength READ renameSelectionLength NOTIFY renameSelectionLengthChanged)
    Q_PROPERTY(int renameRow READ renameRow NOTIFY renameRowChanged)
    Q_PROPERTY(bool isRenaming READ isRenaming NOTIFY isRenamingChanged)
    Q_PROPERTY(QString dropHint READ dropHint NOTIFY dropHintChanged)
    Q_PROPERTY(bool isDropHintVisible READ isDropHintVisible NOTIFY dropHintChanged)
    Q_PROPERTY(bool isPanelDropTarget READ isPanelDropTarget NOTIFY isPanelDropTargetChanged)
    Q_PROPERTY(int dropTargetRow READ dropTargetRow NOTIFY dropTargetRowChanged)
    Q_PROPERTY(QStringList directoryHistory READ directoryHistory NOTIFY directoryHistoryChanged)
    Q_PROPERTY(int directoryHistoryLimit READ directoryHistoryLimit WRITE setDirectoryHistoryLimit NOTIFY
                   directoryHistoryLimitChanged)
    Q_PROPERTY(QStringList pathHistory READ pathHistory NOTIFY pathHistoryChanged)
    Q_PROPERTY(bool sortDescending READ sortDescending NOTIFY sortChanged)
    Q_PROPERTY(QList<int> columnWidths READ columnWidths NOTIFY columnWidthsChanged)
    Q_PROPERTY(bool isIconsView READ isIconsView NOTIFY isIconsViewChanged)
    Q_PROPERTY(bool isFilesContent READ isFilesContent NOTIFY contentChanged)
    Q_PROPERTY(bool isDisconnectVisible READ isDisconnectVisible NOTIFY isDisconnectVisibleChanged)
    Q_PROPERTY(QString contentTitle READ contentTitle NOTIFY contentTitleChanged)
    Q_PROPERTY(bool isDiskSpaceVisible READ isDiskSpaceVisible NOTIFY diskSpaceChanged)
    Q_PROPERTY(QString diskSpaceText READ diskSpaceText NOTIFY diskSpaceTextChanged)
    Q_PROPERTY(QString diskSpaceToolTip READ diskSpaceToolTip NOTIFY diskSpaceTextChanged)
    Q_PROPERTY(int diskUsedPercent READ diskUsedPercent NOTIFY diskSpaceChanged)
    Q_PROPERTY(bool isDiskNearlyFull READ isDiskNearlyFull NOTIFY diskSpaceChanged)
    Q_PROPERTY(bool isDiscTemplateVisible READ isDiscTemplateVisible NOTIFY templateUsageChanged)
    Q_PROPERTY(QString discTemplateText READ discTemplateText NOTIFY discTemplateTextChanged)
    Q_PROPERTY(QString discTemplateToolTip READ discTemplateToolTip NOTIFY discTemplateTextChanged)
    Q_PROPERTY(int discTemplatePercent READ discTemplatePercent NOTIFY templateUsageChanged)
    Q_PROPERTY(bool isDiscTemplateOverflow READ isDiscTemplateOverflow NOTIFY templateUsageChanged)
    Q_PROPERTY(QString infoText READ infoText NOTIFY infoTextChanged)
    Q_PROPERTY(QString disconnectShortcutText READ disconnectShortcutText WRITE setDisconnectShortcutText
                   NOTIFY disconnectShortcutTextChanged)
    Q_PROPERTY(QString disconnectToolTip READ disconnectToolTip NOTIFY disconnectToolTipChanged)

public:
    static constexpr std::chrono::milliseconds loadingIndicatorDelay{150};
    static constexpr std::chrono::milliseconds progressInterval{100};
    static constexpr int minimumColumnWidth = 24;
    // Name, Size, Modified, Permissions.
    static const QList<int>& defaultColumnWidths();

    // fileSystem, activate and scheduler are required (ArgumentNullException naming
    // "fileSystem", "activate", "scheduler"); without a home path the user's home is used.
    // The constructor lists nothing.
    FilePanelViewModel(PanelSide side, FileSystemPtr fileSystem, std::function<void()> activate,
                       std::shared_ptr<IDelayScheduler> scheduler,
                       std::optional<QString> homePath = std::nullopt, QObject* parent = nullptr);
    ~FilePanelViewModel() override;

    // --- Navigation, loading and listing cache -------------------------------------

    PanelSide side() const { return side_; }
    const std::function<void()>& activationCallback() const { return activate_; }
    const QString& homePath() const { return homePath_; }
    const FileSystemPtr& fileSystem() const { return fileSystem_; }
    const QString& path() const { return path_; }
    // The device and inode of the local folder shown, as they were when it was listed;
    // none on other file systems. A transfer into the panel's folder writes only while
    // the folder is still this one.
    const std::optional<FileIdentity>& listedFolderIdentity() const { return listedIdentity_; }
    const QString& displayPath() const { return displayPath_; }
    bool isRemote() const { return isRemote_; }
    bool isActive() const { return isActive_; }
    void setIsActive(bool value);
    const PanelListing& listing() const { return listing_; }
    // Why the directory shown could not be read; empty when it was read.
    const QString& accessError() const { return listing_.accessError(); }
    bool showHiddenFiles() const { return showHiddenFiles_; }
    void setShowHiddenFiles(bool value);
    bool refreshLocalOnDirectoryEnter() const { return refreshLocalOnDirectoryEnter_; }
    void setRefreshLocalOnDirectoryEnter(bool value) { refreshLocalOnDirectoryEnter_ = value; }
    bool refreshRemoteOnDirectoryEnter() const { return refreshRemoteOnDirectoryEnter_; }
    void setRefreshRemoteOnDirectoryEnter(bool value) { refreshRemoteOnDirectoryEnter_ = value; }
    quint32 navigationGeneration() const { return navigationGeneration_; }
    bool isLoading() const { return isLoading_; }
    int loadedCount() const { return loadedCount_; }

    // True when the listing was applied; false when the directory is missing, is not a
    // directory, failed to list, was left, or a newer navigation overtook this one. A
    // refresh of the panel's own local folder that finds it gone goes to the nearest
    // folder above it instead (directoryMissing tells).
    Task<bool> navigateToAsync(QString path, std::optional<QString> nameToSelect = std::nullopt,
                               std::optional<int> preferredRow = std::nullopt,
                               std::optional<bool> refresh = std::nullopt);
    // Lists the folder shown again; before the panel has shown any folder (its start
    // folder still loading), the folder being opened, not the home directory the panel
    // was made with.
    Task<bool> refreshAsync(std::optional<QString> nameToSelect = std::nullopt,
                            std::optional<int> preferredRow = std::nullopt);
    Task<bool> refreshKeepingCursorAsync();
    // The refresh the user asks for (Ctrl+R, the menu, a settings change): as
    // refreshKeepingCursorAsync, and the marks stay on the entries that are still there.
    Task<bool> refreshKeepingMarksAsync();
    // A silent re-listing that changes the panel only when the entries changed.
    Task<bool> refreshIfChangedCoreAsync(bool includeNonLocal, FileSystemPtr listWith = nullptr,
                                         CancellationToken token = {});
    // Switches and opens path there; on failure goes back to where the panel was.
    Task<bool> setFileSystemAsync(FileSystemPtr fileSystem, QString path,
                                  std::optional<QString> nameToSelect = std::nullopt);
    void switchFileSystem(FileSystemPtr fileSystem);
    Task<void> navigateToParentAsync();
    Task<void> activateRowAsync(int row);
    Task<void> activateCursorAsync();
    Task<bool> submitPathAsync(QString text);
    bool shouldRefreshDirectory(std::optional<bool> refresh) const;
    std::optional<QList<FileEntry>> cachedDirectoryEntries(const QString& path) const;
    void clearListingCache();
    // The user stops waiting for the folder being opened (Escape): the panel stays on the
    // folder it shows and drops the load's result whenever it comes. False when nothing
    // was loading.
    bool leaveLoading();
    // The window's check that path is a folder of fileSystem before it takes the panel
    // there (a drive of the drive bar), waited for as the panel's own loads are: the
    // wait shows after 150 ms, Escape leaves it and any navigation overtakes it, on a
    // mount that never answers too. True or false as the check answered; none when the
    // wait was left or overtaken (a late answer is dropped).
    Task<std::optional<bool>> checkFolderAsync(FileSystemPtr fileSystem, QString path);
    // A check or listing of this panel's is still running on the pool (perhaps one the
    // user left, on a mount that does not answer).
    bool hasPendingReads() const { return !reads_.isEmpty(); }
    bool applyListing(const QString& path, QList<FileEntry> entries,
                      const std::optional<QString>& nameToSelect, std::optional<int> preferredRow);
    bool applyListing(const QString& path, PanelListing::Prepared prepared,
                      const std::optional<QString>& nameToSelect, std::optional<int> preferredRow);
    // Makes every pending result stale and cancels background work; idempotent.
    void dispose();

    // --- Rows, cursor and selection ------------------------------------------------

    // One object per row of the listing, made when first read (PanelRowList).
    const PanelRowList& rows() const { return rows_; }
    int cursorRow() const { return cursorRow_; }
    // The rows that carry the mark, in ascending order.
    QList<int> selectedRows() const;
    bool isRowSelected(int row) const;
    std::optional<int> selectionAnchor() const { return selectionAnchor_; }
    // Paths of marked entries that the name filter hides.
    QSet<QString> pendingSelection() const;
    const QString& filterText() const { return filterText_; }
    bool isFiltering() const { return !filterText_.isEmpty(); }
    bool filterHasMatches() const;
    int pageRows() const { return pageRows_; }
    void setPageRows(int value);
    int iconColumns() const { return iconColumns_; }
    void setIconColumns(int value);
    const std::optional<FileEntry>& renameEntry() const { return renameEntry_; }
    const QString& renameText() const { return renameText_; }
    int renameSelectionLength() const { return renameSelectionLength_; }
    int renameRow() const { return renameRow_; }
    bool isRenaming() const { return renameEntry_.has_value(); }
    const QString& dropHint() const { return dropHint_; }
    bool isDropHintVisible() const { return !dropHint_.isEmpty(); }
    bool isPanelDropTarget() const { return isPanelDropTarget_; }
    int dropTargetRow() const { return dropTargetRow_; }
    std::optional<FileEntry> entryUnderCursor() const;

    bool setCursor(int row, bool setAnchor = false);
    std::optional<int> navigationTargetRow(PanelNavigationKey key) const;
    bool moveCursor(PanelNavigationKey key);
    bool extendSelection(PanelNavigationKey key);
    bool extendSelectionTo(int row);
    bool toggleRowSelection(int row);
    bool toggleCurrentSelection(bool moveDown);
    bool invertSelection();
    bool selectAllEntries();
    void clearSelection();
    int selectEntriesByPaths(const QStringList& paths);
    bool selectEntryByName(const QString& name);
    bool selectPreferredRow(std::optional<int> preferredRow);
    std::optional<int> neighborEntryRow(int row, int step) const;
    void setRowSelected(int row, bool selected);
    void clearSelectedRows();
    QList<FileEntry> selectedEntries() const;
    int rowOf(const QString& path) const;
    void rebuildRows(bool keep);
    void publishRows();

    bool appendToFilter(const QString& text);
    bool backspaceFilter();
    bool clearFilter();
    void setFilter(const QString& text);
    void resetFilter();
    // A listing of at least this many entries is filtered beside the UI thread: the rows
    // of the last text typed replace the shown ones in one step when the run ends.
    static constexpr qsizetype defaultBackgroundFilterEntries = 150000;
    void setBackgroundFilterEntries(qsizetype count) { backgroundFilterEntries_ = count; }
    // True while a filter run for the text typed last has not shown its rows yet.
    bool isFilterRunning() const { return filterCancellation_ != nullptr; }
    void restoreSelection(const QSet<QString>& paths);

    bool startInlineRename();
    void finishInlineRename(bool commit, std::optional<QString> text = std::nullopt);
    static int renameCursorPosition(const FileEntry& entry);

    void setDropTarget(const PanelDropTarget& target, const QString& hint);
    bool requestPaste();

    // --- History and view state ----------------------------------------------------

    const QStringList& directoryHistory() const { return directoryHistory_; }
    int directoryHistoryLimit() const { return directoryHistoryLimit_; }
    void setDirectoryHistoryLimit(int value);
    const QStringList& pathHistory() const { return pathHistory_; }
    bool rememberDirectorySelectionOnParent() const { return rememberDirectorySelectionOnParent_; }
    void setRememberDirectorySelectionOnParent(bool value) { rememberDirectorySelectionOnParent_ = value; }
    PanelColumn sortColumn() const { return sortColumn_; }
    bool sortDescending() const { return sortDescending_; }
    const QList<int>& columnWidths() const { return columnWidths_; }
    PanelViewMode viewMode() const { return viewMode_; }
    void setViewMode(PanelViewMode value);
    PanelIconSize iconSize() const { return iconSize_; }
    void setIconSize(PanelIconSize value);
    bool isIconsView() const { return viewMode_ == PanelViewMode::Icons && content_ == PanelContent::Files; }
    // A copy of the last view-state table applied, keys the panel does not use included.
    const TomlTablePtr& viewState() const { return viewState_; }

    void recordDirectoryVisit(const QString& path);
    // Keeps the newest directoryHistoryLimit entries of one file system, or of each.
    void trimDirectoryHistory(const IFileSystem* fileSystem);
    void forgetOldestFileSystems();
    void rebuildDirectoryHistoryDisplay();
    Task<bool> openDirectoryHistoryAsync(int index);
    void restoreDirectoryHistory(const QStringList& paths);
    // Only the local file systems' paths: remote history never survives a restart.
    QStringList exportDirectoryHistory() const;
    void addToPathHistory(const QString& text);

    void applySort(PanelColumn column, bool descending, bool announce);
    void sortByHeader(PanelColumn column);
    // A header click on the saved-items list; the sort is part of the view state.
    void sortItemsByHeader(int column);
    void setColumnWidth(int index, int width, bool announce);
    // Widths the panel view measured for its font and width; taken only while the user
    // has not chosen widths (by dragging a column edge or in the stored view state).
    void fitColumnWidths(const QList<int>& widths);
    bool columnWidthsChosen() const { return columnWidthsChosen_; }
    void applyViewState(const TomlTablePtr& table);
    TomlTablePtr exportViewState() const;
    static bool viewStateHasSort(const TomlTablePtr& table);
    static std::optional<qint64> sortColumnOf(const TomlTablePtr& table);

    // --- Summary, disk space and status texts ---------------------------------------

    PanelContent content() const { return content_; }
    // The list shown in place of files (saved connections or terminals).
    PanelItemsViewModel* items() const { return items_; }
    void setContent(PanelContent value);
    bool isFilesContent() const { return content_ == PanelContent::Files; }
    bool isDisconnectVisible() const { return isRemote_ && content_ == PanelContent::Files; }
    QString contentTitle() const;

    SizeUnit sizeDisplayUnit() const { return listing_.sizeUnit(); }
    void setSizeDisplayUnit(SizeUnit value);
    SizeUnit summarySizeUnit() const { return listing_.summarySizeUnit(); }
    void setSummarySizeUnit(SizeUnit value);
    bool summaryRecursiveLocal() const { return summaryRecursiveLocal_; }
    void setSummaryRecursiveLocal(bool value);
    bool summaryRecursiveNetwork() const { return summaryRecursiveNetwork_; }
    void setSummaryRecursiveNetwork(bool value);
    bool summaryRecursiveRemote() const { return summaryRecursiveRemote_; }
    void setSummaryRecursiveRemote(bool value);
    // Tells network mounts from local disks; the process-wide mount table by default.
    void setIsNetworkPath(std::function<bool(const QString&)> isNetworkPath);

    const std::shared_ptr<IDiskSpaceSource>& diskSpaceSource() const { return diskSpaceSource_; }
    void setDiskSpaceSource(std::shared_ptr<IDiskSpaceSource> source);
    const std::optional<DiskSpaceInfo>& diskSpace() const { return diskSpace_; }
    bool isDiskSpaceVisible() const { return diskSpace_.has_value() && content_ == PanelContent::Files; }
    QString diskSpaceText() const;
    QString diskSpaceToolTip() const;
    int diskUsedPercent() const { return diskSpace_ ? diskSpace_->usedPercent() : 0; }
    bool isDiskNearlyFull() const { return diskSpace_ && diskSpace_->usedPercent() >= 90; }

    const QList<DirectoryMark>& directoryMarks() const { return directoryMarks_; }
    void setDirectoryMarks(const QList<DirectoryMark>& value);
    bool bdSpareAreas() const { return bdSpareAreas_; }
    void setBdSpareAreas(bool value) { bdSpareAreas_ = value; }
    const std::optional<DiscTemplateUsage>& templateUsage() const { return templateUsage_; }
    bool isDiscTemplateVisible() const {
        return templateUsage_.has_value() && content_ == PanelContent::Files;
    }
    QString discTemplateText() const;
    QString discTemplateToolTip() const;
    int discTemplatePercent() const;
    bool isDiscTemplateOverflow() const { return templateUsage_ && templateUsage_->isOverflow(); }

    const QString& infoText() const { return infoText_; }
    const QString& disconnectShortcutText() const { return disconnectShortcutText_; }
    void setDisconnectShortcutText(const QString& value);
    const QString& disconnectToolTip() const { return disconnectToolTip_; }

    void refreshSummary();
    bool mayScanRecursively() const;
    void refreshDiskSpace();
    void refreshDiscTemplate();
    void updateInfo();
    void refreshSizeTexts();
    void retranslate();

Q_SIGNALS:
    void pathChanged();
    void displayPathChanged();
    void isRemoteChanged();
    void isActiveChanged();
    void showHiddenFilesChanged();
    void isLoadingChanged();
    void loadedCountChanged();
    void rowsChanged();
    void cursorRowChanged();
    void filterTextChanged();
    void filterHasMatchesChanged();
    void pageRowsChanged();
    void iconColumnsChanged();
    void renameTextChanged();
    void renameSelectionLengthChanged();
    void renameRowChanged();
    void isRenamingChanged();
    void dropHintChanged();
    void isPanelDropTargetChanged();
    void dropTargetRowChanged();
    void directoryHistoryChanged();
    void directoryHistoryLimitChanged();
    void pathHistoryChanged();
    void sortChanged();
    void columnWidthsChanged();
    void viewModeChanged();
    void iconSizeChanged();
    void isIconsViewChanged();
    void contentChanged();
    void isDisconnectVisibleChanged();
    void contentTitleChanged();
    void summaryChanged();
    void diskSpaceChanged();
    void diskSpaceTextChanged();
    void templateUsageChanged();
    void discTemplateTextChanged();
    void infoTextChanged();
    void disconnectShortcutTextChanged();
    void disconnectToolTipChanged();

    // A listing has been applied (not raised by a silent refresh).
    void directoryChanged(const QString& path);
    void fileSystemChanged();
    // Listing the directory of the current, uncancelled load failed.
    void directoryLoadFailed(const qb::FileSystemException& error);
    // The user left the load in progress (leaveLoading).
    void loadingLeft();
    // A local folder the user opened, or the one the panel showed, no longer exists (or
    // is no folder any more); the window says so on the status line.
    void directoryMissing(const QString& path);
    // A local path typed in the path box names a file, not a folder; the window says so.
    void notAFolder(const QString& path);
    // A directory was shown empty, or with what could be listed, because it may not be
    // read; the text is the access error's own. The summary row shows it as well.
    void directoryAccessRefused(const QString& text);
    void fileOpenRequested(const qb::FileEntry& entry);
    // Going up from the root of a file system with a virtual parent (an archive).
    void archiveExitRequested();
    void scrollToRowRequested(int row);
    void renameEditorFocusRequested();
    void renameRequested(const qb::RenameRequest& request);
    void pasteRequested();
    // The layout the window saves changed through the user (sort, width, icon size).
    void viewConfigurationChanged();

private:
    struct HistoryEntry {
        FileSystemPtr fileSystem;
        QString path;
    };
    struct CacheKey {
        const IFileSystem* fileSystem;
        QString path;
        bool showHidden;
        bool operator==(const CacheKey&) const = default;
    };
    // Ends when woken: by the read it waits for, or by a newer load or Escape.
    struct FolderWait {
        FolderWait() { promise.start(); }
        QPromise<void> promise;
        bool woken = false;
        // Run when woken: a wait for work of its own cancels that work's token.
        std::function<void()> onWake;
        void wake() {
            if (!woken) {
                woken = true;
                promise.finish();
                if (onWake)
                    onWake();
            }
        }
    };
    friend size_t qHash(const CacheKey& key, size_t seed) noexcept;
    // What one read of a folder found. A local folder is checked first: gone or no
    // folder gives missing, with the nearest folder above it that exists (empty when
    // none does); a check that fails gives unchecked.
    struct FolderReadOutcome {
        // In the base order, sorted on the worker: a million entries are not sorted on the UI thread.
        PanelListing::Prepared prepared;
        QString accessError;
        bool missing = false;
        // Missing because something other than a folder (a file) is there.
        bool notFolder = false;
        bool unchecked = false;
        QString nearestFolder;
        // The folder's device and inode, for a local folder that was listed.
        std::optional<FileIdentity> identity;
        std::exception_ptr error;
        // The entries hold names and kinds only; fillDetailsAsync brings the rest.
        bool detailsPending = false;
    };
    // One blocking read of a folder on the pool; the navigations and refreshes of that
    // folder wait for it. Its outcome is read on the UI thread once finished is set.
    struct FolderRead {
        CacheKey key;
        std::shared_ptr<CancellationSource> source;
        FolderReadOutcome outcome;
        bool finished = false;
        // The entries went to the load that showed them.
        bool taken = false;
        QList<std::shared_ptr<FolderWait>> waits;
    };
    // What a rebuild over new entries keeps: taken before the listing changes, since
    // the marks and the cursor refer to the entries it held.
    struct SelectionSnapshot {
        bool cursorOnFirstRow = false;
        std::optional<QString> cursorPath;
        QStringList markedPaths;
        QStringList pendingPaths;
    };
    struct LoadResult {
        bool applied = false;
        // The local folder asked for is gone or is no folder (not the panel's own folder:
        // that one is left for the nearest folder above).
        bool missing = false;
        // It is there, but it is a file (or another entry that is no folder).
        bool notFolder = false;
    };

    // With keepFrom (the cursor and marks when a refresh began), a listing of the folder
    // shown keeps the cursor where it stands when the listing lands, and the marks too
    // when the user changed them meanwhile: keys pressed during a long refresh are not
    // undone by it.
    Task<LoadResult> loadDirectoryAsync(QString path, std::optional<QString> nameToSelect,
                                        std::optional<int> preferredRow, std::optional<bool> refresh,
                                        std::shared_ptr<const SelectionSnapshot> keepFrom = nullptr);
    // The pending read of the folder, else a new one; linked cancels it as well.
    // With namesFirst a new read lists names and kinds first where the file system
    // can (IFileSystem::listNames).
    std::shared_ptr<FolderRead> readFolder(const FileSystemPtr& fileSystem, const QString& path,
                                           bool showHidden, bool local, bool namesFirst,
                                           const CancellationToken& linked);
    Task<void> runReadAsync(std::shared_ptr<FolderRead> read, FileSystemPtr fileSystem, QString path,
                            bool showHidden, bool local, bool namesFirst);
    // The read itself, on a pool thread.
    static FolderReadOutcome readFolderNow(const FileSystemPtr& fileSystem, const QString& path,
                                           bool showHidden, bool local, bool namesFirst,
                                           const ProgressSink<qint64>& counted,
                                           const CancellationToken& token);
    // Brings sizes, times and permissions to a listing shown with names only: the rows
    // about the cursor first, then the rest in a few parts described side by side on the
    // pool, each shown as it comes. Ends early when another listing replaces this one.
    Task<void> fillDetailsAsync(bool cache);
    void stopDetailsFill();
    void finishRead(const std::shared_ptr<FolderRead>& read);
    // A wait for the read that ends when the read does, or earlier when the waiter's
    // load is overtaken or left.
    std::shared_ptr<FolderWait> waitFor(const std::shared_ptr<FolderRead>& read);
    void wakeWaits();
    Task<bool> leaveVanishedFolderAsync(QString vanished, QString nearest);

    bool isLocalFileSystem() const;
    bool hasParentRow() const { return listing_.hasParent(); }
    int rowCount() const { return int(rows_.size()); }
    void setPathAndDisplay(const QString& path);
    void setLoading(bool value);
    void setLoadedCount(int value);
    void setCursorRowValue(int row);
    void setRenameState(std::optional<FileEntry> entry, const QString& text, int selectionLength, int row);
    void setIsRemoteValue(bool value);
    void storeInCache(const IFileSystem* fileSystem, const QString& path, bool showHidden,
                      const QList<FileEntry>& entries, const std::optional<FileIdentity>& identity);
    SelectionSnapshot captureSelection() const;
    void rebuildRowsKeeping(bool keep, const SelectionSnapshot* before);
    // Marks kept by entry id; a listing with new entries starts them afresh.
    void resetMarks();
    bool isEntryMarked(qsizetype id) const {
        return id >= 0 && size_t(id) < marks_.size() && marks_[size_t(id)];
    }
    void setEntryMarked(qsizetype id, bool marked);
    void unmarkHiddenEntries();
    void syncMadeRows();
    friend class PanelRowList;
    PanelRowViewModel* makeRow(qsizetype index) const;
    QStringList historyPathsOf(const IFileSystem* fileSystem) const;
    QString displayPathOf(const QString& path) const;
    void recomputeDisconnectToolTip();
    void setInfoText(const QString& text);
    void setDiskSpace(std::optional<DiskSpaceInfo> value);
    void setTemplateUsage(std::optional<DiscTemplateUsage> value);

    void showFilteredRows();
    void stopFilterRun();
    Task<void> filterAsync(QString text, quint32 generation, std::shared_ptr<CancellationSource> source);
    Task<void> scanSummaryAsync(FileSystemPtr fileSystem, QString path, bool showHidden,
                                DirectorySummary fallback, quint32 generation,
                                std::shared_ptr<CancellationSource> source);
    Task<void> queryDiskSpaceAsync(std::shared_ptr<IDiskSpaceSource> source, QString path,
                                   quint32 generation);
    Task<void> scanDiscTemplateAsync(FileSystemPtr fileSystem, QString directory, DiscTemplate discTemplate,
                                     qint64 spareBytes, bool reportProgress, quint32 generation,
                                     std::shared_ptr<CancellationSource> source);

    PanelSide side_;
    std::function<void()> activate_;
    std::shared_ptr<IDelayScheduler> scheduler_;
    QString homePath_;
    FileSystemPtr fileSystem_;
    QString path_;
    QString displayPath_;
    bool isRemote_ = false;
    PanelContent content_ = PanelContent::Files;
    PanelItemsViewModel* items_ = nullptr;
    bool isActive_ = false;
    PanelListing listing_;
    // The access error of the listing navigateToAsync is about to apply.
    QString nextAccessError_;
    QHash<CacheKey, QList<FileEntry>> listingCache_;
    // The identities of the cached local folders, as listed.
    QHash<CacheKey, FileIdentity> cachedIdentities_;
    std::optional<FileIdentity> listedIdentity_;
    bool showHiddenFiles_ = false;
    bool refreshLocalOnDirectoryEnter_ = true;
    bool refreshRemoteOnDirectoryEnter_ = true;
    quint32 navigationGeneration_ = 0;
    // Until the first listing is shown: the folder the latest navigation opens, which a
    // refresh lists (path_ is still the home directory then).
    bool hasListed_ = false;
    QString firstPlace_;
    QString refreshTarget() const { return hasListed_ || firstPlace_.isEmpty() ? path_ : firstPlace_; }
    // The reads still running, by folder; the one the current load waits for; the waits
    // not yet woken.
    QHash<CacheKey, std::shared_ptr<FolderRead>> reads_;
    std::shared_ptr<FolderRead> currentRead_;
    std::shared_ptr<FolderWait> currentWait_;
    std::shared_ptr<CancellationSource> detailsCancellation_;
    QList<std::shared_ptr<FolderWait>> waits_;
    bool isLoading_ = false;
    int loadedCount_ = 0;

    PanelRowList rows_;
    int cursorRow_ = -1;
    // The entry the cursor is on (its id in the listing), -1 on row 0 or without one.
    qsizetype cursorId_ = -1;
    // The marks, by entry id of listing generation marksGeneration_. A marked entry
    // that the filter hides is part of the pending selection; pendingPaths_ holds
    // pending paths that belong to no entry of the listing.
    std::vector<char> marks_;
    quint64 marksGeneration_ = 0;
    bool summaryMarked_ = false;
    QSet<QString> pendingPaths_;
    // The marks a user's refresh keeps, for the listing of that place to put back.
    struct KeptMarks {
        FileSystemPtr fileSystem;
        QString path;
        QSet<QString> paths;
    };
    std::optional<KeptMarks> keptMarks_;
    std::optional<int> selectionAnchor_;
    QString filterText_;
    qsizetype backgroundFilterEntries_ = defaultBackgroundFilterEntries;
    // Each keystroke's filter run supersedes the one before.
    quint32 filterGeneration_ = 0;
    std::shared_ptr<CancellationSource> filterCancellation_;
    int pageRows_ = 10;
    int iconColumns_ = 1;
    std::optional<FileEntry> renameEntry_;
    QString renameText_;
    int renameSelectionLength_ = 0;
    int renameRow_ = -1;
    QString dropHint_;
    bool isPanelDropTarget_ = false;
    int dropTargetRow_ = -1;

    QList<HistoryEntry> history_;
    QStringList directoryHistory_;
    int directoryHistoryLimit_ = 20;
    QStringList pathHistory_;
    bool rememberDirectorySelectionOnParent_ = true;
    PanelColumn sortColumn_ = PanelColumn::Name;
    bool sortDescending_ = false;
    QList<int> columnWidths_;
    bool columnWidthsChosen_ = false;
    PanelViewMode viewMode_ = PanelViewMode::List;
    PanelIconSize iconSize_ = PanelIconSize::Medium;
    TomlTablePtr viewState_;

    bool summaryRecursiveLocal_ = false;
    bool summaryRecursiveNetwork_ = false;
    bool summaryRecursiveRemote_ = false;
    std::function<bool(const QString&)> isNetworkPath_;
    quint32 summaryGeneration_ = 0;
    std::shared_ptr<CancellationSource> summaryCancellation_;
    std::shared_ptr<IDiskSpaceSource> diskSpaceSource_;
    std::optional<DiskSpaceInfo> diskSpace_;
    quint32 diskSpaceGeneration_ = 0;
    std::optional<QString> diskSpacePathInQuery_;
    bool diskSpaceQueryRunning_ = false;
    QList<DirectoryMark> directoryMarks_;
    bool bdSpareAreas_ = false;
    std::optional<DiscTemplateUsage> templateUsage_;
    quint32 discGeneration_ = 0;
    std::shared_ptr<CancellationSource> discCancellation_;
    QString infoText_;
    QString disconnectShortcutText_;
    QString disconnectToolTip_;
};

} // namespace qb
