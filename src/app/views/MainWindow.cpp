/*
 * Builds the main window around its view model: a top bar with drive buttons, two file panels in a
 * splitter, a row of function-key buttons, and the dialog hosts that the controllers show their
 * questions through. User actions go from widgets to commands or view model calls, and signals
 * from the view model, the preferences and the language table come back to refresh the widgets.
 * Slow work runs as coroutine tasks handed to the view model. Closing happens in stages: running
 * operations, open archives and remote panels can each refuse a close and start work first, and a
 * later close goes on from there to save and tear down.
 */
#include "app/views/MainWindow.h"
#include "app/viewmodels/EntryContextMenuBuilder.h"
#include "app/viewmodels/FlowControllers.h"
#include "app/viewmodels/MainWindowViewModelParts.h"
#include "app/viewmodels/PanelArchives.h"
#include "app/viewmodels/PanelSavedItems.h"
#include "app/viewmodels/RemotePanels.h"
#include "app/viewmodels/RuntimeSettings.h"
#include "app/viewmodels/StartupRestore.h"
#include "app/viewmodels/WindowDragDrop.h"
#include "app/viewmodels/WindowPreferences.h"
#include "app/views/WindowSizing.h"

#include "app/controllers/PreviewController.h"
#include "core/platform/FfmpegVideoPoster.h"

#include "app/AppFonts.h"
#include "app/AppInstalls.h"
#include "app/AppUpdates.h"
#include "app/ThemeVariants.h"
#include "app/controllers/FunctionControllers.h"
#include "app/controllers/HelpFlow.h"
#include "app/controllers/InstallController.h"
#include "app/controllers/MediaRunner.h"
#include "app/controllers/SettingsFlow.h"
#include "app/platform/QtKeyMap.h"
#include "app/services/IAppUpdates.h"
#include "app/services/OperationHost.h"
#include "app/viewmodels/Command.h"
#include "app/viewmodels/CommandBarItem.h"
#include "app/viewmodels/CommandRegistry.h"
#include "app/viewmodels/DriveBarViewModel.h"
#include "app/viewmodels/EntryStatsViewModel.h"
#include "app/viewmodels/FilePanelViewModel.h"
#include "app/viewmodels/MainWindowViewModel.h"
#include "app/viewmodels/OwnedCallback.h"
#include "app/views/DialogCompletion.h"
#include "app/views/DialogWindows.h"
#include "app/views/EntryStatsWindow.h"
#include "app/views/MacOsSurfaceGuard.h"
#include "app/views/MainWindowBurnDiscDialogs.h"
#include "app/views/MainWindowCompareDialogs.h"
#include "app/views/MainWindowCompressDialogs.h"
#include "app/views/MainWindowConnectionDialogs.h"
#include "app/views/MainWindowDiscTemplateDialogs.h"
#include "app/views/MainWindowEntryStatisticsDialogs.h"
#include "app/views/MainWindowFileOperationDialogs.h"
#include "app/views/MainWindowHelpDialogs.h"
#include "app/views/MainWindowMediaDialogs.h"
#include "app/views/MainWindowPreviewDialogs.h"
#include "app/views/MainWindowSearchDialogs.h"
#include "app/views/MainWindowSettingsDialogs.h"
#include "app/views/MainWindowTerminalDialogs.h"
#include "app/views/MainWindowTransferDialogs.h"
#include "app/views/MainWindowVolumeFormatDialogs.h"
#include "app/views/MessageWindow.h"
#include "app/views/panels/FilePanelView.h"
#include "app/views/panels/TopBarIcons.h"
#include "core/CancellationToken.h"
#include "core/Exception.h"
#include "core/loc/Loc.h"
#include "core/loc/MenuText.h"
#include "core/shortcuts/ShortcutActions.h"
#include "network/credentials/ICredentialStore.h"
#include "network/lan/ILanService.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QShortcut>
#include <QSplitter>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace qb {

namespace {

// A 14 x 14 icon drawn from a 24 x 24 vector path in the palette's text colour.
QIcon iconOf(const QPainterPath& path, const QColor& colour) {
    // Two pixmaps go into one icon, so that Qt can pick the 28 pixel one on a high-density screen
    // instead of enlarging the small one. The painter is scaled, which scales the pen too: a width
    // of 1.8 becomes about 1 pixel at size 14 (1.8 * 14 / 24) and about 2 at size 28.
    QIcon icon;
    for (const int size : {14, 28}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.scale(size / 24.0, size / 24.0);
        painter.setPen(QPen(colour, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.drawPath(path);
        // Painting ends before the icon takes the pixmap, so the pixmap is not copied while a
        // painter is still active on it.
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

} // namespace

// The order matters throughout: widgets come first, then fonts and geometry that measure them,
// then the dialog hosts the controllers are given, then the signal connections, and the drive
// bar's start at the very end.
MainWindow::MainWindow(MainWindowViewModel* viewModel, std::shared_ptr<ICredentialStore> credentials,
                       std::shared_ptr<ILanService> lanService, std::shared_ptr<IAppUpdates> updates,
                       QWidget* parent)
    : QMainWindow(parent), viewModel_(viewModel), credentials_(std::move(credentials)),
      lanService_(std::move(lanService)), cancellation_(std::make_unique<CancellationSource>()) {
    if (!viewModel_)
        throw ArgumentNullException(QStringLiteral("viewModel"));
    // The window becomes the view model's QObject parent and deletes it with its other children,
    // so the caller must not delete it as well.
    viewModel_->setParent(this);
    setMinimumSize(640, 400);
    setWindowTitle(viewModel_->title());

    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(buildTopBar());

    splitter_ = new QSplitter(Qt::Horizontal, central);
    splitter_->setObjectName(QStringLiteral("PanelSplitter"));
    splitter_->setHandleWidth(4);
    splitter_->setChildrenCollapsible(false);
    leftView_ = new FilePanelView(viewModel_->leftPanel(), splitter_);
    leftView_->setObjectName(QStringLiteral("LeftPanel"));
    rightView_ = new FilePanelView(viewModel_->rightPanel(), splitter_);
    rightView_->setObjectName(QStringLiteral("RightPanel"));
    splitter_->addWidget(leftView_);
    splitter_->addWidget(rightView_);
    splitter_->setStretchFactor(0, 1);
    splitter_->setStretchFactor(1, 1);
    auto* panelsHost = new QWidget(central);
    panelsHost->setObjectName(QStringLiteral("PanelsGrid"));
    auto* panelsLayout = new QVBoxLayout(panelsHost);
    panelsLayout->setContentsMargins(4, 4, 4, 0);
    panelsLayout->addWidget(splitter_);
    layout->addWidget(panelsHost, 1);
    layout->addWidget(buildCommandBar());
    setCentralWidget(central);

    buildMenus();
    // Must follow the creation of both panels, the command bar and the central widget, all of
    // which it reads. It must also precede applyGeometry, because it ends in fitCommandBar, which
    // sets the minimum width that the geometry is fitted to.
    applyAppearance();
    applyGeometry();
    // Attached before the window is shown, so that the guard's event filter sees the first Show
    // event. The guard keeps the windowing object as a plain pointer, so that object has to
    // outlive the window.
    MacOsSurfaceGuard::attach(this, &DialogWindows::windowing());
    applyShortcuts();

    // A running transfer turns the panels and the command bar off as wholes, so that
    // each button keeps the state its item gives it.
    QList<QWidget*> transferControls{leftView_, rightView_};
    // Found by the object name that buildCommandBar sets; renaming the bar there would leave it
    // enabled during a transfer and would also drop its margins from the sum in fitCommandBar.
    if (QWidget* bar = findChild<QWidget*>(QStringLiteral("CommandBar")))
        transferControls.append(bar);
    const auto restoreFocus = whileAlive(this, [this] { restoreActivePanelFocus(); });
    transferDialogs_ = new MainWindowTransferDialogs(this, transferControls, restoreFocus);
    fileOperationDialogs_ = new MainWindowFileOperationDialogs(this, transferControls, restoreFocus);
    connectionDialogs_ = new MainWindowConnectionDialogs(this, viewModel_);
    searchDialogs_ = new MainWindowSearchDialogs(this);
    previewDialogs_ = new MainWindowPreviewDialogs(this);
    terminalDialogs_ = new MainWindowTerminalDialogs(this, viewModel_);
    volumeFormatDialogs_ = new MainWindowVolumeFormatDialogs(this);

    // The transfer seam first: the other controllers show their messages through it.
    viewModel_->parts().controllers->attachTransfers(transferDialogs_, fileOperationDialogs_);
    viewModel_->parts().controllers->attachSearch(searchDialogs_);
    if (PreviewController* preview = viewModel_->parts().controllers->attachPreview(previewDialogs_))
        preview->setVideoPoster(std::make_shared<FfmpegVideoPoster>());
    // Each dialog host is registered under the interface type given in the angle brackets. The
    // filled table is then moved into the controllers, so every host has to be added before
    // attachFunctions.
    FunctionDialogs functionDialogs;
    functionDialogs.add<ICompressDialogs>(std::make_shared<MainWindowCompressDialogs>(this));
    functionDialogs.add<ICompareDialogs>(std::make_shared<MainWindowCompareDialogs>(this));
    functionDialogs.add<IEntryStatisticsDialogs>(std::make_shared<MainWindowEntryStatisticsDialogs>(this));
    functionDialogs.add<IMediaDialogs>(std::make_shared<MainWindowMediaDialogs>(this));
    functionDialogs.add<IBurnDiscDialogs>(std::make_shared<MainWindowBurnDiscDialogs>(this));
    functionDialogs.add<IDiscTemplateDialogs>(std::make_shared<MainWindowDiscTemplateDialogs>(this));
    viewModel_->parts().controllers->attachFunctions(std::move(functionDialogs));
    viewModel_->parts().contextMenu->setScopes(MediaRunner::entryMenuScopes());
    viewModel_->parts().runtimeSettings->attachSettings(std::make_unique<MainWindowSettingsDialogs>(this));
    new HelpFlow(*viewModel_, std::make_unique<MainWindowHelpDialogs>(this));
    attachConnections();
    viewModel_->parts().controllers->attachTerminals(terminalDialogs_);
    // The LAN service is optional: without one, LAN sync is not attached. The update service
    // differs, since a missing one is replaced by the default.
    if (lanService_)
        viewModel_->parts().controllers->attachLanSync(lanService_);
    viewModel_->parts().controllers->attachUpdates(updates ? std::move(updates)
                                                           : AppUpdates::createDefault(this));
    viewModel_->parts().controllers->attachInstall(AppInstalls::createDefault());

    // Start-up places are restored in the background; saving is off meanwhile.
    viewModel_->keep(viewModel_->parts().startup->restoreAsync());

    connect(viewModel_, &MainWindowViewModel::titleChanged, this,
            [this] { setWindowTitle(viewModel_->title()); });
    connect(viewModel_, &MainWindowViewModel::messageRequested, this, [this](const MessageRequest& request) {
        viewModel_->keep(MessageWindow::showRequestAsync(this, request));
    });
    connect(viewModel_, &MainWindowViewModel::closeRequested, this, &QWidget::close);
    connect(viewModel_, &MainWindowViewModel::panelFocusRequested, this, &MainWindow::onPanelFocusRequested);
    connect(viewModel_, &MainWindowViewModel::keyboardShortcutsChanged, this, &MainWindow::applyShortcuts);
    connect(viewModel_->parts().preferences, &WindowPreferences::themeChanged, this,
            &MainWindow::applyAppearance);
    connect(viewModel_->parts().preferences, &WindowPreferences::fontFamilyChanged, this,
            &MainWindow::applyAppearance);
    connect(viewModel_->parts().preferences, &WindowPreferences::fontSizeChanged, this,
            &MainWindow::applyAppearance);
    connect(viewModel_->parts().preferences, &WindowPreferences::rowSpacingChanged, this,
            &MainWindow::applyAppearance);
    connect(viewModel_, &MainWindowViewModel::activePanelChanged, this, &MainWindow::updateMenuStates);
    connect(viewModel_->parts().preferences, &WindowPreferences::languageChanged, this,
            &MainWindow::updateMenuStates);
    connect(viewModel_->parts().preferences, &WindowPreferences::showHiddenFilesChanged, this,
            &MainWindow::updateMenuStates);
    // The retranslation waits for the next turn of the event loop, so that the code which changed
    // the language, and the other receivers of this signal, finish first. closeEvent removes this
    // connection.
    connect(&Loc::instance(), &Loc::propertyChanged, this, [this](const QString& name) {
        if (name == QLatin1String("Language"))
            QTimer::singleShot(0, this, &MainWindow::retranslate);
    });

    DriveBarViewModel* driveBar = viewModel_->driveBar();
    // For the drive bar the window counts as active while it is visible, whether or not it has the
    // keyboard focus.
    driveBar->setIsWindowActive(whileAlive(this, [this] { return isVisible(); }));
    driveBar->setHasBlockingWindow(whileAlive(this, [this] { return hasBlockingOwnedWindow(); }));
    connect(driveBar, &DriveBarViewModel::drivesChanged, this, &MainWindow::rebuildDriveBar);
    connect(leftView_, &FilePanelView::contentChangeRequested, this, [this](PanelContent content) {
        viewModel_->parts().savedItems->showPanelContent(viewModel_->leftPanel(), content);
    });
    connect(rightView_, &FilePanelView::contentChangeRequested, this, [this](PanelContent content) {
        viewModel_->parts().savedItems->showPanelContent(viewModel_->rightPanel(), content);
    });
    // The first argument is the panel index that both context menu methods share: 0 for the left
    // panel, 1 for the right.
    connect(leftView_, &FilePanelView::itemContextMenuRequested, this,
            [this](std::optional<int> row, QPoint at) { showItemContextMenu(0, row, at); });
    connect(rightView_, &FilePanelView::itemContextMenuRequested, this,
            [this](std::optional<int> row, QPoint at) { showItemContextMenu(1, row, at); });
    connect(leftView_, &FilePanelView::contextMenuRequested, this,
            [this](std::optional<FileEntry> entry, QPoint at) {
                viewModel_->keep(showContextMenuAsync(0, std::move(entry), at));
            });
    connect(rightView_, &FilePanelView::contextMenuRequested, this,
            [this](std::optional<FileEntry> entry, QPoint at) {
                viewModel_->keep(showContextMenuAsync(1, std::move(entry), at));
            });
    // Qt emits this when the handle is moved, not when setSizes is called, so applySplitterSizes
    // does not write its own result back to the view model.
    connect(splitter_, &QSplitter::splitterMoved, this,
            [this] { viewModel_->updateSplitterSizes(readSplitterSizes()); });

    attachNavigation();
    attachDragAndDrop();
    attachVolumes();
    updateMenuStates();
    // Runs on every change of the running state, not just during a close. closeIfOperationsEnded
    // itself decides whether a close is waiting.
    connect(viewModel_->operations(), &OperationHost::runningChanged, this,
            &MainWindow::closeIfOperationsEnded);
    // Started last, once drivesChanged is connected and both window callbacks are set, so that the
    // first list it reports reaches rebuildDriveBar.
    driveBar->start();
}

MainWindow::~MainWindow() = default;

QWidget* MainWindow::buildTopBar() {
    auto* bar = new QWidget(this);
    auto* grid = new QHBoxLayout(bar);
    grid->setContentsMargins(4, 4, 4, 0);
    grid->setSpacing(4);

    driveBarScroll_ = new QScrollArea(bar);
    driveBarScroll_->setObjectName(QStringLiteral("DriveBarScroll"));
    driveBarScroll_->setFrameShape(QFrame::NoFrame);
    driveBarScroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    driveBarScroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    driveBarScroll_->setWidgetResizable(true);
    driveBarScroll_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    driveBar_ = new QWidget(driveBarScroll_);
    driveBar_->setObjectName(QStringLiteral("DriveBar"));
    auto* drives = new QHBoxLayout(driveBar_);
    drives->setContentsMargins(0, 0, 0, 0);
    drives->setSpacing(4);
    // The stretch stays the last item of this layout for good. It pushes the buttons to the left,
    // and rebuildDriveBar counts on it being there.
    drives->addStretch();
    driveBarScroll_->setWidget(driveBar_);
    driveBarScroll_->setFixedHeight(34);
    grid->addWidget(driveBarScroll_, 1);

    const QColor ink = palette().color(QPalette::ButtonText);
    const auto command = [this](const char* id) {
        return viewModel_->commands().command(QString::fromLatin1(id));
    };
    // One row for each button: object name, icon path, translation key and command. The key and
    // the command id are separate strings and can differ, as with "action.sync_panel" and
    // "sync_panels". The order of the rows is the order on screen.
    const struct {
        const char* name;
        const QPainterPath& icon;
        const char* tipKey;
        Command* command;
    } buttons[] = {
        {"HomeButton", TopBarIcons::home(), "action.go_home", command("go_home")},
        {"DownloadsButton", TopBarIcons::downloads(), "action.go_downloads", command("go_downloads")},
        {"DesktopButton", TopBarIcons::desktop(), "action.go_desktop", command("go_desktop")},
        {"SyncButton", TopBarIcons::sync(), "action.sync_panel", command("sync_panels")},
        {"SwapButton", TopBarIcons::swap(), "action.swap_panels", command("swap_panels")},
        {"FavoriteButton", TopBarIcons::favorite(), "action.add_favorite", command("add_favorite")},
        {"RootButton", TopBarIcons::root(), "action.go_to_root", command("go_to_root")},
    };
    for (const auto& item : buttons) {
        auto* button = new QToolButton(bar);
        button->setObjectName(QString::fromLatin1(item.name));
        button->setIcon(iconOf(item.icon, ink));
        button->setIconSize(QSize(14, 14));
        button->setMinimumHeight(26);
        button->setCursor(Qt::PointingHandCursor);
        // Without a focus policy a click leaves the keyboard focus in the panel, so the user can
        // go on typing there.
        button->setFocusPolicy(Qt::NoFocus);
        const QString key = QString::fromLatin1(item.tipKey);
        button->setToolTip(Loc::tr(key));
        button->setAccessibleName(Loc::tr(key));
        // The translated tool tip no longer tells which text it came from, so the key is kept on
        // the button for looking it up again.
        button->setProperty("qb.tipKey", key);
        Command* command = item.command;
        // The command is the context object of the connection. If it is destroyed the connection
        // goes too, and the pointer held by the lambda is not used again.
        connect(button, &QToolButton::clicked, command, [command] { command->execute(); });
        grid->addWidget(button);
    }
    return bar;
}

void MainWindow::rebuildDriveBar() {
    // Read before the old buttons are deleted, because deleting the focused one takes the focus
    // away and the answer would be lost.
    const bool hadFocus = driveBar_->isAncestorOf(QApplication::focusWidget());
    auto* layout = static_cast<QHBoxLayout*>(driveBar_->layout());
    // Takes items from the front until only the stretch is left: with three buttons the count is 4
    // and the loop runs three times. A layout item does not own its widget, so the button and the
    // item are deleted separately.
    while (layout->count() > 1) {
        QLayoutItem* item = layout->takeAt(0);
        delete item->widget();
        delete item;
    }
    int index = 0;
    for (DriveButtonViewModel* drive : viewModel_->driveBar()->drives()) {
        // A mount that does not answer is greyed, yet stays clickable: its context menu
        // is how the user unmounts it.
        const QColor ink = drive->isAvailable() ? palette().color(QPalette::ButtonText)
                                                : palette().color(QPalette::Disabled, QPalette::ButtonText);
        auto* button = new QToolButton(driveBar_);
        button->setToolButtonStyle(drive->hasLabel() ? Qt::ToolButtonTextBesideIcon : Qt::ToolButtonIconOnly);
        button->setIcon(iconOf(drive->isCloud()            ? TopBarIcons::cloud()
                               : drive->isPairedComputer() ? TopBarIcons::desktop()
                                                           : TopBarIcons::drive(),
                               ink));
        button->setIconSize(QSize(14, 14));
        QString label = drive->label();
        // The limit is 140 pixels in the button's own font, not a number of characters. A longer
        // label loses its end to an ellipsis, so one long volume name cannot push the other drives
        // out of view.
        if (button->fontMetrics().horizontalAdvance(label) > 140)
            label = button->fontMetrics().elidedText(label, Qt::ElideRight, 140);
        button->setText(label);
        button->setToolTip(drive->tooltip());
        // The tool tip follows the language and the size unit.
        connect(drive, &DriveButtonViewModel::tooltipChanged, button,
                [button, drive] { button->setToolTip(drive->tooltip()); });
        button->setAccessibleName(drive->accessibleName());
        button->setMinimumHeight(26);
        button->setCursor(Qt::PointingHandCursor);
        // The click handler keeps a copy of the path rather than the drive model, so it does not
        // depend on how long the model lives.
        const QString path = drive->path();
        connect(button, &QToolButton::clicked, this, [this, path] {
            viewModel_->commands().command(QStringLiteral("open_drive"))->execute(path);
        });
        button->setContextMenuPolicy(Qt::CustomContextMenu);
        // The button and the model have separate lifetimes, and both are handed to a coroutine.
        // Weak pointers let the handler do nothing when either has already gone.
        QPointer<QToolButton> source(button);
        QPointer<DriveButtonViewModel> model(drive);
        connect(button, &QWidget::customContextMenuRequested, this, [this, source, model](QPoint at) {
            if (source && model)
                viewModel_->keep(showDriveContextMenuAsync(source, model, source->mapToGlobal(at)));
        });
        // Inserting at a rising index keeps the order of the drive list and leaves the stretch
        // behind the last button.
        layout->insertWidget(index++, button);
    }
    // The focus sat on a button that has just been deleted. Qt is given one turn of the event loop
    // to settle the focus; after that the active panel takes it, unless it has landed in the drive
    // bar again.
    if (hadFocus)
        QTimer::singleShot(0, this, [this] {
            if (!driveBar_->isAncestorOf(QApplication::focusWidget()))
                focusActivePanel();
        });
}

QWidget* MainWindow::buildCommandBar() {
    auto* bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("CommandBar"));
    auto* grid = new QGridLayout(bar);
    grid->setContentsMargins(0, 2, 0, 2);
    grid->setHorizontalSpacing(1);
    for (CommandBarItem* item : viewModel_->commandBar()) {
        auto* button = new QPushButton(item->text(), bar);
        button->setFocusPolicy(Qt::NoFocus);
        button->setMinimumHeight(28);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        button->setEnabled(item->isEnabled());
        button->setAutoDefault(false);
        // A new caption can be wider than the old one, so the minimum widths of the row and of the
        // window are worked out again. The button is the context object, so the connection ends
        // with it.
        connect(item, &CommandBarItem::textChanged, button, [this, button, item] {
            button->setText(item->text());
            fitCommandBar();
        });
        connect(item, &CommandBarItem::isEnabledChanged, button,
                [button, item] { button->setEnabled(item->isEnabled()); });
        // Item numbers count from 1 and grid columns from 0: item 5 sits in column 4. The click
        // passes the number itself to onFunctionKey. Equal column stretch shares spare width
        // evenly between the buttons.
        const int number = item->number();
        connect(button, &QPushButton::clicked, this, [this, number] { viewModel_->onFunctionKey(number); });
        grid->addWidget(button, 0, number - 1);
        grid->setColumnStretch(number - 1, 1);
        // This list is what applyAppearance and fitCommandBar walk; a button left out of it would
        // keep its old font and would not count towards the minimum width.
        commandButtons_.append(button);
    }
    return bar;
}

// The entry and the position are taken by value, since the coroutine goes on after the signal
// handler that started it has returned. The panel becomes active before the menu is built, so it
// is already the active one while the build is awaited.
Task<void> MainWindow::showContextMenuAsync(int panelIndex, std::optional<FileEntry> entry, QPoint at) {
    FilePanelViewModel* panel = panelIndex == 0 ? viewModel_->leftPanel() : viewModel_->rightPanel();
    viewModel_->setActive(panel);
    auto building = viewModel_->parts().contextMenu->buildAsync(panel, std::move(entry));
    const QList<ContextMenuItem> items = co_await std::move(building);
    if (items.isEmpty())
        co_return;
    popupContextMenu(items, at);
}

// The direct counterpart of showContextMenuAsync for rows of saved items: this menu is built at
// once, without waiting. A missing row is passed on to the builder as it is.
void MainWindow::showItemContextMenu(int panelIndex, std::optional<int> row, QPoint at) {
    FilePanelViewModel* panel = panelIndex == 0 ? viewModel_->leftPanel() : viewModel_->rightPanel();
    viewModel_->setActive(panel);
    popupContextMenu(viewModel_->parts().savedItems->buildPanelItemsContextMenu(panel, row), at);
}

// Returns at once with the menu open, or null when there is nothing to show. The menu deletes
// itself when it closes, so a caller must not keep the pointer beyond that.
QMenu* MainWindow::popupContextMenu(const QList<ContextMenuItem>& items, QPoint at) {
    if (items.isEmpty())
        return nullptr;
    // A lambda has no name for itself inside its own body, so it receives itself as the first
    // argument and passes that on for each level of submenus.
    auto fill = [](auto& fillRef, QMenu* menu, const QList<ContextMenuItem>& entries) -> void {
        for (const ContextMenuItem& item : entries) {
            if (item.isSeparator()) {
                menu->addSeparator();
            } else if (!item.children().isEmpty()) {
                fillRef(fillRef, menu->addMenu(item.label()), item.children());
            } else {
                QAction* action = menu->addAction(item.label());
                action->setEnabled(item.isEnabled());
                // The action is copied into the handler because the list of items may be gone by
                // the time the user picks one: popup does not wait for the choice. An item without
                // an action does nothing when picked.
                const ContextMenuItem::Action run = item.action();
                QObject::connect(action, &QAction::triggered, menu, [run] {
                    if (run)
                        run();
                });
            }
        }
    };
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    fill(fill, menu, items);
    // Connected to the hiding of the menu and not to its actions, so the focus also returns to the
    // panel when the user dismisses the menu without choosing.
    connect(menu, &QMenu::aboutToHide, this, [this] { restoreActivePanelFocus(); });
    menu->popup(at);
    return menu;
}

// --- Appearance and geometry ----------------------------------------------------------------------

void MainWindow::applyAppearance() {
    ThemeVariants::apply(ThemeVariants::fromSetting(viewModel_->parts().preferences->theme()));
    // Starts from the window's present font: an empty family or a size of 0 leaves that part as it
    // is.
    QFont font = this->font();
    if (!viewModel_->parts().preferences->fontFamily().isEmpty())
        font.setFamily(AppFonts::resolve(viewModel_->parts().preferences->fontFamily()));
    if (viewModel_->parts().preferences->fontSize() > 0)
        font.setPointSizeF(viewModel_->parts().preferences->fontSize());
    setFont(font);
    for (FilePanelView* view : {leftView_, rightView_}) {
        QFont panelFont = font;
        // Panel text is a third over one point larger than the window's: a window font of 12
        // points gives 13.33. The row spacing is set after the font.
        panelFont.setPointSizeF(font.pointSizeF() + 4.0 / 3.0);
        view->setFont(panelFont);
        view->setRowSpacing(viewModel_->parts().preferences->rowSpacing());
    }
    QFont barFont = font;
    // With a size of 12 in the settings the bar gets 13.3 points, which is also the fixed value
    // used when no size is set.
    barFont.setPointSizeF(viewModel_->parts().preferences->fontSize() > 0
                              ? viewModel_->parts().preferences->fontSize() + 1.3
                              : 13.3);
    for (QPushButton* button : commandButtons_)
        button->setFont(barFont);
    // Comes after the loop that sets the button fonts, since the widths are measured with them.
    fitCommandBar();
}

void MainWindow::fitCommandBar() {
    // Each caption keeps its whole width in every language ("F10 Beenden" was cut to
    // "10 Beende" in a window of 900): a button is never narrower than its text in its
    // own font, and the window is never narrower than the row of buttons.
    int total = 0;
    for (QPushButton* button : commandButtons_) {
        const QStyle* style = button->style();
        // The style's margin and frame are counted on both sides. With a margin of 3 and a frame
        // of 2 this gives 10, so a caption 60 pixels wide asks for 60 + 10 + 4 = 74.
        const int chrome = 2 * (style->pixelMetric(QStyle::PM_ButtonMargin, nullptr, button) +
                                style->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, button));
        const int width = button->fontMetrics().horizontalAdvance(button->text()) + chrome + 4;
        button->setMinimumWidth(width);
        total += width;
    }
    if (QWidget* bar = findChild<QWidget*>(QStringLiteral("CommandBar"))) {
        const QMargins margins = bar->layout()->contentsMargins();
        // A row has one gap fewer than it has buttons, and the maximum keeps an empty row from
        // subtracting one. Ten buttons of 80 pixels with the spacing of 1 set in buildCommandBar,
        // and side margins of 0, come to 800 + 9 = 809.
        total += margins.left() + margins.right() +
                 std::max<int>(0, int(commandButtons_.size()) - 1) *
                     static_cast<QGridLayout*>(bar->layout())->horizontalSpacing();
        if (QWidget* central = centralWidget(); central && central->layout()) {
            const QMargins outer = central->layout()->contentsMargins();
            total += outer.left() + outer.right();
        }
    }
    // The general minimum of 640 remains the lower bound, so short captions do not let the window
    // shrink below it. In the example above the minimum rises to 809.
    setMinimumWidth(std::max(640, total));
}

void MainWindow::applyGeometry() {
    const WindowGeometry& geometry = viewModel_->geometry();
    if (geometry.hasPosition()) {
        resize(geometry.width, geometry.height);
        move(geometry.x, geometry.y);
        return;
    }
    // Without a place of its own (the first start) the window fits the working area with
    // room for the window manager's frame, which comes on top of this size: a window as
    // high as the screen would have its function-key bar below the screen's edge.
    QScreen* screen = QGuiApplication::primaryScreen();
    // With no screen to measure, the size is used as stored and the placing is left to the window
    // system.
    if (!screen) {
        resize(geometry.width, geometry.height);
        return;
    }
    const QRect area = screen->availableGeometry();
    // The minimum width passed here already includes the command bar's captions, because
    // applyAppearance ran earlier in the constructor.
    const int width = int(std::lround(
        WindowSizing::fit(geometry.width, area.width(), minimumWidth(), WindowSizing::screenMargin)));
    const int height = int(std::lround(
        WindowSizing::fit(geometry.height, area.height(), minimumHeight(), WindowSizing::screenMargin)));
    resize(width, height);
    // Centred by the size the window took: never below its minimum, which the command
    // bar's captions set and which in German is wider than the size the settings give.
    const int frameRoom = int(WindowSizing::screenMargin);
    // An area 1920 wide and a window 1200 wide leave 360 on the left. Vertically the room for the
    // frame is taken off before halving. When the window is larger than the area the offset stays
    // at 0, which keeps its top left corner on the screen.
    move(area.left() + std::max(0, (area.width() - this->width()) / 2),
         area.top() + std::max(0, (area.height() - this->height() - frameRoom) / 2));
}

void MainWindow::applySplitterSizes() {
    const QList<int>& stored = viewModel_->geometry().splitterSizes;
    // Missing, zero or negative sizes leave the splitter as it is. The check also rules out a
    // division by zero further down.
    if (stored.size() < 2 || stored[0] <= 0 || stored[1] <= 0)
        return;
    // The total is 0 until the splitter has been laid out, and there is nothing to divide then.
    // This is why showEvent puts the call off by one turn of the event loop.
    const int total = splitter_->sizes().value(0) + splitter_->sizes().value(1);
    if (total <= 0)
        return;
    // Stored sizes of 300 and 100 in a splitter 1000 wide give 750 on the left. The right side
    // gets the remainder, 250, so that rounding cannot lose or add a pixel. Doubles keep the
    // product from overflowing an int.
    const int left = int(std::lround(double(total) * stored[0] / (double(stored[0]) + stored[1])));
    splitter_->setSizes({left, total - left});
}

QList<int> MainWindow::readSplitterSizes() const {
    // Gives two numbers in any case: a missing size reads as 0, which applySplitterSizes later
    // ignores.
    const QList<int> sizes = splitter_->sizes();
    return {sizes.value(0), sizes.value(1)};
}

// --- Focus --------------------------------------------------------------------------------------------

void MainWindow::focusActivePanel() {
    // While another window owned by this one is visible, the focus belongs there, so the method
    // returns before it activates this window or touches a panel.
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget != this && widget->isVisible() && widget->parentWidget() == this && widget->isWindow())
            return;
    }
    if (!isActiveWindow())
        activateWindow();
    // The left panel is also the choice when the active panel is anything but the right one. The
    // view may have no visible list, in which case the focus stays where it is.
    FilePanelView* view = viewModel_->activePanel() == viewModel_->rightPanel() ? rightView_ : leftView_;
    if (QWidget* list = view->visibleList())
        list->setFocus(Qt::TabFocusReason);
}

void MainWindow::restoreActivePanelFocus() {
    // Tried twice: a dialog or menu that is just closing may still be visible now, which makes the
    // first call return early. The second, one turn of the event loop later, finds it gone.
    focusActivePanel();
    QTimer::singleShot(0, this, &MainWindow::focusActivePanel);
}

// Looks for a visible top-level widget whose direct parent is this window. Dialogs count, and so
// does an open context menu, since it is a child of the window too.
bool MainWindow::hasBlockingOwnedWindow() const {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget == this || !widget->isVisible() || widget->parentWidget() != this)
            continue;
        // Search windows stay open beside the panels while the user works, so they are not counted
        // as blocking.
        if (searchDialogs_->isSearchWindow(widget))
            continue;
        return true;
    }
    return false;
}

void MainWindow::onPanelFocusRequested(int index) {
    // Index 0 means the left panel and any other value the right. Unlike focusActivePanel, this
    // neither looks for open dialogs nor activates the window.
    FilePanelView* view = index == 0 ? leftView_ : rightView_;
    if (QWidget* list = view->visibleList())
        list->setFocus(Qt::TabFocusReason);
}

// --- Window events ---------------------------------------------------------------------------------

void MainWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // Qt sends a show event again whenever a hidden window returns. The start-up work below must
    // run once, so later events stop here.
    if (opened_)
        return;
    opened_ = true;
    // The splitter knows its width only once shown; the stored sizes are proportions.
    QTimer::singleShot(0, this, [this] {
        // The sizes are applied before the flag is set. closeEvent saves the splitter only once
        // the flag is true, so a window closed before this turn does not overwrite the stored
        // proportions with unapplied ones.
        applySplitterSizes();
        splitterApplied_ = true;
        leftView_->visibleList() ? leftView_->visibleList()->setFocus(Qt::OtherFocusReason) : void();
        DialogWindows::windowing().setWindowListTitle(this, viewModel_->windowListTitle());
    });
    // The flag is cleared before the start, so that the request is used up once.
    if (startLanOnOpen_) {
        startLanOnOpen_ = false;
        viewModel_->keep(viewModel_->parts().controllers->startLanSyncAsync());
    }
    viewModel_->keep(offerInstallAndCheckUpdatesAsync());
}

Task<void> MainWindow::offerInstallAndCheckUpdatesAsync() {
    // Taken from the source that closeEvent cancels, so both steps below learn of the close
    // through the same token.
    const CancellationToken token = cancellation_->token();
    // The offer is awaited to its end before the update check begins, so the two do not put
    // questions to the user at the same time. Without an install controller the check follows
    // directly.
    if (InstallController* install = viewModel_->parts().controllers->installController()) {
        auto offering = install->offerAsync(token);
        co_await std::move(offering);
    }
    // The first window alone checks, and only while it is still open.
    if (!checkUpdatesOnOpen_ || !isVisible())
        co_return;
    checkUpdatesOnOpen_ = false;
    auto checking = viewModel_->parts().controllers->checkUpdatesOnStartupAsync(token);
    co_await std::move(checking);
}

bool MainWindow::event(QEvent* event) {
    if (event->type() == QEvent::WindowDeactivate) {
        // When the deactivation arrives, the window that becomes active next may not be known yet,
        // so the question is put off by one turn of the event loop.
        QTimer::singleShot(0, this, [this] {
            // No active window means the user went to another application. Another window of this
            // application counts as well, unless it is this window or a direct child of it:
            // closing one of its own dialogs should not trigger a refresh.
            if (!isActiveWindow() && QApplication::activeWindow() == nullptr)
                wentToBackground_ = true;
            else if (QApplication::activeWindow() && QApplication::activeWindow()->parentWidget() != this &&
                     QApplication::activeWindow() != this)
                wentToBackground_ = true;
        });
    } else if (event->type() == QEvent::WindowActivate && wentToBackground_) {
        // Cleared before the refresh, so one absence leads to one refresh of both panels, however
        // often the window is activated afterwards.
        wentToBackground_ = false;
        // Files may have changed while the user was elsewhere.
        for (FilePanelViewModel* panel : {viewModel_->leftPanel(), viewModel_->rightPanel()})
            viewModel_->keep(MainWindowViewModel::discard(panel->refreshIfChangedCoreAsync(false)));
    } else if (event->type() == QEvent::Enter && viewModel_->parts().dragDrop->isDragOutRefreshOpen()) {
        // Another application may have taken or changed files dragged out of a panel.
        for (FilePanelViewModel* panel : {viewModel_->leftPanel(), viewModel_->rightPanel()})
            viewModel_->keep(MainWindowViewModel::discard(panel->refreshIfChangedCoreAsync(false)));
    }
    return QMainWindow::event(event);
}

void MainWindow::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // Runs once for each attempt to close. A stage with work left ignores the event, starts that
    // work and returns; its flag or the changed state lets a later attempt pass. The stages run in
    // a fixed order: operations, archives, remote panels, then saving and teardown.
    OperationHost* operations = viewModel_->operations();
    // A window that has closed once has disposed its view model: a later close finds
    // nothing left to ask or to save.
    const bool open = !viewModel_->isDisposed();
    if (open && operations->hasRunning(viewModel_)) {
        // The window only observes its operations: they end before it goes. While the
        // application quits, the host has cancelled them and closes the windows after.
        event->ignore();
        // No question is asked while the application quits, while one is already open, or after
        // the user has agreed to cancel and the window is waiting for the work to end. In all
        // these cases the close is still refused.
        if (!operations->isShuttingDown() && !closeQuestion_ && !closeAfterOperations_)
            viewModel_->keep(askToCancelOperationsAsync());
        return;
    }
    // Open archives are saved before the window goes, also while the application quits
    // (once the host has stopped every operation), as a close of the window would.
    if (open && !closeConfirmed_ && viewModel_->parts().archives->hasOpenArchives()) {
        event->ignore();
        viewModel_->keep(shutdownThenCloseAsync(), QStringLiteral("error.archive_save"));
        return;
    }
    if (open && !remoteCloseConfirmed_ && viewModel_->parts().remotes->hasRemotePanels()) {
        // The remote panels are disconnected first; the window then closes again.
        event->ignore();
        // A second attempt while the panels are still disconnecting is refused too, but must not
        // start another disconnect.
        if (!remoteDisconnecting_)
            viewModel_->keep(disconnectThenCloseAsync());
        return;
    }
    if (open) {
        // The frame's position, which move() restores at the next start; the client
        // area's would put the window lower by the title bar each time under a window
        // manager.
        const QPoint frame = pos();
        viewModel_->setWindowGeometry(width(), height(), frame.x(), frame.y());
        // Skipped when the stored proportions have not been applied yet, since the splitter would
        // report its initial layout instead.
        if (splitterApplied_)
            viewModel_->updateSplitterSizes(readSplitterSizes());
        viewModel_->parts().runtimeSettings->saveRuntimeConfigOnClose();
        viewModel_->onWindowClosing();
    }
    QMainWindow::closeEvent(event);
    // Everything below is final and cannot be repeated, so it needs a close that was really
    // accepted.
    if (!event->isAccepted())
        return;
    // The token goes first, so that code which unwinds next already sees the cancellation. The
    // view model is disposed after the tasks are cancelled and the search windows closed, and
    // closed() comes last, when receivers find the teardown finished.
    cancellation_->cancel();
    // What the window still awaits (a dialog, a worker) unwinds now, while it lives.
    tasks_.cancel();
    // A language change from here on would queue a retranslation for a window whose view model is
    // disposed.
    disconnect(&Loc::instance(), nullptr, this, nullptr);
    searchDialogs_->closeSearchWindows();
    viewModel_->dispose();
    Q_EMIT closed();
}

Task<void> MainWindow::askToCancelOperationsAsync() {
    const QStringList buttons{Loc::tr(QStringLiteral("common.yes")), Loc::tr(QStringLiteral("common.no"))};
    // A weak pointer, because the question can be destroyed while the coroutine waits for it. The
    // answer is then read as a refusal to cancel.
    QPointer<MessageWindow> question = MessageWindow::create(
        this, Loc::tr(QStringLiteral("dialog.close_running.title")),
        Loc::tr(QStringLiteral("dialog.close_running.question")), buttons, 1, 1, MessageIcon::Question);
    // Published before the first wait: closeEvent uses it to avoid asking twice, and
    // closeIfOperationsEnded to take the question down.
    closeQuestion_ = question;
    DialogWindows::prepare(this, question);
    // The question blocks this window alone, and show returns at once, so the operations continue
    // while it is up and may end before the user answers.
    question->setWindowModality(Qt::WindowModal);
    question->show();
    QFuture<void> closing = DialogCompletion::finished(question);
    co_await std::move(closing);
    // Index 0 is the Yes button from the list above. No, or a question ended in another way,
    // leaves the operations running.
    const bool cancel = question && question->chosenIndex() == 0;
    if (question)
        question->deleteLater();
    // Has to be cleared before closeIfOperationsEnded is called below: with the pointer still set,
    // that method would try to end the question again instead of closing the window.
    closeQuestion_ = nullptr;
    if (closeAfterOperations_) {
        // The work ended while the question was up (closeIfOperationsEnded took it down).
        closeIfOperationsEnded();
        co_return;
    }
    if (!cancel) {
        restoreActivePanelFocus();
        co_return;
    }
    // Set before the cancel call, since work that ends at once can signal closeIfOperationsEnded
    // from inside it, and that call would find no close waiting.
    closeAfterOperations_ = true;
    OperationHost* operations = viewModel_->operations();
    if (operations->hasRunning(viewModel_))
        viewModel_->showStatus(Loc::tr(QStringLiteral("status.closing_after_cancel")), 0.0);
    operations->cancel(viewModel_);
    // Covers operations that had already ended, for which no further signal may come. If the
    // signal has queued the close by now, the flag is false again and this call does nothing.
    closeIfOperationsEnded();
}

void MainWindow::closeIfOperationsEnded() {
    // Other operations of this window may still be running when one ends; the close waits for the
    // last of them.
    if (viewModel_->operations()->hasRunning(viewModel_))
        return;
    if (closeQuestion_) {
        // Nothing is left to cancel: the question no longer applies, and the window
        // closes as the user asked once it has gone.
        closeAfterOperations_ = true;
        // Ending the question resumes askToCancelOperationsAsync, which clears the pointer, sees
        // the flag and calls this method again. That second call passes this branch and closes the
        // window.
        closeQuestion_->done(-1);
        return;
    }
    // The usual case: an operation ended and nobody asked to close the window.
    if (!closeAfterOperations_)
        return;
    // Cleared before the close is queued, so that another call in the meantime cannot queue a
    // second one.
    closeAfterOperations_ = false;
    // After the flow that just ended has unwound: its last steps still use the window.
    QTimer::singleShot(0, this, &QWidget::close);
}

} // namespace qb
