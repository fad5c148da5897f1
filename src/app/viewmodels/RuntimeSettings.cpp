// How a main window stores its runtime state and takes settings as its own; the
// values go where SettingsApplier says.

#include "app/viewmodels/RuntimeSettings.h"

#include "app/controllers/ISettingsDialogs.h"
#include "app/controllers/SettingsFlow.h"
#include "app/viewmodels/FavoritePlaces.h"
#include "app/viewmodels/FilePanelViewModel.h"
#include "app/viewmodels/FlowControllers.h"
#include "app/viewmodels/MainWindowViewModel.h"
#include "app/viewmodels/MainWindowViewModelParts.h"
#include "app/viewmodels/PanelNavigation.h"
#include "app/viewmodels/SettingsApplier.h"
#include "app/viewmodels/StartupRestore.h"
#include "app/viewmodels/TableColumnsViewModel.h"
#include "app/viewmodels/WindowConfiguration.h"
#include "app/viewmodels/WindowPreferences.h"
#include "app/viewmodels/WorkerTask.h"
#include "core/Exception.h"
#include "core/loc/Loc.h"
#include "core/panels/PanelIconSizes.h"
#include "network/lan/ILanService.h"

namespace qb {

namespace {

const QStringList& runtimeSections() {
    static const QStringList sections{QStringLiteral("general"), QStringLiteral("window"),
                                      QStringLiteral("panels"), QStringLiteral("dialogs")};
    return sections;
}

} // namespace

RuntimeSettings::RuntimeSettings(MainWindowViewModel& window, WindowConfiguration& configuration,
                                 WindowPreferences& preferences)
    : QObject(&window), window_(window), configuration_(configuration), preferences_(preferences) {
    // A language another window chose is this window's too: its settings dialog shows it
    // and its saves keep it.
    connect(&Loc::instance(), &Loc::languageChanged, this,
            [this] { configuration_.values().general.language = Loc::instance().language(); });
}

void RuntimeSettings::setShowHiddenFiles(bool value) {
    if (preferences_.showHiddenFiles() == value)
        return;
    for (FilePanelViewModel* panel : {window_.leftPanel(), window_.rightPanel()}) {
        panel->clearListingCache();
        panel->setShowHiddenFiles(value);
    }
    preferences_.setShowHiddenFiles(value);
    if (configuration_.isSaveSuppressed())
        return;
    // The refreshes and the save are tasks of the window: once it has closed they end
    // before their first line, so a toggle that still comes saves nothing.
    for (FilePanelViewModel* panel : {window_.leftPanel(), window_.rightPanel()})
        window_.keep(MainWindowViewModel::discard(panel->refreshKeepingCursorAsync()));
    configuration_.values().general.showHiddenFiles = value;
    // Hidden files are a preference of the user, not of one window: saved at once, by a
    // worker, so that a settings lock held elsewhere does not hold the window.
    window_.keep(configuration_.saveSectionsAsync({QStringLiteral("general")}));
}

void RuntimeSettings::writeRuntimeState() {
    Settings& values = configuration_.values();
    // The catalog's language is the last one chosen in any window of the process.
    values.general.language = Loc::instance().language();
    values.general.showHiddenFiles = preferences_.showHiddenFiles();
    values.window = window_.geometry();
    PanelsSettings& panels = values.panels;
    FilePanelViewModel* left = window_.leftPanel();
    FilePanelViewModel* right = window_.rightPanel();
    // Only local places are remembered: a remote panel starts at home next time. Until the
    // start-up restore has brought the panels to their places, the places are the ones the
    // settings hold, not where the panels started.
    // A saved place that did not answer at start is kept until the user moves that panel.
    const StartupRestore& startup = *window_.parts().startup;
    const bool restoring = startup.isRunning();
    if (!restoring && !startup.keepsSavedPlace(left) && left->content() == PanelContent::Files &&
        left->fileSystem() == window_.localFileSystem())
        panels.leftPath = left->path();
    if (!restoring && !startup.keepsSavedPlace(right) && right->content() == PanelContent::Files &&
        right->fileSystem() == window_.localFileSystem())
        panels.rightPath = right->path();
    panels.splitterSizes = window_.geometry().splitterSizes;
    panels.leftIconSize = PanelIconSizes::settingsValue(left->iconSize());
    panels.rightIconSize = PanelIconSizes::settingsValue(right->iconSize());
    panels.leftViewState = left->exportViewState();
    panels.rightViewState = right->exportViewState();
    panels.leftHistory = left->exportDirectoryHistory();
    panels.rightHistory = right->exportDirectoryHistory();
    values.dialogs.searchChangesColumnWidths = window_.searchChangesColumns()->widths();
    values.dialogs.searchChangesReviewColumnWidths = window_.searchChangesReviewColumns()->widths();
}

// Asked for by a flow's step after an await (a picked ffmpeg), which the window's close
// would have ended first.
void RuntimeSettings::saveRuntimeConfig() {
    if (!configuration_.store())
        return;
    configuration_.cancelPendingSave();
    writeRuntimeState();
    configuration_.saveSections(runtimeSections());
}

void RuntimeSettings::saveRuntimeConfigOnClose() {
    if (!configuration_.store())
        return;
    configuration_.cancelPendingSave();
    writeRuntimeState();
    configuration_.saveSectionsOnClose(runtimeSections());
}

// A save asked for while the window closes starts in its cancelled scope and ends before
// its first line: the close saved what there was.
Task<void> RuntimeSettings::saveRuntimeConfigAsync() {
    if (!configuration_.store())
        co_return;
    configuration_.cancelPendingSave();
    writeRuntimeState();
    auto saving = configuration_.saveSectionsAsync(runtimeSections());
    co_await std::move(saving);
}

void RuntimeSettings::setFfmpegPath(const QString& path) {
    configuration_.values().general.ffmpegPath = path;
    saveRuntimeConfig();
}

void RuntimeSettings::changeLanguage(const QString& code) {
    const QString language = Loc::normalizeLanguage(code);
    if (language == Loc::instance().language()) {
        // A checkable menu item the user just toggled off shows the current one again.
        preferences_.reannounceLanguage();
        return;
    }
    // Process-wide: every window re-texts itself and takes the language as its own.
    Loc::instance().setLanguage(language);
    configuration_.values().general.language = language;
    configuration_.values().hasExplicitLanguage = true;
    if (!window_.isDisposed())
        configuration_.saveSections({QStringLiteral("general")});
}

void RuntimeSettings::changeLanguageTo(const QString& code) {
    // A pick from the Language menu is the user's choice even of the language shown; the
    // next save stores it.
    configuration_.values().hasExplicitLanguage = true;
    changeLanguage(code);
}

Task<void> RuntimeSettings::applySettingsAsync(Settings accepted) {
    SettingsApplier applier(configuration_.values(), preferences_, *window_.parts().panels,
                            window_.driveBar());
    // The save below replaces the settings object; the sync choices are taken from here.
    const SyncSettings sync = applier.takeAccepted(accepted);
    changeLanguage(configuration_.values().general.language);
    // Set quietly: a user's toggle would save and refresh on its own, and the refresh
    // below is the only one wanted.
    applier.applyHiddenFiles();
    auto refresh = window_.parts().navigation->refreshPanelsAsync();
    co_await std::move(refresh);
    applier.applyAfterRefresh();
    auto saving = saveRuntimeConfigAsync();
    co_await std::move(saving);
    auto updating =
        updateSyncSectionAsync([sync](SyncSettings& section) { section.copySelectionFrom(sync); });
    co_await std::move(updating);
    if (const std::shared_ptr<ILanService> service = window_.parts().controllers->lanServicePointer()) {
        auto sharing =
            WorkerTask::run(nullptr, CancellationToken::none(), [service, share = sync.shareFiles] {
                try {
                    service->setFileSharing(share, CancellationToken::none());
                    return true;
                } catch (const std::bad_alloc&) {
                    throw;
                } catch (...) {
                    return false;
                }
            });
        const bool shared = co_await std::move(sharing);
        if (!shared)
            window_.showCatalogStatus(QStringLiteral("lan.files.failed"), {}, 8.0);
    }
    window_.parts().favorites->refreshPeerDrives();
}

Task<void> RuntimeSettings::recordSyncOperationAsync(bool isExport, QString path, QDateTime time) {
    if (path.isNull())
        throw ArgumentNullException(QStringLiteral("path"));
    const QString stamp = time.toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'"));
    auto updating = updateSyncSectionAsync([isExport, path, stamp](SyncSettings& sync) {
        if (isExport) {
            sync.lastExport = stamp;
            sync.lastExportFile = path;
        } else {
            sync.lastImport = stamp;
            sync.lastImportFile = path;
        }
    });
    co_await std::move(updating);
}

SettingsFlow* RuntimeSettings::attachSettings(std::unique_ptr<ISettingsDialogs> dialogs) {
    // Made once, with the window: the settings flow and its sync controller live as long
    // as the window, so no flow finds them replaced.
    if (SettingsFlow::of(&window_))
        throw InvalidOperationException(
            QStringLiteral("attachSettings: the window's controllers are made once, with the window."));
    return new SettingsFlow(window_, std::move(dialogs));
}

void RuntimeSettings::updateSyncSection(const std::function<void(SyncSettings&)>& change) {
    WindowConfiguration& settings = configuration_;
    if (!settings.store() || window_.isDisposed()) {
        change(settings.values().sync);
        return;
    }
    settings.updateSection(QStringLiteral("sync"), [&change](Settings& fresh) { change(fresh.sync); });
    window_.leftPanel()->setDirectoryMarks(settings.values().directoryMarks);
    window_.rightPanel()->setDirectoryMarks(settings.values().directoryMarks);
}

Task<void> RuntimeSettings::updateSyncSectionAsync(std::function<void(SyncSettings&)> change) {
    WindowConfiguration& settings = configuration_;
    if (!settings.store()) {
        change(settings.values().sync);
        co_return;
    }
    auto updating = settings.updateSectionAsync(QStringLiteral("sync"),
                                                [change](Settings& fresh) { change(fresh.sync); });
    co_await std::move(updating);
    window_.leftPanel()->setDirectoryMarks(settings.values().directoryMarks);
    window_.rightPanel()->setDirectoryMarks(settings.values().directoryMarks);
}

} // namespace qb
