#pragma once

#include "app/controllers/IConnectionDialogs.h"
#include "app/controllers/IFileOperationDialogs.h"
#include "app/controllers/IFunctionDialogs.h"
#include "app/controllers/IPreviewDialogs.h"
#include "app/controllers/ISearchDialogs.h"
#include "app/controllers/ITerminalDialogs.h"
#include "app/controllers/ITransferDialogs.h"
#include "app/controllers/IVolumeFormatDialogs.h"
#include "core/filesystems/FileEntry.h"

#include <QHash>
#include <QList>
#include <QMainWindow>
#include <QPointer>
#include <memory>
#include <optional>
#include "app/viewmodels/Task.h"

class QAction;
class QActionGroup;
class QMenu;
class QPushButton;
class QScrollArea;
class QShortcut;
class QSplitter;
class QToolButton;

namespace qb {

class CancellationSource;
class ConnectingWindow;
class Command;
class ContextMenuItem;
class DriveButtonViewModel;
class EditViewModel;
class FilePanelView;
class ICredentialStore;
class ILanService;
class KeyRouter;
class MainWindowViewModel;
class SearchChangesWindow;
class SearchWindow;
struct FavoriteLocation;

// The program's top-level window: the menu bar, a top bar with the drive buttons and
// seven navigation buttons, the two file panels with a splitter, and the function-key
// row. Everything it shows comes from its MainWindowViewModel; the window only wires
// what the model cannot: key bindings from the shortcut map, the menu captions,
// geometry, focus, and saving its state when it closes.
class MainWindow final : public QMainWindow,
                         public ITransferDialogs,
                         public IFileOperationDialogs,
                         public IConnectionDialogs,
                         public IFunctionDialogs,
                         public ISearchDialogs,
                         public IPreviewDialogs,
                         public ITerminalDialogs,
                         public IVolumeFormatDialogs {
    Q_OBJECT

public:
    // The view model is required (ArgumentNullException naming "viewModel"); the window
    // takes it as a child.
    MainWindow(MainWindowViewModel* viewModel, std::shared_ptr<ICredentialStore> credentials = {},
               std::shared_ptr<ILanService> lanService = {}, QWidget* parent = nullptr);
    ~MainWindow() override;

    MainWindowViewModel* viewModel() const { return viewModel_; }
    FilePanelView* leftPanelView() const { return leftView_; }
    FilePanelView* rightPanelView() const { return rightView_; }
    QSplitter* panelSplitter() const { return splitter_; }
    const QList<QPushButton*>& commandBarButtons() const { return commandButtons_; }
    QList<QMenu*> topMenus() const { return topMenus_; }
    // The items that show an action's key, by action id.
    QList<QAction*> menuItemsFor(const QString& actionId) const;
    // Bindings made from the shortcut map (the permanent Shift+Tab ones not counted).
    int windowKeyBindingCount() const;
    int panelKeyBindingCount() const;

    void setCheckUpdatesOnOpen(bool value) { checkUpdatesOnOpen_ = value; }
    bool checkUpdatesOnOpen() const { return checkUpdatesOnOpen_; }
    void setStartLanOnOpen(bool value) { startLanOnOpen_ = value; }
    bool startLanOnOpen() const { return startLanOnOpen_; }

    QList<int> readSplitterSizes() const;
    void focusActivePanel();

    // Dialog seams of the controllers (MainWindowDialogs.cpp).
    void showPreparation(const std::shared_ptr<TransferPreparationViewModel>& model) override;
    void showProgress(const std::shared_ptr<TransferProgressViewModel>& model) override;
    Task<int> showMessageAsync(QString title, QString message, std::optional<QStringList> buttons,
                                      int defaultIndex, int cancelIndex, MessageIcon icon) override;
    Task<> showFailedTransfersAsync(std::shared_ptr<FailedTransfersViewModel> model) override;
    void setTransferControlsEnabled(bool enabled) override;
    void restoreActivePanelFocus() override;
    Task<bool> showCopyDialogAsync(std::shared_ptr<CopyViewModel> model) override;
    // Over the visible archive-opening window when there is one.
    Task<std::optional<QString>>
    askArchivePasswordAsync(std::shared_ptr<ArchivePasswordViewModel> model) override;
    Task<std::optional<QString>> askTextAsync(QString title, QString prompt,
                                                     QString defaultText) override;
    // The clipboard and the paste question (MainWindowDrop.cpp).
    Task<ClipboardSnapshot> readClipboardAsync() override;
    Task<bool> showClipboardPasteAsync(std::shared_ptr<ClipboardPasteViewModel> model) override;
    // The Functions menu's dialogs (MainWindowDialogs.cpp).
    Task<bool>
    showDirectoryPropertiesAsync(std::shared_ptr<DirectoryPropertiesViewModel> model) override;
    Task<bool> showBurnDiscAsync(std::shared_ptr<BurnDiscViewModel> model) override;
    Task<void> showBurnProgressAsync(std::shared_ptr<BurnProgressViewModel> model) override;
    Task<bool> showCompressAsync(std::shared_ptr<CompressViewModel> model) override;
    Task<void> showEntryStatisticsAsync(std::shared_ptr<EntryStatsViewModel> model) override;
    Task<bool> showVideoConvertAsync(std::shared_ptr<VideoConvertViewModel> model) override;
    Task<bool> showAudioExtractAsync(std::shared_ptr<AudioExtractViewModel> model) override;
    Task<void> showFfmpegMissingAsync(std::shared_ptr<FfmpegMissingViewModel> model) override;
    Task<void> copyToClipboardAsync(QString text) override;
    Task<bool> showCompareOptionsAsync(std::shared_ptr<CompareOptionsViewModel> model) override;
    Task<void> showCompareResultAsync(std::shared_ptr<CompareResultViewModel> model) override;
    void applyShortcuts();
    void retranslate();
    // The connection seam (MainWindowConnections.cpp).
    void showConnecting(const std::shared_ptr<ConnectingViewModel>& model) override;
    Task<bool> askOverConnectingAsync(ConnectingViewModel* model, QString title, QString message,
                                             MessageIcon icon) override;
    void showRemoteSession(const std::shared_ptr<RemoteOperationSessionViewModel>& session) override;
    Task<std::optional<FtpConnectionInfo>>
    showConnectDialogAsync(std::optional<FtpConnectionInfo> connection) override;
    Task<void> showManageConnectionsAsync(ManageConnectionsViewModel* model) override;
    // The prompt of both saved lists' categories.
    Task<std::optional<QString>> askCategoryNameAsync(QString title, QStringList categories,
                                                             std::optional<QString> currentName) override;
    // The terminal seam (MainWindowTerminals.cpp).
    Task<std::optional<TerminalConnectionInfo>>
    showTerminalConnectionAsync(std::optional<TerminalConnectionInfo> connection) override;
    Task<void> showManageTerminalsAsync(TerminalManageViewModel* model) override;
    // The search seam (MainWindowSearch.cpp): one window of each kind, kept until this
    // window closes.
    void showSearch(SearchViewModel* model) override;
    void showSearchChanges(SearchChangesViewModel* model) override;
    Task<void>
    showSearchChangesReviewAsync(std::shared_ptr<SearchChangesReviewViewModel> model) override;

    // The preview seam (MainWindowPreview.cpp).
    Task<void> showPreviewAsync(std::shared_ptr<PreviewViewModel> model) override;
    Task<void> showEditAsync(std::shared_ptr<EditViewModel> model) override;
    void showDownload(std::shared_ptr<DownloadProgressViewModel> model) override;
    SearchWindow* searchWindow() const;
    SearchChangesWindow* searchChangesWindow() const;
    // The volume format seam (MainWindowVolumes.cpp).
    Task<std::optional<VolumeFormatRequest>> showFormatOptionsAsync(VolumeFormatInfo info) override;
    // Cancel is the default and the cancel button.
    Task<bool> confirmAsync(VolumeFormatRequest request) override;
    Task<bool> showFormatProgressAsync(VolumeFormatRequest request,
                                              VolumeFormatOperation operation) override;
    // An owned window that blocks drops and the drive refresh: any but the search windows.
    bool hasBlockingOwnedWindow() const;

Q_SIGNALS:
    void closed();
    void newWindowRequested();

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool event(QEvent* event) override;

private:
    QWidget* buildTopBar();
    QWidget* buildCommandBar();
    void buildMenus();
    QAction* addItem(QMenu* menu, const QString& captionKey, const QString& actionId, Command* command,
                     const QVariant& parameter = {});
    QMenu* addMenu(QMenu* parent, const QString& captionKey);
    void rebuildDriveBar();
    void applyAppearance();
    void applyGeometry();
    void applySplitterSizes();
    void applyMenuGestures();
    void updateMenuStates();
    void onPanelFocusRequested(int index);
    // at: the screen point the list chose (the pointer, or the cursor's row for a key).
    Task<void> showContextMenuAsync(int panelIndex, std::optional<FileEntry> entry, QPoint at);
    // The saved-items list's menu: the row under the pointer, or none below the rows.
    void showItemContextMenu(int panelIndex, std::optional<int> row, QPoint at);
    QMenu* popupContextMenu(const QList<ContextMenuItem>& items, QPoint at);
    // Favourites dialogs, clipboard writer and network mounts (MainWindowNavigation.cpp).
    void attachNavigation();
    // Drops onto the panels and the end of drags from them (MainWindowDrop.cpp).
    void attachDragAndDrop();
    // Eject, unmount and format of volumes (MainWindowVolumes.cpp).
    void attachVolumes();
    // Opens the drive button's menu only when it has entries.
    Task<void> showDriveContextMenuAsync(QPointer<QToolButton> button,
                                                QPointer<DriveButtonViewModel> drive, QPoint at);
    Task<void> showFavoritesAsync();
    Task<void> showFavoriteEditAsync(FavoriteLocation location);
    // Closing while this window's operations run: asks whether to cancel them (No keeps
    // the window and the work); Yes cancels, and the window closes once they ended.
    Task<void> askToCancelOperationsAsync();
    // At the first opening: the install offer, then (first window only) the silent check.
    Task<void> offerInstallAndCheckUpdatesAsync();
    void closeIfOperationsEnded();
    // Closing with archives open: they are saved first (MainWindowDialogs.cpp), and the
    // window closes only when that succeeded.
    Task<void> shutdownThenCloseAsync();
    // Saved connections in the FTP menu, the panels' disconnect buttons, and closing with
    // remote panels: disconnected first, then the window closes again (MainWindowConnections.cpp).
    void attachConnections();
    void rebuildConnectionItems();
    Task<void> disconnectThenCloseAsync();
    void closeSearchWindows();

    MainWindowViewModel* viewModel_;
    std::shared_ptr<ICredentialStore> credentials_;
    std::shared_ptr<ILanService> lanService_;
    std::unique_ptr<CancellationSource> cancellation_;
    FilePanelView* leftView_ = nullptr;
    FilePanelView* rightView_ = nullptr;
    QSplitter* splitter_ = nullptr;
    QScrollArea* driveBarScroll_ = nullptr;
    QWidget* driveBar_ = nullptr;
    QList<QPushButton*> commandButtons_;
    QList<QMenu*> topMenus_;
    QList<std::pair<QMenu*, QString>> menuCaptions_;
    QList<std::pair<QAction*, QString>> itemCaptions_;
    QHash<QString, QList<QAction*>> menuIndex_;
    QList<QAction*> languageItems_;
    QAction* showHiddenItem_ = nullptr;
    QList<std::pair<QAction*, int>> contentItems_;
    QList<QAction*> filesOnlyItems_;
    QList<QAction*> transferItems_;
    KeyRouter* keyRouter_ = nullptr;
    bool checkUpdatesOnOpen_ = false;
    bool startLanOnOpen_ = false;
    bool opened_ = false;
    bool splitterApplied_ = false;
    bool wentToBackground_ = false;
    bool closeQuestionOpen_ = false;
    bool closeAfterOperations_ = false;
    bool closeConfirmed_ = false;
    bool shutdownRunning_ = false;
    QMenu* ftpMenu_ = nullptr;
    QAction* manageConnectionsItem_ = nullptr;
    QList<QAction*> connectionItems_;
    QHash<ConnectingViewModel*, QPointer<ConnectingWindow>> connectingWindows_;
    bool remoteCloseConfirmed_ = false;
    bool remoteDisconnecting_ = false;
    QPointer<SearchWindow> searchWindow_;
    QPointer<SearchChangesWindow> searchChangesWindow_;
    // The window's own work (its dialogs among it): closing cancels it. Last, so it
    // ends first.
    TaskScope tasks_{this};
};

} // namespace qb
