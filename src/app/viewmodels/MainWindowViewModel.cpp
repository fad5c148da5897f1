// Construction and wiring of MainWindowViewModel: the parts are made and connected in
// the order the window's first state needs, the panels get their general-section values
// and their events, and the parts' notifications become the view model's own.

#include "app/viewmodels/MainWindowViewModel.h"

#include "app/controllers/SearchController.h"

#include "app/services/OperationHost.h"
#include "app/viewmodels/CommandBarModel.h"
#include "app/viewmodels/CommandRegistry.h"
#include "app/viewmodels/DriveBarViewModel.h"
#include "app/viewmodels/EntryContextMenuBuilder.h"
#include "app/viewmodels/FavoritePlaces.h"
#include "app/viewmodels/FilePanelViewModel.h"
#include "app/viewmodels/FlowControllers.h"
#include "app/viewmodels/MainWindowViewModelParts.h"
#include "app/viewmodels/NetworkShares.h"
#include "app/viewmodels/OwnedCallback.h"
#include "app/viewmodels/PanelArchives.h"
#include "app/viewmodels/PanelItemsViewModel.h"
#include "app/viewmodels/PanelNavigation.h"
#include "app/viewmodels/PanelPair.h"
#include "app/viewmodels/PanelPlaces.h"
#include "app/viewmodels/PanelSavedItems.h"
#include "app/viewmodels/RemotePanels.h"
#include "app/viewmodels/RuntimeSettings.h"
#include "app/viewmodels/SettingsApplier.h"
#include "app/viewmodels/StartupRestore.h"
#include "app/viewmodels/StatusLine.h"
#include "app/viewmodels/SystemDriveSource.h"
#include "app/viewmodels/VolumeMenuFlow.h"
#include "app/viewmodels/WindowConfiguration.h"
#include "app/viewmodels/WindowDragDrop.h"
#include "app/viewmodels/WindowPreferences.h"
#include "core/Exception.h"
#include "core/drives/SystemDiskSpaceSource.h"
#include "core/filesystems/FileSystemException.h"
#include "core/filesystems/RemoteFileSystems.h"
#include "core/loc/ByteUnits.h"
#include "core/loc/Loc.h"
#include "core/panels/PanelIconSizes.h"
#include "core/panels/PanelSortSettings.h"
#include "core/shortcuts/Shortcuts.h"

#include <QDir>
#include <QPointer>

namespace qb {

// Makes a Task<void> of a Task<bool> by dropping the result, for callers such as keep() that take
// only the former. The task is a by-value parameter, so it lives in the coroutine's frame until it
// ends, and its exception still reaches whoever awaits this one.
Task<void> MainWindowViewModel::discard(Task<bool> task) {
    co_await std::move(task);
}

MainWindowViewModel::MainWindowViewModel(Settings settings, SettingsStore* store,
                                         std::shared_ptr<IDelayScheduler> scheduler, FileSystemPtr fileSystem,
                                         std::optional<QString> homeDirectory,
                                         std::optional<StandardDirectories> standardDirectories,
                                         std::shared_ptr<IDriveSource> driveSource, QObject* parent)
    : QObject(parent), scheduler_(std::move(scheduler)), fileSystem_(std::move(fileSystem)),
      shortcutMap_(ShortcutMap::defaults(Shortcuts::isMacOS())), parts_(std::make_unique<Parts>()) {
    // The members are tested, not the parameters, which were moved from in the initializer list. A
    // throw here comes before any part is made, and the destructor, whose dispose() uses the
    // parts, does not run for an object whose constructor threw.
    if (!scheduler_)
        throw ArgumentNullException(QStringLiteral("scheduler"));
    if (!fileSystem_)
        throw ArgumentNullException(QStringLiteral("fileSystem"));
    // A missing and an empty home directory both mean the system's. This must come before the next
    // step, which resolves the standard directories from it.
    homeDirectory_ = homeDirectory && !homeDirectory->isEmpty() ? *homeDirectory : QDir::homePath();
    standardDirectories_ =
        standardDirectories ? *standardDirectories : StandardDirectories::resolve(homeDirectory_);
    if (!driveSource)
        driveSource = std::make_shared<SystemDriveSource>();
    driveBar_ = new DriveBarViewModel(driveSource, scheduler_, this);

    Parts& p = *parts_;
    p.configuration = new WindowConfiguration(std::move(settings), store, scheduler_, this);
    // Restoring the panels below can raise the very signals that schedule a save. Saving stays off
    // until the last line of the constructor, so that a half-restored state is not written over
    // the user's settings.
    p.configuration->setSaveSuppressed(true);
    p.status = new StatusLine(scheduler_, this);
    // A reference to the configuration's own values, not a copy: what is normalized below is also
    // what a later save sees.
    Settings& values = p.configuration->values();
    p.preferences = new WindowPreferences(this);
    p.runtimeSettings = new RuntimeSettings(*this, *p.configuration, *p.preferences);
    p.preferences->setRowSpacing(values.general.rowSpacing);

    Loc::instance().setLanguage(values.general.language);
    // Read back after setting, so that the settings hold the language Loc really uses, even if it
    // differs from the one asked for.
    values.general.language = Loc::instance().language();
    // " Dark " in a hand-edited file is the dark theme, as the settings dialog shows it.
    values.general.theme = SettingsApplier::normalizeTheme(values.general.theme);
    p.preferences->setTheme(values.general.theme);
    values.general.fontFamily = values.general.fontFamily.trimmed();
    p.preferences->setFontFamily(values.general.fontFamily);
    // Normalized in the settings first and then handed on, so the stored size and the shown size
    // are the same number.
    values.general.fontSize = GeneralSettings::normalizeFontSize(values.general.fontSize);
    p.preferences->setFontSize(values.general.fontSize);

    // The cast assigns only the WindowSettings part of geometry_. Splitter sizes from the panels
    // section then take precedence, unless that list is empty.
    static_cast<WindowSettings&>(geometry_) = values.window;
    if (!values.panels.splitterSizes.isEmpty())
        geometry_.splitterSizes = values.panels.splitterSizes;

    p.panels = new PanelPair(fileSystem_, scheduler_, homeDirectory_, this);
    // Work started by a command goes through keep(), so its failure is shown like that of any
    // other flow of this window, under the title key the command gave.
    p.commands = new CommandRegistry(
        [this](Task<void>&& task, const QString& errorTitleKey) { keep(std::move(task), errorTitleKey); },
        this);
    registerCommands();
    // The parts from here on receive this window while it is still being constructed, and several
    // take the configuration or the panels by reference, so those two have to be made earlier.
    p.controllers = new FlowControllers(*this, scheduler_);
    p.navigation = new PanelNavigation(*this, *p.panels);
    p.networkShares = new NetworkShares(*this);
    p.favorites = new FavoritePlaces(*this, *p.configuration, *p.panels);
    p.startup = new StartupRestore(*this, *p.configuration);
    p.dragDrop = new WindowDragDrop(*this, scheduler_);
    p.contextMenu = new EntryContextMenuBuilder(*this);
    p.volumes = new VolumeMenuFlow(*this);
    p.contextMenu->setScopes({});
    setUpColumnSets();
    p.remotes = new RemotePanels(*this, *p.configuration);
    p.savedItems = new PanelSavedItems(*this);

    p.preferences->setShowHiddenFiles(values.general.showHiddenFiles);
    // This is a static setting, shared by everything in the process that formats sizes, not a
    // value of this window alone.
    ByteUnits::setUseDecimal(ByteUnits::isDecimal(values.general.sizeUnitBase));
    p.commandBar = new CommandBarModel(this);

    FilePanelViewModel* left = p.panels->left();
    FilePanelViewModel* right = p.panels->right();
    left->setIconSize(PanelIconSizes::normalize(values.panels.leftIconSize));
    right->setIconSize(PanelIconSizes::normalize(values.panels.rightIconSize));

    // Replaces the platform defaults from the initializer list with the user's shortcuts. The
    // command bar model was made above, so it can take them over at once.
    shortcutMap_ = ShortcutMap::fromSettings(values.shortcuts, Shortcuts::isMacOS());
    updateCommandBarShortcuts();

    configurePanel(left);
    configurePanel(right);
    p.savedItems->attachPanels();
    for (FilePanelViewModel* panel : {left, right}) {
        // Every directory either panel moves to is offered to the network shares part, not only
        // those of the active panel.
        connect(panel, &FilePanelViewModel::directoryChanged, this,
                [this](const QString& path) { parts_->networkShares->remember(path); });
        // Captures the panel that asked, so the rename runs there even if the other panel becomes
        // active meanwhile.
        connect(panel, &FilePanelViewModel::renameRequested, this,
                [this, panel](const RenameRequest& request) {
                    keep(parts_->navigation->renameEntryAsync(panel, request.entry, request.newName),
                         QStringLiteral("error.rename"));
                });
    }
    left->restoreDirectoryHistory(values.panels.leftHistory);
    right->restoreDirectoryHistory(values.panels.rightHistory);
    // Each panel has a history of its own, but both get the same directory marks.
    left->setDirectoryMarks(values.directoryMarks);
    right->setDirectoryMarks(values.directoryMarks);

    // Done before activeChanged is connected below, so this first activation does not emit
    // activePanelChanged; the command bar is brought up to date by the direct call further down.
    p.panels->activateLeft();

    // The default view mode is set before the saved layout, so that whatever a saved view state
    // contains is applied last and wins.
    left->setViewMode(PanelViewModes::normalize(values.panels.leftDefaultViewMode));
    right->setViewMode(PanelViewModes::normalize(values.panels.rightDefaultViewMode));
    applySavedLayout();
    updateCommandBar();
    p.archives = new PanelArchives(*this);

    // The parts' own notifications are the window's.
    connect(p.status, &StatusLine::titleChanged, this, &MainWindowViewModel::titleChanged);
    connect(p.status, &StatusLine::textChanged, this, &MainWindowViewModel::statusTextChanged);
    // Otherwise every change the user makes is dropped without a word.
    connect(
        p.configuration, &WindowConfiguration::fileMalformed, this, [this](const QString& path, int line) {
            showStatus(
                Loc::tr(QStringLiteral("status.settings_file_malformed"),
                        {{QStringLiteral("path"), path}, {QStringLiteral("line"), QString::number(line)}}),
                15.0);
        });
    connect(p.panels, &PanelPair::activeChanged, this, [this] {
        updateCommandBar();
        Q_EMIT activePanelChanged();
    });
    // The settings part keeps the callback and may call it after the window has gone.
    // The write goes to a worker: a save after every directory change must not hold the
    // window while another process holds the settings lock or the file is large.
    p.configuration->setRuntimeSave(
        whileAlive(this, [this] { keep(parts_->runtimeSettings->saveRuntimeConfigAsync()); }));

    // Loc is a program-wide object that outlives this window, which is why dispose() cuts this
    // connection.
    connect(&Loc::instance(), &Loc::propertyChanged, this, &MainWindowViewModel::onLocChanged);
    attachRemotePanels();
    p.configuration->setSaveSuppressed(false);
}

// Disposes in the body, while the members and the child objects are still there. After an earlier
// dispose() this does nothing.
MainWindowViewModel::~MainWindowViewModel() {
    dispose();
}

// Gives a panel its general settings and then connects its events, so applying the settings does
// not reach the handlers made here. Call it once per panel: a second call would add a second set
// of connections, and each handler would run twice.
void MainWindowViewModel::configurePanel(FilePanelViewModel* panel) {
    const GeneralSettings& general = settings().general;
    panel->setRefreshLocalOnDirectoryEnter(general.refreshLocalOnDirectoryEnter);
    panel->setRefreshRemoteOnDirectoryEnter(general.refreshRemoteOnDirectoryEnter);
    // Cached listings may have been made under the other choice for hidden files, so they are
    // dropped before the flag changes.
    if (panel->showHiddenFiles() != parts_->preferences->showHiddenFiles())
        panel->clearListingCache();
    panel->setShowHiddenFiles(parts_->preferences->showHiddenFiles());
    SettingsApplier::applyGeneralToPanel(panel, general, false);

    connect(panel, &FilePanelViewModel::viewConfigurationChanged, this, [this, panel] {
        // The conditional picks the field itself, not its value: a change in the left panel is
        // written to leftIconSize, one in the other panel to rightIconSize.
        PanelsSettings& panels = parts_->configuration->values().panels;
        (panel == leftPanel() ? panels.leftIconSize : panels.rightIconSize) =
            PanelIconSizes::settingsValue(panel->iconSize());
        scheduleSave();
    });
    // The window list title is built from both panels' places, so four different changes in either
    // panel lead to the same notification.
    auto placeChanged = [this] { Q_EMIT windowListTitleChanged(); };
    connect(panel, &FilePanelViewModel::pathChanged, this, placeChanged);
    connect(panel, &FilePanelViewModel::displayPathChanged, this, placeChanged);
    connect(panel, &FilePanelViewModel::contentTitleChanged, this, placeChanged);
    connect(panel, &FilePanelViewModel::fileSystemChanged, this, placeChanged);
    // Also emitted when the active panel stays the same, or when the change was in the inactive
    // one: listeners are told to read the panel's state again.
    connect(panel, &FilePanelViewModel::contentChanged, this, [this] {
        updateCommandBar();
        Q_EMIT activePanelChanged();
    });
    // The items report changes by name. Only these three update the command bar; the rest are
    // ignored, and a renamed property would silently stop the update.
    connect(panel->items(), &PanelItemsViewModel::propertyChanged, this, [this](const QString& name) {
        if (name == QLatin1String("CursorRow") || name == QLatin1String("Rows") ||
            name == QLatin1String("Category"))
            updateCommandBar();
    });
    // A directory the user moved to is a change of place worth remembering.
    connect(panel, &FilePanelViewModel::directoryChanged, this, [this] { scheduleSave(); });
    connect(panel, &FilePanelViewModel::pasteRequested, this,
            [this, panel] { onPanelPasteRequested(panel); });
    connect(panel, &FilePanelViewModel::directoryAccessRefused, this,
            [this](const QString& text) { showStatus(text, 5); });
    // A folder that cannot be listed (a server that went away, a refused path) leaves the
    // panel as it was; the status line says why, as for a local folder that is refused.
    // A paired computer's failure has a box of its own (FavoritePlaces).
    connect(panel, &FilePanelViewModel::directoryLoadFailed, this,
            [this, panel](const FileSystemException& error) {
                const IRemoteFileSystem* remote = RemoteFileSystems::asRemote(panel->fileSystem());
                // The pointer is null when the panel's file system is not a remote one, so that
                // test has to come before the protocol is asked for.
                if (!remote || remote->remoteProtocol() != RemoteProtocol::Lan)
                    showStatus(error.message(), 5);
            });
    connect(panel, &FilePanelViewModel::directoryMissing, this, [this](const QString& path) {
        showCatalogStatus(QStringLiteral("status.local_directory_missing"), {{QStringLiteral("path"), path}},
                          5);
    });
    connect(panel, &FilePanelViewModel::notAFolder, this, [this](const QString& path) {
        showCatalogStatus(QStringLiteral("status.path_not_folder"), {{QStringLiteral("path"), path}}, 5);
    });
    panel->setDiskSpaceSource(SystemDiskSpaceSource::shared());
}

// Three cases per panel. Without a saved state the default sort column and order are applied; with
// a state that holds no sort, the state and then the default sort; with a state that holds one,
// the state alone, so the defaults do not overwrite the sort the user left.
void MainWindowViewModel::applySavedLayout() {
    const PanelsSettings& panels = settings().panels;
    auto apply = [](FilePanelViewModel* panel, const TomlTablePtr& state, const QString& column,
                    const QString& order) {
        if (state)
            panel->applyViewState(state);
        if (!state || !FilePanelViewModel::viewStateHasSort(state))
            panel->applySort(PanelSortSettings::normalizeColumn(column),
                             PanelSortSettings::normalizeDescending(order), false);
    };
    apply(leftPanel(), panels.leftViewState, panels.leftDefaultSortColumn, panels.leftDefaultSortOrder);
    apply(rightPanel(), panels.rightViewState, panels.rightDefaultSortColumn, panels.rightDefaultSortOrder);
}

// Only records the values. Unlike a change of the splitter sizes, it schedules no save.
void MainWindowViewModel::setWindowGeometry(int width, int height, int x, int y) {
    geometry_.width = width;
    geometry_.height = height;
    geometry_.x = x;
    geometry_.y = y;
}

// An empty list would lose the remembered sizes, and an unchanged one is not worth a write:
// reporting 300 and 500 twice in a row schedules one save.
void MainWindowViewModel::updateSplitterSizes(const QList<int>& sizes) {
    if (sizes.isEmpty() || sizes == geometry_.splitterSizes)
        return;
    geometry_.splitterSizes = sizes;
    scheduleSave();
}

// The left panel's place comes first whichever panel is active, as in "Documents — Downloads".
QString MainWindowViewModel::windowListTitle() const {
    return PanelPlaces::windowListPlace(leftPanel()) + QStringLiteral(" \u2014 ") +
           PanelPlaces::windowListPlace(rightPanel());
}

// --- Panels and status --------------------------------------------------------------------

void MainWindowViewModel::setActive(FilePanelViewModel* panel) {
    parts_->panels->setActive(panel);
}

// Only announces the wish: the signal carries the panel's index, and moving the keyboard focus is
// left to the view.
void MainWindowViewModel::requestPanelFocus(FilePanelViewModel* panel) {
    if (!panel)
        throw ArgumentNullException(QStringLiteral("panel"));
    Q_EMIT panelFocusRequested(parts_->panels->indexOf(panel));
}

void MainWindowViewModel::showStatus(const QString& text, double seconds) {
    parts_->status->show(text, seconds);
}

// Lets callers give whole seconds. The explicit conversion to double selects the other overload;
// without it this function would call itself endlessly.
void MainWindowViewModel::showStatus(const QString& text, int seconds) {
    showStatus(text, double(seconds));
}

// Hands on the key and its arguments instead of a finished text, which lets the status line form
// the text again when the language changes. A text given to showStatus() arrives already
// translated.
void MainWindowViewModel::showCatalogStatus(const QString& key, const LocArgs& args, double seconds) {
    parts_->status->showCatalogText(key, args, seconds);
}

void MainWindowViewModel::clearStatus() {
    parts_->status->clear();
}

// Opens no box itself; the receiver of the signal decides how the request is shown.
void MainWindowViewModel::showMessage(const QString& title, const QString& text, MessageIcon icon,
                                      const std::optional<QString>& link) {
    Q_EMIT messageRequested(MessageRequest{title, text, icon, link});
}

void MainWindowViewModel::requestClose() {
    Q_EMIT closeRequested();
}

// Reacts to the language alone among Loc's properties. Each part renews its own texts, and the
// window list title is announced because it is composed on request.
void MainWindowViewModel::onLocChanged(const QString& propertyName) {
    if (propertyName != QLatin1String("Language") || disposed_)
        return;
    parts_->commandBar->retranslate();
    leftPanel()->retranslate();
    rightPanel()->retranslate();
    driveBar_->retranslate();
    parts_->status->retranslate();
    Q_EMIT windowListTitleChanged();
}

// --- Lifetime ---------------------------------------------------------------------------------

OperationHost* MainWindowViewModel::operations() const {
    // Made at the first need, so a window that is given a host beforehand does not create a spare
    // one.
    if (!operations_) {
        // Window-less use (tests, tools): a host of the view model's own.
        auto* self = const_cast<MainWindowViewModel*>(this);
        // Goes through the setter and not the field, so that the failures of the host made here
        // are connected as well.
        self->setOperationHost(new OperationHost(self));
    }
    return operations_;
}

OperationScope MainWindowViewModel::beginOperation(const QString& kind) {
    return operations()->begin(this, kind);
}

void MainWindowViewModel::setOperationHost(OperationHost* host) {
    if (!host)
        throw ArgumentNullException(QStringLiteral("host"));
    // The former host is let go first. Without this its failures would still be shown here, and
    // setting the same host again would show each failure twice.
    if (operations_)
        disconnect(operations_, &OperationHost::failed, this, nullptr);
    operations_ = host;
    // Failures of this window's work are shown as the flow's own error box would be.
    connect(host, &OperationHost::failed, this,
            [this](QObject* owner, const QString& title, const QString& message) {
                // The signal names the owner of the failed work, and this window reports only its
                // own. After dispose() a late failure no longer opens a message.
                if (owner == this && !disposed_)
                    showMessage(title, message, MessageIcon::Critical);
            });
}

// Hands the task over to the host with this window as its owner, so the caller need not await it.
// The owner is what brings a failure back to the handler in setOperationHost().
void MainWindowViewModel::keep(Task<void>&& task, const QString& errorTitleKey) {
    operations()->keep(this, std::move(task), errorTitleKey);
}

// Stops the drive bar ahead of dispose(), which stops it again, so stop() has to tolerate a second
// call.
void MainWindowViewModel::onWindowClosing() {
    driveBar_->stop();
}

// Ends the window's work in a fixed order: flows, search, language events, then the parts. The
// panels go last, after everything above that may still use them has ended.
void MainWindowViewModel::dispose() {
    if (disposed_)
        return;
    // Set before the cancellation below, so that a handler run by an unwinding flow already sees
    // the window as disposed, and a nested call returns at once.
    disposed_ = true;
    // Every await of the window's flows unwinds now, while the models it uses live.
    tasks_.cancel();
    // A running search stops, and its worker has returned, before the models go.
    if (SearchController* search = parts_->controllers->searchController())
        search->shutdown();
    // Cuts every connection from Loc to this object, so a later language change does not reach
    // disposed parts.
    disconnect(&Loc::instance(), nullptr, this, nullptr);
    parts_->status->dispose();
    parts_->configuration->dispose();
    driveBar_->stop();
    parts_->panels->dispose();
}

} // namespace qb
