// Settings application and saving of MainWindowViewModel: the hidden-files switch, the
// debounced and immediate saves of the runtime state (through WindowConfiguration), the
// language, and accepted settings (the values go where SettingsApplier says, in the
// order around the language change and the panels' refresh that the window needs).

#include "app/controllers/ISettingsDialogs.h"
#include "app/viewmodels/PanelSavedItems.h"
#include "app/controllers/SettingsFlow.h"
#include "app/viewmodels/FilePanelViewModel.h"
#include "app/viewmodels/FavoritePlaces.h"
#include "app/viewmodels/MainWindowViewModelParts.h"
#include "app/viewmodels/PanelPair.h"
#include "app/viewmodels/RemotePanels.h"
#include "app/viewmodels/SettingsApplier.h"
#include "app/viewmodels/SettingsViewModel.h"
#include "app/viewmodels/StartupRestore.h"
#include "app/viewmodels/TableColumnsViewModel.h"
#include "app/viewmodels/WindowConfiguration.h"
#include "app/viewmodels/FlowControllers.h"
#include "app/viewmodels/WindowPreferences.h"
#include "app/viewmodels/WorkerTask.h"
#include "core/Exception.h"
#include "core/loc/Loc.h"
#include "core/panels/PanelIconSizes.h"
#include "core/shortcuts/Shortcuts.h"
#include "network/lan/ILanService.h"

#include <QPointer>

namespace qb {

namespace {

const QStringList& runtimeSections() {
    static const QStringList sections{QStringLiteral("general"), QStringLiteral("window"),
                                      QStringLiteral("panels"), QStringLiteral("dialogs")};
    return sections;
}

} // namespace

void MainWindowViewModel::setShowHiddenFiles(bool value) {
    if (parts_->preferences->showHiddenFiles() == value)
        return;
    for (FilePanelViewModel* panel : {leftPanel(), rightPanel()}) {
        panel->clearListingCache();
        panel->setShowHiddenFiles(value);
    }
    parts_->preferences->setShowHiddenFiles(value);
    if (isSaveSuppressed() || disposed_)
        return;
    for (FilePanelViewModel* panel : {leftPanel(), rightPanel()})
        keep(discard(panel->refreshKeepingCursorAsync()));
    parts_->settings->values().general.showHiddenFiles = value;
    // Hidden files are a preference of the user, not of one window: saved at once.
    parts_->settings->saveSections({QStringLiteral("general")});
}

// --- Saving and settings ------------------------------------------------------------------------

void MainWindowViewModel::scheduleSave() {
    if (disposed_)
        return;
    parts_->settings->scheduleSave();
}

void MainWindowViewModel::writeRuntimeState() {
    Settings& values = parts_->settings->values();
    values.general.language = parts_->preferences->language();
    values.general.showHiddenFiles = parts_->preferences->showHiddenFiles();
    values.window.width = windowWidth_;
    values.window.height = windowHeight_;
    values.window.x = windowX_;
    values.window.y = windowY_;
    PanelsSettings& panels = values.panels;
    FilePanelViewModel* left = leftPanel();
    FilePanelViewModel* right = rightPanel();
    // Only local places are remembered: a remote panel starts at home next time. Until the
    // start-up restore has brought the panels to their places, the places are the ones the
    // settings hold, not where the panels started.
    // A saved place that did not answer at start is kept until the user moves that panel.
    const StartupRestore& startup = *parts_->startup;
    const bool restoring = startup.isRunning();
    if (!restoring && !startup.keepsSavedPlace(left) && left->content() == PanelContent::Files &&
        left->fileSystem() == fileSystem_)
        panels.leftPath = left->path();
    if (!restoring && !startup.keepsSavedPlace(right) && right->content() == PanelContent::Files &&
        right->fileSystem() == fileSystem_)
        panels.rightPath = right->path();
    panels.splitterSizes = splitterSizes_;
    panels.leftIconSize = PanelIconSizes::settingsValue(left->iconSize());
    panels.rightIconSize = PanelIconSizes::settingsValue(right->iconSize());
    panels.leftViewState = left->exportViewState();
    panels.rightViewState = right->exportViewState();
    panels.leftHistory = left->exportDirectoryHistory();
    panels.rightHistory = right->exportDirectoryHistory();
    values.dialogs.searchChangesColumnWidths = searchChangesColumns_->widths();
    values.dialogs.searchChangesReviewColumnWidths = searchChangesReviewColumns_->widths();
}

void MainWindowViewModel::setUpColumnSets() {
    const DialogsSettings& dialogs = parts_->settings->values().dialogs;
    searchChangesColumns_ = new SearchChangesColumnsViewModel(this);
    searchChangesReviewColumns_ = new SearchChangesReviewColumnsViewModel(this);
    searchChangesColumns_->applyWidths(dialogs.searchChangesColumnWidths);
    searchChangesReviewColumns_->applyWidths(dialogs.searchChangesReviewColumnWidths);
    for (TableColumnsViewModel* set : {static_cast<TableColumnsViewModel*>(searchChangesColumns_),
                                       static_cast<TableColumnsViewModel*>(searchChangesReviewColumns_)})
        connect(set, &TableColumnsViewModel::widthsChanged, this, &MainWindowViewModel::scheduleSave);
}

void MainWindowViewModel::saveRuntimeConfig() {
    if (!store() || disposed_)
        return;
    parts_->settings->cancelPendingSave();
    writeRuntimeState();
    parts_->settings->saveSections(runtimeSections());
}

void MainWindowViewModel::saveRuntimeConfigOnClose() {
    if (!store() || disposed_)
        return;
    parts_->settings->cancelPendingSave();
    writeRuntimeState();
    parts_->settings->saveSectionsOnClose(runtimeSections());
}

Task<void> MainWindowViewModel::saveRuntimeConfigAsync() {
    if (!store() || disposed_)
        co_return;
    parts_->settings->cancelPendingSave();
    writeRuntimeState();
    auto saving = parts_->settings->saveSectionsAsync(runtimeSections());
    co_await std::move(saving);
}

void MainWindowViewModel::setFfmpegPath(const QString& path) {
    parts_->settings->values().general.ffmpegPath = path;
    saveRuntimeConfig();
}

void MainWindowViewModel::changeLanguage(const QString& code) {
    const QString language = Loc::normalizeLanguage(code);
    if (language == parts_->preferences->language()) {
        // A checkable menu item the user just toggled off shows the current one again.
        parts_->preferences->reannounceLanguage();
        return;
    }
    // Process-wide: every window re-texts itself, but only this one stores the choice.
    Loc::instance().setLanguage(language);
    parts_->preferences->setLanguage(language);
    parts_->settings->values().general.language = language;
    parts_->settings->values().hasExplicitLanguage = true;
    if (!disposed_)
        parts_->settings->saveSections({QStringLiteral("general")});
}

void MainWindowViewModel::changeLanguageTo(const QString& code) {
    // A pick from the Language menu is the user's choice even of the language shown; the
    // next save stores it.
    parts_->settings->values().hasExplicitLanguage = true;
    changeLanguage(code);
}

Task<void> MainWindowViewModel::applySettingsAsync(Settings accepted) {
    Parts& p = *parts_;
    SettingsApplier applier(p.settings->values(), *p.preferences, *p.panels, driveBar_);
    // The save below replaces the settings object; the sync choices are taken from here.
    const SyncSettings sync = applier.takeAccepted(accepted);
    changeLanguage(settings().general.language);
    // Set quietly: a user's toggle would save and refresh on its own, and the refresh
    // below is the only one wanted.
    applier.applyHiddenFiles();
    auto refresh = parts_->panels->refreshAsync();
    co_await std::move(refresh);
    applier.applyAfterRefresh();
    auto saving = saveRuntimeConfigAsync();
    co_await std::move(saving);
    auto updating =
        updateSyncSectionAsync([sync](SyncSettings& section) { section.copySelectionFrom(sync); });
    co_await std::move(updating);
    if (const std::shared_ptr<ILanService> service = parts_->controllers->lanServicePointer()) {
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
            showStatus(Loc::tr(QStringLiteral("lan.files.failed")), 8.0);
    }
    parts_->favorites->refreshPeerDrives();
}

Task<void> MainWindowViewModel::applyImportedSettingsAsync(Settings imported) {
    if (disposed_)
        co_return;
    // The copy replaced holds every saved connection: it is freed on a worker.
    WorkerTask::release(std::exchange(parts_->settings->values(), imported));
    shortcutMap_ = ShortcutMap::fromSettings(imported.shortcuts, Shortcuts::isMacOS());
    updateCommandBarShortcuts();
    Q_EMIT keyboardShortcutsChanged();
    // Through the dialog's model, so that the values are normalised as if accepted there.
    Settings accepted = imported;
    SettingsViewModel(imported).apply(accepted);
    auto applying = applySettingsAsync(std::move(accepted));
    co_await std::move(applying);
    parts_->remotes->refreshLabels();
    if (PanelSavedItems* items = savedItems())
        items->refreshPanelItems();
}

Task<void> MainWindowViewModel::recordSyncOperationAsync(bool isExport, QString path, QDateTime time) {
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

SettingsFlow* MainWindowViewModel::attachSettings(std::unique_ptr<ISettingsDialogs> dialogs) {
    if (SettingsFlow* existing = SettingsFlow::of(this))
        delete existing;
    return new SettingsFlow(*this, std::move(dialogs));
}

void MainWindowViewModel::updateSyncSection(const std::function<void(SyncSettings&)>& change) {
    WindowConfiguration& settings = *parts_->settings;
    if (!settings.store() || disposed_) {
        change(settings.values().sync);
        return;
    }
    settings.updateSection(QStringLiteral("sync"), [&change](Settings& fresh) { change(fresh.sync); });
    leftPanel()->setDirectoryMarks(settings.values().directoryMarks);
    rightPanel()->setDirectoryMarks(settings.values().directoryMarks);
}

Task<void> MainWindowViewModel::updateSyncSectionAsync(std::function<void(SyncSettings&)> change) {
    WindowConfiguration& settings = *parts_->settings;
    if (!settings.store() || disposed_) {
        change(settings.values().sync);
        co_return;
    }
    auto updating = settings.updateSectionAsync(QStringLiteral("sync"),
                                                [change](Settings& fresh) { change(fresh.sync); });
    co_await std::move(updating);
    leftPanel()->setDirectoryMarks(settings.values().directoryMarks);
    rightPanel()->setDirectoryMarks(settings.values().directoryMarks);
}

QString MainWindowViewModel::normalizeTheme(const QString& text) {
    return SettingsApplier::normalizeTheme(text);
}

} // namespace qb
