#pragma once

#include "core/filesystems/FileEntry.h"

#include "app/viewmodels/Task.h"
#include <QHash>
#include <QList>
#include <QMainWindow>
#include <QPointer>
#include <memory>
#include <optional>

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
class Command;
class ContextMenuItem;
class DriveButtonViewModel;
class FilePanelView;
class IAppUpdates;
class ICredentialStore;
class ILanService;
class KeyRouter;
class MainWindowConnectionDialogs;
class MainWindowFileOperationDialogs;
class MainWindowPreviewDialogs;
class MainWindowSearchDialogs;
class MainWindowTerminalDialogs;
class MainWindowTransferDialogs;
class MainWindowVolumeFormatDialogs;
class MainWindowViewModel;
class MessageWindow;
struct FavoriteLocation;

// The program's top-level window: the menu bar, a top bar with the drive buttons and
// seven navigation buttons, the two file panels with a splitter, and the function-key
// row. Everything it shows comes from its MainWindowViewModel; the window only wires
// what the model cannot: key bindings from the shortcut map, the menu captions,
// geometry, focus, and saving its state when it closes. The controllers' dialogs are
// classes of their own (MainWindow*Dialogs), children of the window that it hands to
// the view model.
class MainWindow final : public QMainWindow {
    Q_OBJECT

public:
    // The view model is required (ArgumentNullException naming "viewModel"); the window
    // takes it as a child and makes its controllers with itself. No update source: the
    // program's own (AppUpdates::createDefault).
    MainWindow(MainWindowViewModel* viewModel, std::shared_ptr<ICredentialStore> credentials = {},
               std::shared_ptr<ILanService> lanService = {}, std::shared_ptr<IAppUpdates> updates = {},
               QWidget* parent = nullptr);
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

    // Stores the geometry and saves the runtime settings now, as closing would, without
    // closing (the session manager's save before it may end the session).
    void saveSettingsNow();
    // Offers back the archives whose changes an abnormal end left in work folders.
    void offerLeftArchives();
    void setCheckUpdatesOnOpen(bool value) { checkUpdatesOnOpen_ = value; }
    bool checkUpdatesOnOpen() const { return checkUpdatesOnOpen_; }
    void setStartLanOnOpen(bool value) { startLanOnOpen_ = value; }
    bool startLanOnOpen() const { return startLanOnOpen_; }

    QList<int> readSplitterSizes() const;
    void focusActivePanel();
    // Now and once more after the current event, when a closing dialog has let go.
    void restoreActivePanelFocus();

    void applyShortcuts();
    void retranslate();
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
    void fitCommandBar();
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
    Task<void> showDriveContextMenuAsync(QPointer<QToolButton> button, QPointer<DriveButtonViewModel> drive,
                                         QPoint at);
    Task<void> showFavoritesAsync();
    Task<void> showFavoriteEditAsync(FavoriteLocation location);
    // Closing while this window's operations run: asks whether to cancel them (No keeps
    // the window and the work); Yes cancels, and the window closes once they ended. Work
    // that ends by itself while the question is up leaves nothing to ask about: the
    // question goes and the window closes, as the user asked.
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
    // Closes again once the close under way has returned. A step that finishes at once
    // (its worker done before the await) runs inside closeEvent, where a nested close()
    // is ignored and the window would stay open with nothing left to close it.
    void closeAgainSoon();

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
    // The question of askToCancelOperationsAsync while it is up.
    QPointer<MessageWindow> closeQuestion_;
    bool closeAfterOperations_ = false;
    bool closeConfirmed_ = false;
    bool shutdownRunning_ = false;
    QMenu* ftpMenu_ = nullptr;
    QAction* manageConnectionsItem_ = nullptr;
    QList<QAction*> connectionItems_;
    bool remoteCloseConfirmed_ = false;
    bool remoteDisconnecting_ = false;
    // The controllers' dialogs, the window's children: they go after the view model and
    // its controllers, which hold them.
    MainWindowTransferDialogs* transferDialogs_ = nullptr;
    MainWindowFileOperationDialogs* fileOperationDialogs_ = nullptr;
    MainWindowConnectionDialogs* connectionDialogs_ = nullptr;
    MainWindowSearchDialogs* searchDialogs_ = nullptr;
    MainWindowPreviewDialogs* previewDialogs_ = nullptr;
    MainWindowTerminalDialogs* terminalDialogs_ = nullptr;
    MainWindowVolumeFormatDialogs* volumeFormatDialogs_ = nullptr;
    // The window's own work (its dialogs among it): closing cancels it. Last, so it
    // ends first.
    TaskScope tasks_{this};
};

} // namespace qb
