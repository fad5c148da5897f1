#pragma once

#include "app/controllers/FunctionControllers.h"
#include "app/controllers/IFunctionWindow.h"
#include "app/controllers/IConnectionWindow.h"
#include "app/controllers/IHelpWindow.h"
#include "app/controllers/IPreviewWindow.h"
#include "app/controllers/ISearchWindow.h"
#include "app/controllers/ISettingsWindow.h"
#include "app/controllers/IStatusLine.h"
#include "app/controllers/ITerminalWindow.h"
#include "app/controllers/ITransferWindow.h"
#include "app/viewmodels/ContextMenuItem.h"
#include "app/viewmodels/DropPolicy.h"
#include "app/viewmodels/EntryMenuScopes.h"
#include "app/viewmodels/MessageRequest.h"
#include "app/viewmodels/PanelItem.h"
#include "app/viewmodels/ShortcutBinding.h"
#include "app/viewmodels/StandardDirectories.h"
#include "app/viewmodels/WindowConfiguration.h"
#include "core/archives/ArchiveTypes.h"
#include "core/configuration/Settings.h"
#include "core/filesystems/FileEntry.h"
#include "core/filesystems/IFileSystem.h"
#include "core/panels/PanelContent.h"
#include "core/shortcuts/ShortcutMap.h"
#include "core/volumes/VolumeFormatInfo.h"
#include "core/volumes/VolumeTarget.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include "app/viewmodels/Task.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace qb {

class CommandBarItem;
class CommandRegistry;
class ConnectionPasswords;
class DriveBarViewModel;
class EntryContextMenuBuilder;
class FavoritePlaces;
class FileOperationsController;
class FilePanelViewModel;
class FlowControllers;
class IDelayScheduler;
class IDriveSource;
class ILanService;
class ISettingsDialogs;
class NetworkShares;
class OperationHost;
class PanelArchives;
class PanelNavigation;
class PanelSavedItems;
class RemotePanels;
class SearchChangesColumnsViewModel;
class SearchChangesReviewColumnsViewModel;
class SettingsFlow;
class SettingsStore;
class StartupRestore;
class TransferController;
class VolumeMenuFlow;
class WindowDragDrop;
class WindowPreferences;

// The root view model of one main window: the observable state the window binds to,
// the commands, and the signals through which it asks the window to show something.
// A facade: each concern lives in a part it owns (MainWindowViewModelParts.h), and each
// member below names the part it hands over to. A new flow gets a class of its own and
// a one-line forward here. UI thread only; work finishing after dispose() changes nothing.
class MainWindowViewModel final : public QObject,
                                  public ITransferWindow,
                                  public IStatusLine,
                                  public ISearchWindow,
                                  public IPreviewWindow,
                                  public IConnectionWindow,
                                  public ISettingsWindow,
                                  public IHelpWindow,
                                  public ITerminalWindow,
                                  public IFunctionWindow {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds saveDebounce = WindowConfiguration::saveDebounce;
    // Key number and caption key of the ten function-key buttons.
    static const QList<std::pair<int, QString>>& functionKeyTable();

    // scheduler and fileSystem are required (ArgumentNullException); no store, no saving.
    MainWindowViewModel(Settings settings, SettingsStore* store, std::shared_ptr<IDelayScheduler> scheduler,
                        FileSystemPtr fileSystem, std::optional<QString> homeDirectory = std::nullopt,
                        std::optional<StandardDirectories> standardDirectories = std::nullopt,
                        std::shared_ptr<IDriveSource> driveSource = nullptr, QObject* parent = nullptr);
    ~MainWindowViewModel() override;

    // --- State ----------------------------------------------------------------------
    const Settings& settings() const override;
    SettingsStore* store() const override;
    const FileSystemPtr& localFileSystem() const { return fileSystem_; }
    const QString& homeDirectory() const override { return homeDirectory_; }
    const StandardDirectories& standardDirectories() const { return standardDirectories_; }
    FilePanelViewModel* leftPanel() const override;
    FilePanelViewModel* rightPanel() const override;
    FilePanelViewModel* activePanel() const override;
    FilePanelViewModel* inactivePanel() const override;
    DriveBarViewModel* driveBar() const { return driveBar_; }
    // The column sets of the changed-files tables, shared by this window's search windows;
    // their widths are restored at start and saved with the dialogs section.
    SearchChangesColumnsViewModel* searchChangesColumns() const override { return searchChangesColumns_; }
    SearchChangesReviewColumnsViewModel* searchChangesReviewColumns() const override {
        return searchChangesReviewColumns_;
    }
    const QList<CommandBarItem*>& commandBar() const;
    const ShortcutMap& shortcutMap() const override { return shortcutMap_; }
    // The application's operation host; until one is set, one of the view model's own.
    // Every task the window starts goes there, and its long operations register there.
    OperationHost* operations() const override;
    QObject* windowObject() override { return this; }
    void setOperationHost(OperationHost* host);
    // Hands a started task to the operation host, which holds it to its end; its error
    // is logged and shown in a box with this catalog title. discard() drops a result.
    void keep(Task<void>&& task, const QString& errorTitleKey = QStringLiteral("error.generic")) override;
    static Task<void> discard(Task<bool> task);

    const QString& title() const;
    const QString& statusText() const;
    // The language, theme, fonts and the hidden-files switch, with their signals.
    WindowPreferences* preferences() const;
    void setShowHiddenFiles(bool value);
    bool canDisconnect() const { return canDisconnect_; }
    bool isActivePanelFiles() const;
    bool isActivePanelConnections() const;
    bool isActivePanelTerminals() const;
    bool canTransferBetweenPanels() const;
    QString windowListTitle() const;

    int windowWidth() const { return windowWidth_; }
    int windowHeight() const { return windowHeight_; }
    int windowX() const { return windowX_; }
    int windowY() const { return windowY_; }
    bool hasWindowPosition() const { return windowX_ >= 0 && windowY_ >= 0; }
    void setWindowGeometry(int width, int height, int x, int y);
    const QList<int>& splitterSizes() const { return splitterSizes_; }
    void updateSplitterSizes(const QList<int>& sizes);

    // --- Panels (PanelPair), status (StatusLine), start-up paths (StartupRestore) --------
    void setActive(FilePanelViewModel* panel) override;
    void switchPanel();
    void requestPanelFocus(FilePanelViewModel* panel) override;
    void showStatus(const QString& text, double seconds = 0) override;
    void showStatus(const QString& text, int seconds) override;
    void clearStatus() override;
    void showMessage(const QString& title, const QString& text, MessageIcon icon = MessageIcon::None,
                     const std::optional<QString>& link = std::nullopt) override;
    void requestClose();

    StartupRestore* startup() const;
    void applySavedLayout();

    // --- Saving and settings (WindowConfiguration, SettingsApplier) ---------------------------
    void scheduleSave() override;
    void saveRuntimeConfig();
    // The same when the window closes: a write that takes long goes on after the window.
    void saveRuntimeConfigOnClose();
    // The same save with the file work on a worker thread (see WindowConfiguration).
    Task<void> saveRuntimeConfigAsync();
    // A located ffmpeg program, stored at once as the "ffmpeg_path" setting.
    void setFfmpegPath(const QString& path) override;
    void changeLanguage(const QString& code);
    // The Language menu's choice, which the next save stores even when it is the one shown.
    void changeLanguageTo(const QString& code);
    bool isSaveSuppressed() const;
    Task<void> applySettingsAsync(Settings accepted) override;
    // Settings an import wrote become this window's copy: shortcuts, every value the
    // settings dialog edits, and the saved connections and terminals.
    Task<void> applyImportedSettingsAsync(Settings imported) override;
    // The last export or import in the sync section, the time in UTC; a null path is
    // an argument error naming "path".
    Task<void> recordSyncOperationAsync(bool isExport, QString path, QDateTime time) override;
    // The settings dialog, the shortcut editor and the one settings-sync controller of
    // this window; dialogs is required ("dialogs").
    SettingsFlow* attachSettings(std::unique_ptr<ISettingsDialogs> dialogs);
    void updateSyncSection(const std::function<void(SyncSettings&)>& change);
    Task<void> updateSyncSectionAsync(std::function<void(SyncSettings&)> change);
    static QString normalizeTheme(const QString& text);

    // --- Commands and function keys (CommandRegistry, CommandBarModel) -----------------------
    // The window's commands by id; every flow registers its own there.
    CommandRegistry& commands() const override;
    QList<ShortcutBinding> shortcutBindings();
    void onFunctionKey(int number);
    void updateCommandBar();
    void updateCommandBarShortcuts();
    // Stores a copy in the "shortcuts" section and tells the window to rebind its keys.
    void applyKeyboardShortcuts(const ShortcutMap& map) override;

    // --- Navigation and file-system switching (PanelPair, PanelNavigation, NetworkShares) ----
    Task<bool> replacePanelFileSystemAsync(FilePanelViewModel* panel, FileSystemPtr fileSystem,
                                           QString path) override;
    PanelNavigation* navigation() const;
    NetworkShares* networkShares() const;

    // --- Favourites, directory marks and drives (FavoritePlaces) --------------------------
    FavoritePlaces* favorites() const;
    // F2 and the top bar's add button ask the window for the favourites dialogs.
    void showFavorites();
    void addFavoriteFromTopBar();
    void setDirectoryMark(const DirectoryMark& mark) override;

    // --- Context menu (EntryContextMenuBuilder) ----------------------------------------------
    EntryContextMenuBuilder* contextMenu() const;

    // --- Volumes from the drive and directory menus (VolumeMenuFlow) -------------------------
    VolumeMenuFlow* volumes() const;

    // --- Archives in the panels (PanelArchives) ---------------------------------------------
    PanelArchives* archives() const;


    // --- Controllers and start-up services (FlowControllers) ------------------------------
    // The flows with controllers of their own: the window attaches its dialogs there.
    FlowControllers* controllers() const;
    TransferController* transferController() const override;
    FileOperationsController* fileOperationsController() const override;
    ILanService* lanService() const override;
    void onPanelPasteRequested(FilePanelViewModel* panel);

    // ITransferWindow
    const GeneralSettings* generalSettings() const override { return &settings().general; }
    void startRemoteTransferSession(const TransferRequest& request) override;
    void startRemoteDeleteSession(const FileSystemPtr& fileSystem, const QList<FileEntry>& entries) override;
    Task<bool> pasteLocalPathsAsync(QStringList paths, FilePanelViewModel* panel) override;
    // IFunctionWindow
    OperationScope beginOperation(const QString& kind) override;
    const QList<DirectoryMark>& directoryMarks() const override { return settings().directoryMarks; }

    // --- Drag and drop (WindowDragDrop, DropPolicy) ----------------------------------------
    WindowDragDrop* dragDrop() const;
    bool isPanelOfThisWindow(const FilePanelViewModel* panel) const;

    // --- Remote panels, saved connections, separate sessions (RemotePanels) ------------------
    RemotePanels* remotes() const;
    void updateDisconnectState();
    std::shared_ptr<ConnectionPasswords> connectionPasswords() const override;
    const std::shared_ptr<IDelayScheduler>& scheduler() const override { return scheduler_; }
    void replaceConnections(const QList<FtpConnectionInfo>& connections,
                            const std::optional<QStringList>& categories = std::nullopt) override;
    Task<void> saveConnectionsAsync(std::optional<QList<FtpConnectionInfo>> previous = std::nullopt) override;
    void replaceTerminals(const QList<TerminalConnectionInfo>& terminals,
                          const std::optional<QStringList>& categories = std::nullopt) override;

    // --- Saved connections and terminals as panel content (PanelSavedItems) ---------------
    PanelSavedItems* savedItems() const;
    // False (after a warning) when the panel shows a list where a directory is needed.
    Task<bool> ensurePanelShowsFilesAsync(FilePanelViewModel* panel, bool restoreFocus) override;

    // --- Lifetime -------------------------------------------------------------------
    void onWindowClosing();
    void dispose();
    bool isDisposed() const override { return disposed_; }

Q_SIGNALS:
    void titleChanged();
    void statusTextChanged();
    void windowListTitleChanged();
    void canDisconnectChanged();
    void activePanelChanged();

    void messageRequested(const qb::MessageRequest& request);
    void closeRequested();
    void panelFocusRequested(int panelIndex);
    void keyboardShortcutsChanged();
    void favoritesRequested();
    void favoriteEditRequested(const qb::FavoriteLocation& location);

private:
    void registerCommands();
    void configurePanel(FilePanelViewModel* panel);
    void attachRemotePanels();
    void onLocChanged(const QString& propertyName);
    void writeRuntimeState();
    void setUpColumnSets();

    std::shared_ptr<IDelayScheduler> scheduler_;
    FileSystemPtr fileSystem_;
    QString homeDirectory_;
    StandardDirectories standardDirectories_;
    ShortcutMap shortcutMap_;
    QPointer<OperationHost> operations_;
    DriveBarViewModel* driveBar_ = nullptr;
    SearchChangesColumnsViewModel* searchChangesColumns_ = nullptr;
    SearchChangesReviewColumnsViewModel* searchChangesReviewColumns_ = nullptr;
    bool canDisconnect_ = false;
    int windowWidth_ = 1200;
    int windowHeight_ = 800;
    int windowX_ = -1;
    int windowY_ = -1;
    QList<int> splitterSizes_{500, 500};
    bool disposed_ = false;

    // The parts, each a child of this object, so it goes with it.
    struct Parts;
    std::unique_ptr<Parts> parts_;
    // The window's work and its parts': disposing cancels it, so no flow resumes into a
    // closed window. Last, so it ends first.
    TaskScope tasks_{this};
};

} // namespace qb
