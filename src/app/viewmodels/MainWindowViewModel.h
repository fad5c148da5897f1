#pragma once

#include "app/controllers/ITransferWindow.h"
#include "app/viewmodels/ContextMenuItem.h"
#include "app/viewmodels/DropDecision.h"
#include "app/viewmodels/MessageRequest.h"
#include "app/viewmodels/StandardDirectories.h"
#include "core/configuration/Settings.h"
#include "core/filesystems/FileEntry.h"
#include "core/filesystems/IFileSystem.h"
#include "core/shortcuts/ShortcutMap.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace qb {

class Command;
class CommandBarItem;
class DriveBarViewModel;
class EntryStatsViewModel;
class FilePanelViewModel;
class IDelayHandle;
class IDelayScheduler;
class IDriveSource;
class INetworkMounter;
class NetworkMountMemory;
class PanelDragSource;
class IAppUpdates;
class IFileOperationDialogs;
class ILanService;
class ITransferDialogs;
class FileOperationsController;
class MountTable;
class PlatformActions;
class SettingsStore;
class TransferController;
struct ShortcutAction;

// One command of the shortcut table as the window binds it to a key.
struct ShortcutBinding {
    QString actionId;
    ShortcutGesture gesture;
    Command* command = nullptr;
    QVariant parameter;
    bool panelScope = false;
};

// What the entry context menu asks of the media and volume tools: whether the entry
// (or the panel's selection) is video, or allows audio extraction, and the volume
// entries of a local directory. Unset, each answers no or none.
struct EntryMenuScopes {
    std::function<bool(FilePanelViewModel*, const FileEntry&)> isVideoScope;
    std::function<bool(FilePanelViewModel*, const FileEntry&)> isAudioExtractionScope;
    std::function<QCoro::Task<QList<ContextMenuItem>>(QString path)> volumeMenuItems;
};

// The root view model of one main window: its copy of the settings, the two panels and
// which is active, the drive bar, the function-key row, the status text shown in the
// title, the appearance values, the commands, and the saving of the window's state.
// The window binds to it and shows what it asks for through its signals.
//
// The status text is cleared by a delay-scheduler timer; a generation counter makes a
// late clearing of an older text harmless. Saves are debounced by 0.25 s and go
// through the settings store, which merges only the window's sections into the file.
// UI thread only; work finishing after dispose() changes nothing.
class MainWindowViewModel final : public QObject, public ITransferWindow {
    Q_OBJECT
    Q_PROPERTY(QString title READ title NOTIFY titleChanged)
    Q_PROPERTY(QString statusText READ statusText NOTIFY statusTextChanged)
    Q_PROPERTY(QString language READ language NOTIFY languageChanged)
    Q_PROPERTY(bool showHiddenFiles READ showHiddenFiles WRITE setShowHiddenFiles NOTIFY showHiddenFilesChanged)
    Q_PROPERTY(QString theme READ theme NOTIFY themeChanged)
    Q_PROPERTY(QString fontFamily READ fontFamily NOTIFY fontFamilyChanged)
    Q_PROPERTY(double fontSize READ fontSize NOTIFY fontSizeChanged)
    Q_PROPERTY(double rowSpacing READ rowSpacing NOTIFY rowSpacingChanged)
    Q_PROPERTY(QString windowListTitle READ windowListTitle NOTIFY windowListTitleChanged)
    Q_PROPERTY(bool canDisconnect READ canDisconnect NOTIFY canDisconnectChanged)

public:
    static constexpr std::chrono::milliseconds saveDebounce{250};
    // Key number and caption key of the ten function-key buttons.
    static const QList<std::pair<int, QString>>& functionKeyTable();

    // settings, scheduler and fileSystem are required (ArgumentNullException naming
    // "settings", "scheduler", "fileSystem"); without a store nothing is ever saved.
    MainWindowViewModel(Settings settings, SettingsStore* store, std::shared_ptr<IDelayScheduler> scheduler,
                        FileSystemPtr fileSystem, std::optional<QString> homeDirectory = std::nullopt,
                        std::optional<StandardDirectories> standardDirectories = std::nullopt,
                        std::shared_ptr<IDriveSource> driveSource = nullptr, QObject* parent = nullptr);
    ~MainWindowViewModel() override;

    // --- State ----------------------------------------------------------------------
    const Settings& settings() const { return settings_; }
    SettingsStore* store() const { return store_; }
    const FileSystemPtr& localFileSystem() const { return fileSystem_; }
    const QString& homeDirectory() const { return homeDirectory_; }
    const StandardDirectories& standardDirectories() const { return standardDirectories_; }
    FilePanelViewModel* leftPanel() const override { return leftPanel_; }
    FilePanelViewModel* rightPanel() const override { return rightPanel_; }
    FilePanelViewModel* activePanel() const override { return activePanel_; }
    FilePanelViewModel* inactivePanel() const override;
    DriveBarViewModel* driveBar() const { return driveBar_; }
    const QList<CommandBarItem*>& commandBar() const { return commandBar_; }
    const ShortcutMap& shortcutMap() const { return shortcutMap_; }
    QCoro::Task<void>& lastOperation() { return lastOperation_; }
    // Awaits a task and drops its result, so it can be kept as the last operation.
    static QCoro::Task<void> discard(QCoro::Task<bool> task);

    const QString& title() const { return title_; }
    const QString& statusText() const { return statusText_; }
    const QString& language() const { return language_; }
    bool isPolish() const { return language_ == QLatin1String("pl"); }
    bool isEnglish() const { return language_ == QLatin1String("en"); }
    bool isSpanish() const { return language_ == QLatin1String("es"); }
    bool isGerman() const { return language_ == QLatin1String("de"); }
    bool isFrench() const { return language_ == QLatin1String("fr"); }
    bool showHiddenFiles() const { return showHiddenFiles_; }
    void setShowHiddenFiles(bool value);
    const QString& theme() const { return theme_; }
    const QString& fontFamily() const { return fontFamily_; }
    double fontSize() const { return fontSize_; }
    double rowSpacing() const { return rowSpacing_; }
    bool canDisconnect() const { return canDisconnect_; }
    bool isActivePanelFiles() const;
    bool isActivePanelConnections() const;
    bool isActivePanelTerminals() const;
    bool canTransferBetweenPanels() const;
    QString windowListTitle() const;

    // Window geometry from the window section; a position counts when x and y are >= 0.
    int windowWidth() const { return windowWidth_; }
    int windowHeight() const { return windowHeight_; }
    int windowX() const { return windowX_; }
    int windowY() const { return windowY_; }
    bool hasWindowPosition() const { return windowX_ >= 0 && windowY_ >= 0; }
    void setWindowGeometry(int width, int height, int x, int y);
    const QList<int>& splitterSizes() const { return splitterSizes_; }
    // An empty list is ignored; equal sizes schedule nothing. A null list cannot occur.
    void updateSplitterSizes(const QList<int>& sizes);

    // --- Panels and status ------------------------------------------------------------
    // A panel of another window is an ArgumentException naming "panel".
    void setActive(FilePanelViewModel* panel);
    void switchPanel();
    void requestPanelFocus(FilePanelViewModel* panel);
    // seconds > 0 clears the text after that time unless a newer text replaced it.
    void showStatus(const QString& text, double seconds = 0);
    void showStatus(const QString& text, int seconds) override;
    void clearStatus();
    void showMessage(const QString& title, const QString& text, MessageIcon icon = MessageIcon::None,
                     const std::optional<QString>& link = std::nullopt);
    void requestClose();

    QCoro::Task<void> restoreStartupPathsAsync();
    QCoro::Task<QString> restoreStartupPanelPathAsync(FilePanelViewModel* panel, QString savedPath);
    QCoro::Task<QString> resolveStartupLocalPathAsync(QString savedPath);
    void applySavedLayout();

    static QString placeName(const QString& path);
    static QString windowListPlace(const FilePanelViewModel* panel);

    // --- Saving and settings ------------------------------------------------------------
    void scheduleSave();
    // Writes the general, window, panels and dialogs sections now.
    void saveRuntimeConfig();
    void changeLanguage(const QString& code);
    bool isSaveSuppressed() const { return suppressSaving_; }

    // --- Commands and function keys --------------------------------------------------------
    Command* functionKeyCommand();
    Command* switchPanelFromKeyCommand();
    Command* changeLanguageToCommand();
    Command* refreshCommand();
    Command* exitCommand();
    Command* toggleShowHiddenCommand();
    Command* showFilesInPanelCommand();
    Command* swapPanelsCommand();
    Command* goHomeCommand();
    Command* goDownloadsCommand();
    Command* goDesktopCommand();
    Command* goToRootCommand();
    Command* syncPanelsCommand();
    Command* openDriveCommand();
    Command* aboutCommand();
    Command* systemInfoFromMenuCommand();
    Command* checkUpdatesFromMenuCommand();
    Command* copyFromMenuCommand();
    Command* moveFromMenuCommand();
    Command* newFolderFromMenuCommand();
    Command* deleteFromMenuCommand();
    Command* newTextFileFromMenuCommand();
    Command* pasteFromClipboardFromMenuCommand();
    Command* settingsFromMenuCommand();
    Command* keyboardShortcutsFromMenuCommand();
    Command* searchFromMenuCommand();
    Command* searchChangesFromMenuCommand();
    Command* compareDirectoriesFromMenuCommand();
    Command* compressFromMenuCommand();
    Command* burnDiscFromMenuCommand();
    Command* convertVideoFromMenuCommand();
    Command* addQbignoreFromMenuCommand();
    Command* manageTerminalsFromMenuCommand();
    Command* newConnectionFromMenuCommand();
    // Executable only while canDisconnect().
    Command* disconnectFromMenuCommand();
    Command* manageConnectionsFromMenuCommand();
    Command* connectSavedCommand();
    Command* showConnectionsInPanelCommand();
    Command* showTerminalsInPanelCommand();
    Command* compareDirectoriesFromKeyCommand();
    // In a panel that shows a list it makes a new list item instead of a file.
    Command* newTextFileFromKeyCommand();
    Command* searchChangesFromKeyCommand();
    Command* entryStatisticsFromKeyCommand();
    Command* inlineRenameFromKeyCommand();
    Command* addFavoriteFromTopBarCommand();
    // The command that runs an action, with its parameter, or nullptr.
    Command* commandFor(const ShortcutAction& action, QVariant* parameter);
    // Every action with a gesture and a command, in table order.
    QList<ShortcutBinding> shortcutBindings();
    void onFunctionKey(int number);
    void updateCommandBar();
    void updateCommandBarShortcuts();
    // Takes a copy of the editor's map, stores what differs from the defaults in the
    // "shortcuts" section, and tells the window to rebind its keys.
    void applyKeyboardShortcuts(const ShortcutMap& map);

    // --- Navigation and file-system switching (MainWindowViewModelNavigation.cpp) ------------
    // Puts a file system into a panel; the one that was there is disconnected after the
    // switch succeeded, the new one when it failed. Null arguments are refused
    // (ArgumentNullException naming "panel", "fileSystem").
    QCoro::Task<bool> replacePanelFileSystemAsync(FilePanelViewModel* panel, FileSystemPtr fileSystem,
                                                  QString path);
    // A second connection to a remote place; the window's local file system otherwise.
    QCoro::Task<FileSystemPtr> cloneFileSystemAsync(FileSystemPtr fileSystem);
    // The comparable form of a path: "." and ".." resolved, repeated separators merged,
    // never above a root.
    static QString normalizePath(const FileSystemPtr& fileSystem, const QString& path);
    static QString normalizePath(QChar separator, const QString& path);
    QCoro::Task<bool> localDirectoryExistsAsync(QString path);
    QCoro::Task<void> goToStandardLocalDirectoryAsync(QString targetPath);
    QCoro::Task<void> goToLocalDriveAsync(QString path);
    QCoro::Task<void> goToRootAsync();
    QCoro::Task<void> refreshPanelsAsync();
    QCoro::Task<void> syncActivePanelAsync();
    // A second request while one runs is ignored; a swap that fails half-way puts both
    // panels back.
    QCoro::Task<void> swapPanelsAsync();
    bool isSwapRunning() const { return swapRunning_; }
    QCoro::Task<void> renameEntryAsync(FilePanelViewModel* panel, FileEntry entry, QString newName);
    QCoro::Task<void> copyEntryLinkAsync();
    static QString linkOf(const FilePanelViewModel* panel, const FileEntry& entry);
    // How copied links reach the system clipboard; without one, links are not copied.
    void setClipboardWriter(std::function<QCoro::Task<void>(QString)> writer) {
        clipboardWriter_ = std::move(writer);
    }
    void attachNetworkMounts(std::shared_ptr<NetworkMountMemory> memory, std::shared_ptr<INetworkMounter> mounter);
    // The general "network_mount_timeout_seconds", read at every use.
    std::chrono::milliseconds networkMountTimeout() const;
    QCoro::Task<bool> tryReconnectNetworkPathAsync(QString path);

    // --- Favourites, directory marks and drives (MainWindowViewModelFavorites.cpp) -------------
    void showFavorites();
    void addFavoriteFromTopBar();
    QStringList savedConnectionNames() const;
    FavoriteLocation currentLocationFavorite() const;
    void addFavorite(const FavoriteLocation& favorite);
    void updateFavorites(const QList<FavoriteLocation>& favorites);
    QCoro::Task<void> openFavoriteLocationAsync(FilePanelViewModel* panel, FavoriteLocation favorite);
    // An empty mark removes the directory's mark.
    void setDirectoryMark(const DirectoryMark& mark);
    void updateDirectoryMarks(const std::function<void(QList<DirectoryMark>&)>& change);
    void pushDirectoryMarks();
    QCoro::Task<void> openDriveAsync(QString id);

    // --- Context menu -------------------------------------------------------------------
    // The entries for a right click on entry (or on the background when none). A null
    // panel is an ArgumentNullException naming "panel".
    QCoro::Task<QList<ContextMenuItem>> buildContextMenuAsync(FilePanelViewModel* panel,
                                                              std::optional<FileEntry> entry);
    void setEntryMenuScopes(EntryMenuScopes scopes);
    // The seam of operations whose subsystem is not built yet.
    void reportNotAvailable();
    void inlineRename();
    // Forwarding operations of subsystems still to come: each checks its precondition
    // (quietly refused, as every command is) and then reports "not available yet".
    QCoro::Task<void> viewAsync();
    QCoro::Task<void> editAsync();
    QCoro::Task<void> newTextFileAsync();
    QCoro::Task<void> compareDirectoriesAsync();
    QCoro::Task<void> burnDiscAsync();
    QCoro::Task<void> convertVideoAsync();
    QCoro::Task<void> extractAudioAsync();
    QCoro::Task<void> compressAsync();
    QCoro::Task<void> addQbignoreAsync();
    QCoro::Task<void> openSearchAsync();
    QCoro::Task<void> openSearchChangesAsync();
    QCoro::Task<void> manageTerminalsAsync();
    QCoro::Task<void> newConnectionAsync();
    QCoro::Task<void> manageConnectionsAsync();
    QCoro::Task<void> showDirectoryPropertiesAsync(FilePanelViewModel* panel, std::optional<FileEntry> entry);
    QCoro::Task<void> openArchiveEntryAsync(FilePanelViewModel* panel, FileEntry entry);

    // --- Entry statistics (MainWindowViewModelStatistics.cpp) ----------------------------------
    // The active panel's cursor entry, or its directory without one; only while the
    // active panel shows files.
    QCoro::Task<void> entryStatisticsAsync();
    // Measures the entry (the panel's directory when none is given) and hands the report
    // to the window through entryStatisticsRequested; a subdirectory activated there is
    // then opened in the panel. Quietly refused before attachTransfers; a null panel is
    // an ArgumentNullException naming "panel".
    QCoro::Task<void> showEntryStatisticsAsync(FilePanelViewModel* panel, std::optional<FileEntry> entry);

    // --- Settings application (MainWindowViewModelSettings.cpp) ---------------------------------
    // Applies what a settings dialog accepted (the general section, the panels' default
    // view modes, icon sizes and sorts, the sync choices), then saves the runtime state
    // and the sync section.
    QCoro::Task<void> applySettingsAsync(Settings accepted);
    // Without a store only the window's own copy changes.
    void updateSyncSection(const std::function<void(SyncSettings&)>& change);
    // "light" and "dark" (trimmed, any case); everything else is "system".
    static QString normalizeTheme(const QString& text);

    // --- Controllers and start-up services (MainWindowViewModelAttach.cpp) -------------------
    // The transfer seam comes first: every controller that shows messages goes through
    // it. Attaching again replaces both controllers. Null dialogs are argument errors
    // naming "dialogs"; no mount table means the shared one.
    TransferController* attachTransfers(ITransferDialogs* dialogs, IFileOperationDialogs* fileOperationDialogs,
                                        MountTable* mountTable = nullptr,
                                        std::shared_ptr<PlatformActions> platformActions = {});
    // Refused (InvalidOperationException) before attachTransfers.
    void attachUpdates(std::shared_ptr<IAppUpdates> updates);
    void attachLanSync(std::shared_ptr<ILanService> service);
    ITransferDialogs* transferDialogs() const { return transferDialogs_; }
    TransferController* transferController() const { return transferController_; }
    FileOperationsController* fileOperationsController() const { return fileOperationsController_; }
    IAppUpdates* updates() const { return updates_.get(); }
    ILanService* lanService() const { return lanService_.get(); }
    QCoro::Task<void> startLanSyncAsync();
    QCoro::Task<void> checkUpdatesOnStartupAsync(CancellationToken token);

    // Refused quietly (a completed task) unless the active panel shows files and the
    // controller is attached; copy and move also while a drop is being performed.
    QCoro::Task<void> copyAsync();
    QCoro::Task<void> moveAsync();
    QCoro::Task<void> newFolderAsync();
    QCoro::Task<void> deleteAsync();

    // ITransferWindow
    const GeneralSettings* generalSettings() const override { return &settings_.general; }
    void startRemoteTransferSession(const TransferRequest& request) override;
    void startRemoteDeleteSession(const FileSystemPtr& fileSystem, const QList<FileEntry>& entries) override;
    QCoro::Task<bool> pasteLocalPathsAsync(QStringList paths, FilePanelViewModel* panel) override;

    // --- Clipboard paste (MainWindowViewModelClipboard.cpp) ------------------------------
    // Refused quietly (a completed task) unless the active panel shows files, no drop is
    // being performed and the file-operations controller is attached.
    QCoro::Task<void> pasteFromClipboardAsync();
    // A panel's own paste key: that panel becomes active, then the clipboard paste runs.
    void onPanelPasteRequested(FilePanelViewModel* panel);

    // --- Drag and drop (MainWindowViewModelDrop.cpp) ---------------------------------------
    // Where entries placed in a target directory would land relative to themselves.
    enum class Placement { Ok = 0, SamePlace = 1, IntoItself = 2 };
    // The decision for one position of a drag over a panel; reads memory only, never a
    // file system. A null panel is an argument error naming "panel".
    DropDecision evaluateDrop(const PanelDragSource* source, FilePanelViewModel* panel, int row,
                              const DropKeys& keys) const;
    QCoro::Task<void> dropEntriesAsync(std::shared_ptr<PanelDragSource> source, FilePanelViewModel* panel,
                                       QString targetPath, int targetRow, DropOperation operation,
                                       bool yieldFirst);
    QCoro::Task<void> dropLocalPathsAsync(QStringList paths, FilePanelViewModel* panel, QString targetPath,
                                          int targetRow, DropOperation operation, bool yieldFirst);
    // The common body of dropped and pasted local paths; false only when no path was
    // left to transfer.
    QCoro::Task<bool> transferLocalPathsAsync(QStringList paths, FilePanelViewModel* panel,
                                              FileSystemPtr targetFileSystem, QString targetPath, int targetRow,
                                              DropOperation operation, bool askTarget, bool allowOperationChoice);
    bool dropInProgress() const { return dropInProgress_; }
    void setDropInProgress(bool value) { dropInProgress_ = value; }
    // The window answers whether it has an owned window open other than the search windows.
    void setOwnedWindowOpen(std::function<bool()> predicate) { ownedWindowOpen_ = std::move(predicate); }
    bool isDropBusy() const;
    bool isPanelOfThisWindow(const FilePanelViewModel* panel) const;
    // None at the root of an archive's ".." row.
    std::optional<PanelDropTarget> targetAt(FilePanelViewModel* panel, int row) const;
    static QString dropHint(const PanelDragSource* source, const IFileSystem* targetFileSystem,
                            const QString& targetPath, DropOperation operation, const DropKeys& keys);
    static Placement checkPlacement(const FileSystemPtr& sourceFileSystem, const QList<FileEntry>& entries,
                                    const FileSystemPtr& targetFileSystem, const QString& targetPath);
    static bool isSameArchiveElsewhere(const FileSystemPtr& sourceFileSystem, const FileSystemPtr& targetFileSystem);
    static bool isInsideOtherEntry(const FileSystemPtr& fileSystem, const FileEntry& entry,
                                   const QList<FileEntry>& entries);
    static QStringList duplicateNames(const QList<FileEntry>& entries);
    QCoro::Task<QList<FileEntry>> statDroppedPathsAsync(QStringList paths) const;
    QCoro::Task<bool> dropTargetExistsAsync(FilePanelViewModel* panel, FileSystemPtr fileSystem, QString targetPath,
                                            int targetRow, DropOperation operation);
    bool canStartDropTransfer(FilePanelViewModel* panel, const FileSystemPtr& fileSystem);
    // A drag from this window ended outside the program: refresh now, after 1.5 s, and
    // whenever the pointer enters the window during the next 60 s.
    void refreshAfterDragOut();
    bool isDragOutRefreshOpen() const { return dragOutRefreshOpen_; }

    // --- Lifetime -------------------------------------------------------------------
    void onWindowClosing();
    void dispose();
    bool isDisposed() const { return disposed_; }

Q_SIGNALS:
    void titleChanged();
    void statusTextChanged();
    void languageChanged();
    void showHiddenFilesChanged();
    void themeChanged();
    void fontFamilyChanged();
    void fontSizeChanged();
    void rowSpacingChanged();
    void windowListTitleChanged();
    void canDisconnectChanged();
    void activePanelChanged();

    void messageRequested(const qb::MessageRequest& request);
    void closeRequested();
    void panelFocusRequested(int panelIndex);
    void keyboardShortcutsChanged();
    void favoritesRequested();
    void favoriteEditRequested(const qb::FavoriteLocation& location);
    void entryStatisticsRequested(std::shared_ptr<qb::EntryStatsViewModel> model);

private:
    void configurePanel(FilePanelViewModel* panel);
    // The values of the general section that belong to a panel, at start and on every
    // settings change.
    QCoro::Task<void> transferBetweenPanelsAsync(bool move);
    static void applyGeneralToPanel(FilePanelViewModel* panel, const GeneralSettings& general, bool unitBaseChanged);
    void setStatusText(const QString& text);
    void onLocChanged(const QString& propertyName);
    void writeRuntimeState();
    Command* lazyCommand(Command*& slot, std::function<void(const QVariant&)> action);
    Command* namedCommand(const char* name, std::function<void(const QVariant&)> action,
                          std::function<bool()> canExecute = {});
    void keep(QCoro::Task<void>&& task);
    QCoro::Task<void> goToLocalPlaceAsync(QString path, bool drive);
    QCoro::Task<void> swapPanelsOnceAsync();
    bool isShownByAPanel(const FileSystemPtr& fileSystem) const;
    void subscribeNavigation(FilePanelViewModel* panel);
    void onPanelDirectoryChanged(const QString& path);

    Settings settings_;
    SettingsStore* store_;
    std::shared_ptr<IDelayScheduler> scheduler_;
    FileSystemPtr fileSystem_;
    QString homeDirectory_;
    StandardDirectories standardDirectories_;
    DriveBarViewModel* driveBar_ = nullptr;
    FilePanelViewModel* leftPanel_ = nullptr;
    FilePanelViewModel* rightPanel_ = nullptr;
    FilePanelViewModel* activePanel_ = nullptr;
    QList<CommandBarItem*> commandBar_;
    ShortcutMap shortcutMap_;
    QCoro::Task<void> lastOperation_;

    std::shared_ptr<IDelayHandle> statusClearing_;
    std::shared_ptr<IDelayHandle> pendingSave_;
    quint32 statusGeneration_ = 0;

    QString title_;
    QString statusText_;
    QString language_;
    bool showHiddenFiles_ = false;
    QString theme_;
    QString fontFamily_;
    double fontSize_ = 0;
    double rowSpacing_ = 0;
    bool canDisconnect_ = false;
    int windowWidth_ = 1200;
    int windowHeight_ = 800;
    int windowX_ = -1;
    int windowY_ = -1;
    QList<int> splitterSizes_{500, 500};

    bool suppressSaving_ = false;
    bool disposed_ = false;
    bool swapRunning_ = false;
    std::function<QCoro::Task<void>(QString)> clipboardWriter_;
    std::shared_ptr<NetworkMountMemory> networkMountMemory_;
    std::shared_ptr<INetworkMounter> networkMounter_;

    ITransferDialogs* transferDialogs_ = nullptr;
    TransferController* transferController_ = nullptr;
    FileOperationsController* fileOperationsController_ = nullptr;
    std::shared_ptr<IAppUpdates> updates_;
    std::shared_ptr<ILanService> lanService_;

    bool dropInProgress_ = false;
    std::function<bool()> ownedWindowOpen_;
    std::shared_ptr<IDelayHandle> dragOutRefresh_;
    std::shared_ptr<IDelayHandle> dragOutWindowEnd_;
    bool dragOutRefreshOpen_ = false;

    Command* functionKeyCommand_ = nullptr;
    Command* switchPanelFromKeyCommand_ = nullptr;
    Command* changeLanguageToCommand_ = nullptr;
    Command* refreshCommand_ = nullptr;
    Command* exitCommand_ = nullptr;
    Command* toggleShowHiddenCommand_ = nullptr;
    Command* showFilesInPanelCommand_ = nullptr;
    Command* swapPanelsCommand_ = nullptr;
    Command* goHomeCommand_ = nullptr;
    Command* goDownloadsCommand_ = nullptr;
    Command* goDesktopCommand_ = nullptr;
    Command* goToRootCommand_ = nullptr;
    Command* syncPanelsCommand_ = nullptr;
    Command* openDriveCommand_ = nullptr;
    QHash<QString, Command*> namedCommands_;
    EntryMenuScopes entryMenuScopes_;
};

} // namespace qb
