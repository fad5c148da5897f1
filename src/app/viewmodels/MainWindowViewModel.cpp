#include "app/viewmodels/MainWindowViewModel.h"

#include "app/AppInfo.h"
#include "app/viewmodels/Command.h"
#include "app/viewmodels/CommandBarItem.h"
#include "app/viewmodels/DriveBarViewModel.h"
#include "app/viewmodels/FilePanelViewModel.h"
#include "app/viewmodels/PanelItemsViewModel.h"
#include "app/viewmodels/SystemDriveSource.h"
#include "core/Exception.h"
#include "core/configuration/SettingsStore.h"
#include "core/configuration/UserHome.h"
#include "core/drives/SystemDiskSpaceSource.h"
#include "core/filesystems/RemoteFileSystems.h"
#include "core/loc/ByteUnits.h"
#include "core/loc/Loc.h"
#include "core/panels/PanelIconSizes.h"
#include "core/panels/PanelSortSettings.h"
#include "core/panels/SizeDisplayUnits.h"
#include "core/scheduling/IDelayScheduler.h"
#include "core/shortcuts/Shortcuts.h"

#include <QDir>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

#include <cmath>

namespace qb {

namespace {

QCoro::Task<void> completed() {
    co_return;
}

} // namespace

QCoro::Task<void> MainWindowViewModel::discard(QCoro::Task<bool> task) {
    co_await std::move(task);
}

const QList<std::pair<int, QString>>& MainWindowViewModel::functionKeyTable() {
    static const QList<std::pair<int, QString>> table{
        {1, QStringLiteral("command.help")},     {2, QStringLiteral("command.menu")},
        {3, QStringLiteral("command.view")},     {4, QStringLiteral("command.edit")},
        {5, QStringLiteral("command.copy")},     {6, QStringLiteral("command.move")},
        {7, QStringLiteral("command.folder")},   {8, QStringLiteral("command.delete")},
        {9, QStringLiteral("command.terminal")}, {10, QStringLiteral("command.exit")},
    };
    return table;
}

MainWindowViewModel::MainWindowViewModel(Settings settings, SettingsStore* store,
                                         std::shared_ptr<IDelayScheduler> scheduler, FileSystemPtr fileSystem,
                                         std::optional<QString> homeDirectory,
                                         std::optional<StandardDirectories> standardDirectories,
                                         std::shared_ptr<IDriveSource> driveSource, QObject* parent)
    : QObject(parent), settings_(std::move(settings)), store_(store), scheduler_(std::move(scheduler)),
      fileSystem_(std::move(fileSystem)), shortcutMap_(ShortcutMap::defaults(Shortcuts::isMacOS())),
      lastOperation_(completed()) {
    if (!scheduler_)
        throw ArgumentNullException(QStringLiteral("scheduler"));
    if (!fileSystem_)
        throw ArgumentNullException(QStringLiteral("fileSystem"));
    homeDirectory_ = homeDirectory && !homeDirectory->isEmpty() ? *homeDirectory : QDir::homePath();
    standardDirectories_ =
        standardDirectories ? *standardDirectories : StandardDirectories::resolve(homeDirectory_);
    if (!driveSource)
        driveSource = std::make_shared<SystemDriveSource>();
    driveBar_ = new DriveBarViewModel(driveSource, scheduler_, this);

    suppressSaving_ = true;
    title_ = AppInfo::name() + QLatin1Char(' ') + AppInfo::version();
    rowSpacing_ = settings_.general.rowSpacing;

    Loc::instance().setLanguage(settings_.general.language);
    language_ = Loc::instance().language();
    settings_.general.language = language_;
    theme_ =
        settings_.general.theme == QLatin1String("light") || settings_.general.theme == QLatin1String("dark")
            ? settings_.general.theme
            : QStringLiteral("system");
    settings_.general.theme = theme_;
    fontFamily_ = settings_.general.fontFamily.trimmed();
    settings_.general.fontFamily = fontFamily_;
    fontSize_ = GeneralSettings::normalizeFontSize(settings_.general.fontSize);
    settings_.general.fontSize = fontSize_;

    windowWidth_ = settings_.window.width;
    windowHeight_ = settings_.window.height;
    windowX_ = settings_.window.x;
    windowY_ = settings_.window.y;
    if (!settings_.panels.splitterSizes.isEmpty())
        splitterSizes_ = settings_.panels.splitterSizes;

    QPointer<MainWindowViewModel> self(this);
    leftPanel_ = new FilePanelViewModel(
        PanelSide::Left, fileSystem_,
        [self] {
            if (self)
                self->setActive(self->leftPanel_);
        },
        scheduler_, homeDirectory_, this);
    rightPanel_ = new FilePanelViewModel(
        PanelSide::Right, fileSystem_,
        [self] {
            if (self)
                self->setActive(self->rightPanel_);
        },
        scheduler_, homeDirectory_, this);

    showHiddenFiles_ = settings_.general.showHiddenFiles;
    ByteUnits::setUseDecimal(ByteUnits::isDecimal(settings_.general.sizeUnitBase));

    for (const auto& [number, key] : functionKeyTable())
        commandBar_.append(new CommandBarItem(number, key, this));

    leftPanel_->setIconSize(PanelIconSizes::normalize(settings_.panels.leftIconSize));
    rightPanel_->setIconSize(PanelIconSizes::normalize(settings_.panels.rightIconSize));

    shortcutMap_ = ShortcutMap::fromSettings(settings_.shortcuts, Shortcuts::isMacOS());
    updateCommandBarShortcuts();

    configurePanel(leftPanel_);
    configurePanel(rightPanel_);
    subscribeNavigation(leftPanel_);
    subscribeNavigation(rightPanel_);
    leftPanel_->restoreDirectoryHistory(settings_.panels.leftHistory);
    rightPanel_->restoreDirectoryHistory(settings_.panels.rightHistory);
    leftPanel_->setDirectoryMarks(settings_.directoryMarks);
    rightPanel_->setDirectoryMarks(settings_.directoryMarks);

    activePanel_ = leftPanel_;
    leftPanel_->setIsActive(true);

    leftPanel_->setViewMode(PanelViewModes::normalize(settings_.panels.leftDefaultViewMode));
    rightPanel_->setViewMode(PanelViewModes::normalize(settings_.panels.rightDefaultViewMode));
    applySavedLayout();
    updateCommandBar();

    connect(&Loc::instance(), &Loc::propertyChanged, this, &MainWindowViewModel::onLocChanged);
    suppressSaving_ = false;
}

MainWindowViewModel::~MainWindowViewModel() {
    dispose();
}

void MainWindowViewModel::configurePanel(FilePanelViewModel* panel) {
    const GeneralSettings& general = settings_.general;
    panel->setRefreshLocalOnDirectoryEnter(general.refreshLocalOnDirectoryEnter);
    panel->setRefreshRemoteOnDirectoryEnter(general.refreshRemoteOnDirectoryEnter);
    if (panel->showHiddenFiles() != showHiddenFiles_)
        panel->clearListingCache();
    panel->setShowHiddenFiles(showHiddenFiles_);
    applyGeneralToPanel(panel, general, false);

    connect(panel, &FilePanelViewModel::viewConfigurationChanged, this, [this, panel] {
        if (panel == leftPanel_)
            settings_.panels.leftIconSize = PanelIconSizes::settingsValue(panel->iconSize());
        else
            settings_.panels.rightIconSize = PanelIconSizes::settingsValue(panel->iconSize());
        scheduleSave();
    });
    auto placeChanged = [this] { Q_EMIT windowListTitleChanged(); };
    connect(panel, &FilePanelViewModel::pathChanged, this, placeChanged);
    connect(panel, &FilePanelViewModel::displayPathChanged, this, placeChanged);
    connect(panel, &FilePanelViewModel::contentTitleChanged, this, placeChanged);
    connect(panel, &FilePanelViewModel::fileSystemChanged, this, placeChanged);
    connect(panel, &FilePanelViewModel::contentChanged, this, [this] {
        updateCommandBar();
        Q_EMIT activePanelChanged();
    });
    connect(panel->items(), &PanelItemsViewModel::propertyChanged, this, [this](const QString& name) {
        if (name == QLatin1String("CursorRow") || name == QLatin1String("Rows") || name == QLatin1String("Category"))
            updateCommandBar();
    });
    // A directory the user moved to is a change of place worth remembering.
    connect(panel, &FilePanelViewModel::directoryChanged, this, [this] { scheduleSave(); });
    connect(panel, &FilePanelViewModel::pasteRequested, this, [this, panel] { onPanelPasteRequested(panel); });
    panel->setDiskSpaceSource(SystemDiskSpaceSource::shared());
}

void MainWindowViewModel::applySavedLayout() {
    auto apply = [this](FilePanelViewModel* panel, const TomlTablePtr& state, const QString& column,
                        const QString& order) {
        if (state)
            panel->applyViewState(state);
        if (!state || !FilePanelViewModel::viewStateHasSort(state))
            panel->applySort(PanelSortSettings::normalizeColumn(column),
                             PanelSortSettings::normalizeDescending(order), false);
    };
    apply(leftPanel_, settings_.panels.leftViewState, settings_.panels.leftDefaultSortColumn,
          settings_.panels.leftDefaultSortOrder);
    apply(rightPanel_, settings_.panels.rightViewState, settings_.panels.rightDefaultSortColumn,
          settings_.panels.rightDefaultSortOrder);
}

// --- State ------------------------------------------------------------------------------

FilePanelViewModel* MainWindowViewModel::inactivePanel() const {
    return activePanel_ == leftPanel_ ? rightPanel_ : leftPanel_;
}

bool MainWindowViewModel::isActivePanelFiles() const {
    return activePanel_ && activePanel_->content() == PanelContent::Files;
}
bool MainWindowViewModel::isActivePanelConnections() const {
    return activePanel_ && activePanel_->content() == PanelContent::Connections;
}
bool MainWindowViewModel::isActivePanelTerminals() const {
    return activePanel_ && activePanel_->content() == PanelContent::Terminals;
}
bool MainWindowViewModel::canTransferBetweenPanels() const {
    return leftPanel_->content() == PanelContent::Files && rightPanel_->content() == PanelContent::Files;
}

void MainWindowViewModel::setShowHiddenFiles(bool value) {
    if (showHiddenFiles_ == value)
        return;
    showHiddenFiles_ = value;
    for (FilePanelViewModel* panel : {leftPanel_, rightPanel_}) {
        panel->clearListingCache();
        panel->setShowHiddenFiles(value);
    }
    Q_EMIT showHiddenFilesChanged();
    if (suppressSaving_ || disposed_)
        return;
    for (FilePanelViewModel* panel : {leftPanel_, rightPanel_})
        keep(discard(panel->refreshKeepingCursorAsync()));
    settings_.general.showHiddenFiles = value;
    if (store_) {
        // Hidden files are a preference of the user, not of one window: saved at once.
        settings_ = store_->saveSections(settings_, {QStringLiteral("general")});
    }
}

void MainWindowViewModel::setWindowGeometry(int width, int height, int x, int y) {
    windowWidth_ = width;
    windowHeight_ = height;
    windowX_ = x;
    windowY_ = y;
}

void MainWindowViewModel::updateSplitterSizes(const QList<int>& sizes) {
    if (sizes.isEmpty() || sizes == splitterSizes_)
        return;
    splitterSizes_ = sizes;
    scheduleSave();
}

QString MainWindowViewModel::placeName(const QString& path) {
    QString trimmed = path;
    while (trimmed.endsWith(QLatin1Char('/')) || trimmed.endsWith(QLatin1Char('\\')))
        trimmed.chop(1);
    const qsizetype cut =
        std::max(trimmed.lastIndexOf(QLatin1Char('/')), trimmed.lastIndexOf(QLatin1Char('\\')));
    const QString name = trimmed.mid(cut + 1);
    return name.isEmpty() ? path : name;
}

QString MainWindowViewModel::windowListPlace(const FilePanelViewModel* panel) {
    if (panel->content() != PanelContent::Files)
        return panel->contentTitle();
    const FileSystemPtr& fileSystem = panel->fileSystem();
    if (RemoteFileSystems::isRemote(fileSystem)) {
        QString name = RemoteFileSystems::connectionNameOf(fileSystem);
        if (name.isEmpty())
            name = RemoteFileSystems::hostOf(fileSystem);
        return name + QStringLiteral(": ") + placeName(panel->path());
    }
    QString name = placeName(panel->displayPath());
    if (dynamic_cast<const IDisplayPathFileSystem*>(fileSystem.get()) && name.endsWith(QLatin1Char('!')))
        name.chop(1);
    return name;
}

QString MainWindowViewModel::windowListTitle() const {
    return windowListPlace(leftPanel_) + QStringLiteral(" \u2014 ") + windowListPlace(rightPanel_);
}

// --- Panels and status --------------------------------------------------------------------

void MainWindowViewModel::setActive(FilePanelViewModel* panel) {
    if (!panel)
        throw ArgumentNullException(QStringLiteral("panel"));
    if (panel != leftPanel_ && panel != rightPanel_)
        throw ArgumentException(QStringLiteral("panel"), QStringLiteral("Panel nie należy do tego okna."));
    if (panel == activePanel_) {
        panel->setIsActive(true);
        return;
    }
    activePanel_->setIsActive(false);
    activePanel_ = panel;
    panel->setIsActive(true);
    updateCommandBar();
    Q_EMIT activePanelChanged();
}

void MainWindowViewModel::switchPanel() {
    setActive(inactivePanel());
    Q_EMIT panelFocusRequested(activePanel_ == leftPanel_ ? 0 : 1);
}

void MainWindowViewModel::requestPanelFocus(FilePanelViewModel* panel) {
    if (!panel)
        throw ArgumentNullException(QStringLiteral("panel"));
    Q_EMIT panelFocusRequested(panel == leftPanel_ ? 0 : 1);
}

void MainWindowViewModel::setStatusText(const QString& text) {
    if (text == statusText_)
        return;
    const QString base = AppInfo::name() + QLatin1Char(' ') + AppInfo::version();
    const QString title = text.isEmpty() ? base : base + QStringLiteral(" \u2014 ") + text;
    if (title != title_) {
        title_ = title;
        Q_EMIT titleChanged();
    }
    statusText_ = text;
    Q_EMIT statusTextChanged();
}

void MainWindowViewModel::showStatus(const QString& text, double seconds) {
    if (text.isNull())
        throw ArgumentNullException(QStringLiteral("text"));
    if (seconds < 0 || std::isnan(seconds))
        throw ArgumentOutOfRangeException(QStringLiteral("seconds"), QString::number(seconds),
                                          QStringLiteral("The time must not be negative."));
    if (statusClearing_) {
        statusClearing_->dispose();
        statusClearing_.reset();
    }
    const quint32 generation = ++statusGeneration_;
    setStatusText(text);
    if (seconds > 0) {
        const auto delay = std::chrono::milliseconds(std::llround(seconds * 1000));
        QPointer<MainWindowViewModel> self(this);
        statusClearing_ = scheduler_->schedule(delay, [self, generation] {
            if (self && !self->disposed_ && self->statusGeneration_ == generation)
                self->setStatusText(QString(QLatin1String("")));
        });
    }
}

void MainWindowViewModel::clearStatus() {
    if (statusClearing_) {
        statusClearing_->dispose();
        statusClearing_.reset();
    }
    ++statusGeneration_;
    setStatusText(QString(QLatin1String("")));
}

void MainWindowViewModel::showMessage(const QString& title, const QString& text, MessageIcon icon,
                                      const std::optional<QString>& link) {
    Q_EMIT messageRequested(MessageRequest{title, text, icon, link});
}

void MainWindowViewModel::requestClose() {
    Q_EMIT closeRequested();
}

// --- Start-up paths -------------------------------------------------------------------------

QCoro::Task<QString> MainWindowViewModel::resolveStartupLocalPathAsync(QString savedPath) {
    if (savedPath.isNull())
        co_return QString(homeDirectory_); // a copy: g++ 12 moves out of a member named in co_return
    const QString expanded = UserHome::expand(savedPath.trimmed(), homeDirectory_);
    if (expanded.isEmpty())
        co_return QString(homeDirectory_); // a copy: g++ 12 moves out of a member named in co_return
    FileSystemPtr fileSystem = fileSystem_;
    // Every awaited call is held in a named local first: g++ 12 corrupts coroutine
    // frames that await temporaries.
    QFuture<bool> check = QtConcurrent::run([fileSystem, expanded] {
        try {
            CancellationToken token;
            return fileSystem->exists(expanded, token) && fileSystem->isDirectory(expanded, token);
        } catch (const std::exception&) {
            return false;
        }
    });
    const bool usable = co_await std::move(check);
    if (usable)
        co_return expanded;
    co_return QString(homeDirectory_); // a copy: g++ 12 moves out of a member named in co_return
}

QCoro::Task<QString> MainWindowViewModel::restoreStartupPanelPathAsync(FilePanelViewModel* panel,
                                                                       QString savedPath) {
    QPointer<MainWindowViewModel> self(this);
    QPointer<FilePanelViewModel> guard(panel);
    auto resolving = resolveStartupLocalPathAsync(savedPath);
    const QString path = co_await std::move(resolving);
    if (!self || !guard || disposed_)
        co_return path;
    auto navigation = panel->navigateToAsync(path);
    const bool shown = co_await std::move(navigation);
    if (!self || !guard || disposed_)
        co_return path;
    if (!shown) {
        auto home = panel->navigateToAsync(homeDirectory_);
        co_await std::move(home);
    }
    if (!guard)
        co_return path;
    co_return panel->path();
}

QCoro::Task<void> MainWindowViewModel::restoreStartupPathsAsync() {
    QPointer<MainWindowViewModel> self(this);
    suppressSaving_ = true;
    try {
        auto leftRestore = restoreStartupPanelPathAsync(leftPanel_, settings_.panels.leftPath);
        const QString left = co_await std::move(leftRestore);
        if (!self)
            co_return;
        settings_.panels.leftPath = left;
        auto rightRestore = restoreStartupPanelPathAsync(rightPanel_, settings_.panels.rightPath);
        const QString right = co_await std::move(rightRestore);
        if (!self)
            co_return;
        settings_.panels.rightPath = right;
    } catch (...) {
        if (self)
            suppressSaving_ = false;
        throw;
    }
    suppressSaving_ = false;
}

// --- Saving -----------------------------------------------------------------------------------

void MainWindowViewModel::scheduleSave() {
    if (suppressSaving_ || disposed_ || !store_)
        return;
    if (pendingSave_)
        pendingSave_->dispose();
    QPointer<MainWindowViewModel> self(this);
    pendingSave_ = scheduler_->schedule(saveDebounce, [self] {
        if (self && !self->disposed_) {
            self->pendingSave_.reset();
            self->saveRuntimeConfig();
        }
    });
}

void MainWindowViewModel::writeRuntimeState() {
    settings_.general.language = language_;
    settings_.general.showHiddenFiles = showHiddenFiles_;
    settings_.window.width = windowWidth_;
    settings_.window.height = windowHeight_;
    settings_.window.x = windowX_;
    settings_.window.y = windowY_;
    PanelsSettings& panels = settings_.panels;
    // Only local places are remembered: a remote panel starts at home next time.
    if (leftPanel_->content() == PanelContent::Files && leftPanel_->fileSystem() == fileSystem_)
        panels.leftPath = leftPanel_->path();
    if (rightPanel_->content() == PanelContent::Files && rightPanel_->fileSystem() == fileSystem_)
        panels.rightPath = rightPanel_->path();
    panels.splitterSizes = splitterSizes_;
    panels.leftIconSize = PanelIconSizes::settingsValue(leftPanel_->iconSize());
    panels.rightIconSize = PanelIconSizes::settingsValue(rightPanel_->iconSize());
    panels.leftViewState = leftPanel_->exportViewState();
    panels.rightViewState = rightPanel_->exportViewState();
    panels.leftHistory = leftPanel_->exportDirectoryHistory();
    panels.rightHistory = rightPanel_->exportDirectoryHistory();
}

void MainWindowViewModel::saveRuntimeConfig() {
    if (!store_ || disposed_)
        return;
    if (pendingSave_) {
        pendingSave_->dispose();
        pendingSave_.reset();
    }
    writeRuntimeState();
    settings_ = store_->saveSections(settings_, {QStringLiteral("general"), QStringLiteral("window"),
                                                 QStringLiteral("panels"), QStringLiteral("dialogs")});
}

void MainWindowViewModel::changeLanguage(const QString& code) {
    const QString language = Loc::normalizeLanguage(code);
    if (language == language_) {
        // A checkable menu item the user just toggled off shows the current one again.
        Q_EMIT languageChanged();
        return;
    }
    // Process-wide: every window re-texts itself, but only this one stores the choice.
    Loc::instance().setLanguage(language);
    language_ = language;
    Q_EMIT languageChanged();
    settings_.general.language = language_;
    settings_.hasExplicitLanguage = true;
    if (store_ && !disposed_)
        settings_ = store_->saveSections(settings_, {QStringLiteral("general")});
}

void MainWindowViewModel::onLocChanged(const QString& propertyName) {
    if (propertyName != QLatin1String("Language") || disposed_)
        return;
    for (CommandBarItem* item : commandBar_)
        item->retranslate();
    leftPanel_->retranslate();
    rightPanel_->retranslate();
    driveBar_->retranslate();
    Q_EMIT windowListTitleChanged();
}

// --- Lifetime ---------------------------------------------------------------------------------

void MainWindowViewModel::keep(QCoro::Task<void>&& task) {
    lastOperation_ = std::move(task);
}

void MainWindowViewModel::onWindowClosing() {
    driveBar_->stop();
}

void MainWindowViewModel::dispose() {
    if (disposed_)
        return;
    disposed_ = true;
    disconnect(&Loc::instance(), nullptr, this, nullptr);
    for (auto* handle : {&statusClearing_, &pendingSave_}) {
        if (*handle) {
            (*handle)->dispose();
            handle->reset();
        }
    }
    driveBar_->stop();
    leftPanel_->dispose();
    rightPanel_->dispose();
}

} // namespace qb
