#pragma once

#include "app/controllers/IConnectionWindow.h"
#include "app/controllers/IFunctionWindow.h"
#include "app/controllers/IHelpWindow.h"
#include "app/controllers/IPreviewWindow.h"
#include "app/controllers/ISearchWindow.h"
#include "app/controllers/ISettingsWindow.h"
#include "app/controllers/IStatusLine.h"
#include "app/controllers/ITerminalWindow.h"
#include "app/controllers/ITransferWindow.h"
#include "app/viewmodels/MessageRequest.h"
#include "app/viewmodels/ShortcutBinding.h"
#include "app/viewmodels/StandardDirectories.h"
#include "app/viewmodels/Task.h"
#include "app/viewmodels/WindowGeometry.h"
#include "core/configuration/Settings.h"
#include "core/filesystems/IFileSystem.h"
#include "core/loc/Loc.h"
#include "core/shortcuts/ShortcutMap.h"

#include <QObject>
#include <QPointer>

#include <memory>
#include <optional>

namespace qb {

class CommandBarItem;
class DriveBarViewModel;
class IDriveSource;

// The root view model of one main window: its panels, status, geometry and lifetime,
// the interfaces its controllers see, and the signals through which it asks the window
// to show something. Every other concern lives in a part of its own, reached through
// parts() (MainWindowViewModelParts.h); a new flow adds a part or a controller there,
// not members here. UI thread only; work finishing after dispose() changes nothing.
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
    struct Parts;

    // scheduler and fileSystem are required (ArgumentNullException); no store, no saving.
    MainWindowViewModel(Settings settings, SettingsStore* store, std::shared_ptr<IDelayScheduler> scheduler,
                        FileSystemPtr fileSystem, std::optional<QString> homeDirectory = std::nullopt,
                        std::optional<StandardDirectories> standardDirectories = std::nullopt,
                        std::shared_ptr<IDriveSource> driveSource = nullptr, QObject* parent = nullptr);
    ~MainWindowViewModel() override;

    // The parts, each a child of this object.
    const Parts& parts() const { return *parts_; }

    // --- State ----------------------------------------------------------------------
    const Settings& settings() const override;
    SettingsStore* store() const override;
    const GeneralSettings* generalSettings() const override { return &settings().general; }
    const QList<DirectoryMark>& directoryMarks() const override { return settings().directoryMarks; }
    const FileSystemPtr& localFileSystem() const { return fileSystem_; }
    const QString& homeDirectory() const override { return homeDirectory_; }
    const StandardDirectories& standardDirectories() const { return standardDirectories_; }
    const std::shared_ptr<IDelayScheduler>& scheduler() const override { return scheduler_; }
    FilePanelViewModel* leftPanel() const override;
    FilePanelViewModel* rightPanel() const override;
    FilePanelViewModel* activePanel() const override;
    FilePanelViewModel* inactivePanel() const override;
    bool isPanelOfThisWindow(const FilePanelViewModel* panel) const;
    bool isActivePanelFiles() const;
    bool canTransferBetweenPanels() const;
    bool canDisconnect() const { return canDisconnect_; }
    DriveBarViewModel* driveBar() const { return driveBar_; }
    const QString& title() const;
    const QString& statusText() const;
    QString windowListTitle() const;
    // The column sets of the changed-files tables, shared by this window's search windows;
    // their widths are restored at start and saved with the dialogs section.
    SearchChangesColumnsViewModel* searchChangesColumns() const override;
    SearchChangesReviewColumnsViewModel* searchChangesReviewColumns() const override;

    const WindowGeometry& geometry() const { return geometry_; }
    void setWindowGeometry(int width, int height, int x, int y);
    void updateSplitterSizes(const QList<int>& sizes);

    // --- Work and lifetime ----------------------------------------------------------------
    // The application's operation host; until one is set, one of the view model's own.
    // Every task the window starts goes there, and its long operations register there.
    OperationHost* operations() const override;
    QObject* windowObject() override { return this; }
    void setOperationHost(OperationHost* host);
    // Hands a started task to the operation host, which holds it to its end; its error
    // is logged and shown in a box with this catalog title. discard() drops a result.
    void keep(Task<void>&& task, const QString& errorTitleKey = QStringLiteral("error.generic")) override;
    static Task<void> discard(Task<bool> task);
    OperationScope beginOperation(const QString& kind) override;
    void onWindowClosing();
    void dispose();
    bool isDisposed() const override { return disposed_; }

    // --- Panels and status ----------------------------------------------------------------
    void setActive(FilePanelViewModel* panel) override;
    void requestPanelFocus(FilePanelViewModel* panel) override;
    void showStatus(const QString& text, double seconds = 0) override;
    void showStatus(const QString& text, int seconds) override;
    // The catalog's text of key with args, shown again in the new language when the
    // language changes while it stands in the title.
    void showCatalogStatus(const QString& key, const LocArgs& args, double seconds);
    void clearStatus() override;
    void showMessage(const QString& title, const QString& text, MessageIcon icon = MessageIcon::None,
                     const std::optional<QString>& link = std::nullopt) override;
    void requestClose();
    void updateDisconnectState();
    Task<bool> replacePanelFileSystemAsync(FilePanelViewModel* panel, FileSystemPtr fileSystem,
                                           QString path) override;
    // False (after a warning) when the panel shows a list where a directory is needed.
    Task<bool> ensurePanelShowsFilesAsync(FilePanelViewModel* panel, bool restoreFocus) override;
    Task<bool> pasteLocalPathsAsync(QStringList paths, FilePanelViewModel* panel) override;
    void setDirectoryMark(const DirectoryMark& mark) override;

    // --- Commands, keys and the function-key bar --------------------------------------------
    // The window's commands by id; every flow registers its own there.
    CommandRegistry& commands() const override;
    const ShortcutMap& shortcutMap() const override { return shortcutMap_; }
    QList<ShortcutBinding> shortcutBindings();
    // Stores a copy in the "shortcuts" section and tells the window to rebind its keys.
    void applyKeyboardShortcuts(const ShortcutMap& map) override;
    const QList<CommandBarItem*>& commandBar() const;
    void onFunctionKey(int number);
    void updateCommandBar();

    // --- What the controllers ask of the window's parts ---------------------------------------
    void scheduleSave() override;
    void setShowHiddenFiles(bool value);
    void setFfmpegPath(const QString& path) override;
    Task<void> applySettingsAsync(Settings accepted) override;
    // Settings an import wrote become this window's copy: shortcuts, every value the
    // settings dialog edits, and the saved connections and terminals.
    Task<void> applyImportedSettingsAsync(Settings imported) override;
    Task<void> recordSyncOperationAsync(bool isExport, QString path, QDateTime time) override;
    TransferController* transferController() const override;
    FileOperationsController* fileOperationsController() const override;
    ILanService* lanService() const override;
    std::shared_ptr<ConnectionPasswords> connectionPasswords() const override;
    void replaceConnections(const QList<FtpConnectionInfo>& connections,
                            const std::optional<QStringList>& categories = std::nullopt) override;
    Task<void> saveConnectionsAsync(std::optional<QList<FtpConnectionInfo>> previous = std::nullopt) override;
    void replaceTerminals(const QList<TerminalConnectionInfo>& terminals,
                          const std::optional<QStringList>& categories = std::nullopt) override;
    void startRemoteTransferSession(const TransferRequest& request) override;
    void startRemoteDeleteSession(const FileSystemPtr& fileSystem, const QList<FileEntry>& entries) override;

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

private:
    void registerCommands();
    void applySavedLayout();
    void configurePanel(FilePanelViewModel* panel);
    void attachRemotePanels();
    void onLocChanged(const QString& propertyName);
    void onPanelPasteRequested(FilePanelViewModel* panel);
    void setUpColumnSets();
    void updateCommandBarShortcuts();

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
    WindowGeometry geometry_;
    bool disposed_ = false;
    std::unique_ptr<Parts> parts_;
    // The window's work and its parts': disposing cancels it, so no flow resumes into a
    // closed window. Last, so it ends first.
    TaskScope tasks_{this};
};

} // namespace qb
