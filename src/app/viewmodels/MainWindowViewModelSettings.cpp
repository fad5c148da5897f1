// Settings application of MainWindowViewModel: accepted settings reach the panels, the
// appearance, the language and the hidden-files switch in a fixed order, then the
// window saves its runtime state and the sync choices.

#include "app/viewmodels/DriveBarViewModel.h"
#include "app/viewmodels/FilePanelViewModel.h"
#include "app/viewmodels/MainWindowViewModel.h"
#include "core/configuration/SettingsStore.h"
#include "core/loc/ByteUnits.h"
#include "core/panels/PanelIconSizes.h"
#include "core/panels/PanelSortSettings.h"
#include "core/panels/SizeDisplayUnits.h"

#include <QPointer>

namespace qb {

namespace {

struct PanelSort {
    PanelColumn column;
    bool descending;
};

} // namespace

void MainWindowViewModel::applyGeneralToPanel(FilePanelViewModel* panel, const GeneralSettings& general,
                                              bool unitBaseChanged) {
    panel->setSizeDisplayUnit(SizeDisplayUnits::normalize(general.sizeDisplayUnit));
    const SizeUnit summaryUnit = SizeDisplayUnits::normalize(general.summarySizeUnit);
    if (summaryUnit != panel->summarySizeUnit()) {
        panel->setSummarySizeUnit(summaryUnit);
        panel->publishRows();
    }
    panel->setSummaryRecursiveLocal(general.summaryRecursiveLocal);
    panel->setSummaryRecursiveNetwork(general.summaryRecursiveNetwork);
    panel->setSummaryRecursiveRemote(general.summaryRecursiveRemote);
    if (panel->bdSpareAreas()) {
        panel->setBdSpareAreas(false);
        panel->refreshDiscTemplate();
    }
    panel->setRememberDirectorySelectionOnParent(general.rememberDirectorySelectionOnParent);
    const int limit = std::clamp(general.directoryHistoryLimit, 5, 100);
    if (limit != panel->directoryHistoryLimit()) {
        panel->setDirectoryHistoryLimit(limit);
        panel->trimDirectoryHistory(nullptr);
        panel->rebuildDirectoryHistoryDisplay();
    }
    if (unitBaseChanged)
        panel->refreshSizeTexts();
}

QString MainWindowViewModel::normalizeTheme(const QString& text) {
    const QString theme = text.trimmed().toLower();
    if (theme == QLatin1String("light") || theme == QLatin1String("dark"))
        return theme;
    return QStringLiteral("system");
}

QCoro::Task<void> MainWindowViewModel::applySettingsAsync(Settings accepted) {
    QPointer<MainWindowViewModel> self(this);
    auto sortOf = [](const QString& column, const QString& order) {
        return PanelSort{PanelSortSettings::normalizeColumn(column),
                         PanelSortSettings::normalizeDescending(order)};
    };
    // A panel keeps the sort the user gave it unless the default sort itself changed.
    const PanelSort leftSort =
        sortOf(settings_.panels.leftDefaultSortColumn, settings_.panels.leftDefaultSortOrder);
    const PanelSort rightSort =
        sortOf(settings_.panels.rightDefaultSortColumn, settings_.panels.rightDefaultSortOrder);

    // What the settings dialog edits; every other section stays the window's own.
    settings_.general = accepted.general;
    PanelsSettings& panels = settings_.panels;
    panels.leftDefaultViewMode = accepted.panels.leftDefaultViewMode;
    panels.rightDefaultViewMode = accepted.panels.rightDefaultViewMode;
    panels.leftIconSize = accepted.panels.leftIconSize;
    panels.rightIconSize = accepted.panels.rightIconSize;
    panels.leftDefaultSortColumn = accepted.panels.leftDefaultSortColumn;
    panels.leftDefaultSortOrder = accepted.panels.leftDefaultSortOrder;
    panels.rightDefaultSortColumn = accepted.panels.rightDefaultSortColumn;
    panels.rightDefaultSortOrder = accepted.panels.rightDefaultSortOrder;

    for (auto [panel, mode] : {std::pair{leftPanel_, panels.leftDefaultViewMode},
                               std::pair{rightPanel_, panels.rightDefaultViewMode}}) {
        const PanelViewMode normalized = PanelViewModes::normalize(mode);
        if (normalized != panel->viewMode())
            panel->setViewMode(normalized);
    }
    leftPanel_->setIconSize(PanelIconSizes::normalize(panels.leftIconSize));
    rightPanel_->setIconSize(PanelIconSizes::normalize(panels.rightIconSize));
    // The save below replaces the settings object; the sync choices are taken from here.
    const SyncSettings sync = accepted.sync;

    GeneralSettings& general = settings_.general;
    const QString theme = normalizeTheme(general.theme);
    general.theme = theme;
    if (theme != theme_) {
        theme_ = theme;
        Q_EMIT themeChanged();
    }
    const QString fontFamily = general.fontFamily.trimmed();
    if (fontFamily != fontFamily_) {
        fontFamily_ = fontFamily;
        Q_EMIT fontFamilyChanged();
    }
    const double fontSize = GeneralSettings::normalizeFontSize(general.fontSize);
    if (fontSize != fontSize_) {
        fontSize_ = fontSize;
        Q_EMIT fontSizeChanged();
    }
    if (general.rowSpacing != rowSpacing_) {
        rowSpacing_ = general.rowSpacing;
        Q_EMIT rowSpacingChanged();
    }

    const bool decimal = ByteUnits::isDecimal(general.sizeUnitBase);
    const bool unitBaseChanged = decimal != ByteUnits::useDecimal();
    ByteUnits::setUseDecimal(decimal);
    applyGeneralToPanel(leftPanel_, general, unitBaseChanged);
    applyGeneralToPanel(rightPanel_, general, unitBaseChanged);
    if (unitBaseChanged)
        driveBar_->retranslate();

    changeLanguage(general.language);

    // Set directly, not through setShowHiddenFiles: that would save and refresh on its
    // own, and the refresh below is the only one wanted.
    const bool showHidden = settings_.general.showHiddenFiles;
    if (showHidden != showHiddenFiles_) {
        showHiddenFiles_ = showHidden;
        Q_EMIT showHiddenFilesChanged();
    }
    for (FilePanelViewModel* panel : {leftPanel_, rightPanel_}) {
        if (panel->showHiddenFiles() != showHidden) {
            panel->clearListingCache();
            panel->setShowHiddenFiles(showHidden);
        }
    }
    auto refresh = refreshPanelsAsync();
    co_await std::move(refresh);
    if (!self || disposed_)
        co_return;

    for (FilePanelViewModel* panel : {leftPanel_, rightPanel_}) {
        panel->setRefreshLocalOnDirectoryEnter(settings_.general.refreshLocalOnDirectoryEnter);
        panel->setRefreshRemoteOnDirectoryEnter(settings_.general.refreshRemoteOnDirectoryEnter);
    }

    const PanelSort newLeft =
        sortOf(settings_.panels.leftDefaultSortColumn, settings_.panels.leftDefaultSortOrder);
    const PanelSort newRight =
        sortOf(settings_.panels.rightDefaultSortColumn, settings_.panels.rightDefaultSortOrder);
    if (newLeft.column != leftSort.column || newLeft.descending != leftSort.descending)
        leftPanel_->applySort(newLeft.column, newLeft.descending, false);
    if (newRight.column != rightSort.column || newRight.descending != rightSort.descending)
        rightPanel_->applySort(newRight.column, newRight.descending, false);

    saveRuntimeConfig();
    updateSyncSection([sync](SyncSettings& section) { section.copySelectionFrom(sync); });
}

void MainWindowViewModel::updateSyncSection(const std::function<void(SyncSettings&)>& change) {
    if (!store_ || disposed_) {
        change(settings_.sync);
        return;
    }
    settings_ = store_->updateSection(settings_, QStringLiteral("sync"),
                                      [&change](Settings& fresh) { change(fresh.sync); });
    leftPanel_->setDirectoryMarks(settings_.directoryMarks);
    rightPanel_->setDirectoryMarks(settings_.directoryMarks);
}

} // namespace qb
