/*
 * Carries accepted settings from the dialog's copy into the window's live settings, and from there
 * into the preferences, both panels and the drive bar. takeAccepted has to run first, because the
 * later steps read the settings object it fills and not the accepted copy. Most values are
 * normalised on the way, and the costlier panel work runs only where a value differs from what the
 * panel has. The size-unit base is state shared through ByteUnits, so it is switched before the
 * panels refresh their texts.
 */
#include "app/viewmodels/SettingsApplier.h"

#include "app/viewmodels/DriveBarViewModel.h"
#include "app/viewmodels/FilePanelViewModel.h"
#include "app/viewmodels/PanelPair.h"
#include "app/viewmodels/WindowPreferences.h"
#include "core/loc/ByteUnits.h"
#include "core/panels/PanelIconSizes.h"
#include "core/panels/PanelSortSettings.h"
#include "core/panels/SizeDisplayUnits.h"

#include <algorithm>

namespace qb {

// Both texts are normalised here, so applyAfterRefresh compares sorts by meaning and not by
// spelling.
SettingsApplier::PanelSort SettingsApplier::sortOf(const QString& column, const QString& order) {
    return PanelSort{PanelSortSettings::normalizeColumn(column),
                     PanelSortSettings::normalizeDescending(order)};
}

// The default sorts are read now because takeAccepted overwrites the same settings fields; read
// after it, they would equal the new values and no change would be noticed. The referenced objects
// have to outlive the applier.
SettingsApplier::SettingsApplier(Settings& settings, WindowPreferences& preferences, PanelPair& panels,
                                 DriveBarViewModel* driveBar)
    : settings_(settings), preferences_(preferences), panels_(panels), driveBar_(driveBar),
      leftSort_(sortOf(settings.panels.leftDefaultSortColumn, settings.panels.leftDefaultSortOrder)),
      rightSort_(sortOf(settings.panels.rightDefaultSortColumn, settings.panels.rightDefaultSortOrder)) {}

void SettingsApplier::applyGeneralToPanel(FilePanelViewModel* panel, const GeneralSettings& general,
                                          bool unitBaseChanged) {
    panel->setSizeDisplayUnit(SizeDisplayUnits::normalize(general.sizeDisplayUnit));
    const SizeUnit summaryUnit = SizeDisplayUnits::normalize(general.summarySizeUnit);
    // Rows are published again only for a real change of unit.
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
    // A stored 3 becomes 5 and 250 becomes 100. The bounds equal
    // SettingsRanges::directoryHistoryLimit and have to change together with it.
    const int limit = std::clamp(general.directoryHistoryLimit, 5, 100);
    if (limit != panel->directoryHistoryLimit()) {
        panel->setDirectoryHistoryLimit(limit);
        panel->trimDirectoryHistory(nullptr);
        panel->rebuildDirectoryHistoryDisplay();
    }
    // The caller has already switched the base in ByteUnits, so size texts made earlier still show
    // the old one.
    if (unitBaseChanged)
        panel->refreshSizeTexts();
}

QString SettingsApplier::normalizeTheme(const QString& text) {
    const QString theme = text.trimmed().toLower();
    if (theme == QLatin1String("light") || theme == QLatin1String("dark"))
        return theme;
    return QStringLiteral("system");
}

SyncSettings SettingsApplier::takeAccepted(const Settings& accepted) {
    settings_.general = accepted.general;
    // Copied field by field, so whatever else the panels section holds keeps the window's own
    // value.
    PanelsSettings& panels = settings_.panels;
    panels.leftDefaultViewMode = accepted.panels.leftDefaultViewMode;
    panels.rightDefaultViewMode = accepted.panels.rightDefaultViewMode;
    panels.leftIconSize = accepted.panels.leftIconSize;
    panels.rightIconSize = accepted.panels.rightIconSize;
    panels.leftDefaultSortColumn = accepted.panels.leftDefaultSortColumn;
    panels.leftDefaultSortOrder = accepted.panels.leftDefaultSortOrder;
    panels.rightDefaultSortColumn = accepted.panels.rightDefaultSortColumn;
    panels.rightDefaultSortOrder = accepted.panels.rightDefaultSortOrder;

    FilePanelViewModel* left = panels_.left();
    FilePanelViewModel* right = panels_.right();
    for (auto [panel, mode] :
         {std::pair{left, panels.leftDefaultViewMode}, std::pair{right, panels.rightDefaultViewMode}}) {
        const PanelViewMode normalized = PanelViewModes::normalize(mode);
        if (normalized != panel->viewMode())
            panel->setViewMode(normalized);
    }
    left->setIconSize(PanelIconSizes::normalize(panels.leftIconSize));
    right->setIconSize(PanelIconSizes::normalize(panels.rightIconSize));

    GeneralSettings& general = settings_.general;
    // The normalised theme also goes back into the settings, so the stored text and the preference
    // agree; font family and size are normalised only for the preferences.
    const QString theme = normalizeTheme(general.theme);
    general.theme = theme;
    preferences_.setTheme(theme);
    preferences_.setFontFamily(general.fontFamily.trimmed());
    preferences_.setFontSize(GeneralSettings::normalizeFontSize(general.fontSize));
    preferences_.setRowSpacing(general.rowSpacing);

    const bool decimal = ByteUnits::isDecimal(general.sizeUnitBase);
    // Has to be compared before the next line sets the new base; afterwards the two would always
    // be equal and nothing would be refreshed.
    const bool unitBaseChanged = decimal != ByteUnits::useDecimal();
    ByteUnits::setUseDecimal(decimal);
    applyGeneralToPanel(left, general, unitBaseChanged);
    applyGeneralToPanel(right, general, unitBaseChanged);
    if (unitBaseChanged)
        driveBar_->retranslate();
    return accepted.sync;
}

void SettingsApplier::applyHiddenFiles() {
    const bool showHidden = settings_.general.showHiddenFiles;
    preferences_.setShowHiddenFiles(showHidden);
    for (FilePanelViewModel* panel : {panels_.left(), panels_.right()}) {
        if (panel->showHiddenFiles() != showHidden) {
            // The cache is emptied before the switch changes, so no listing kept from the old
            // setting is reused under the new one.
            panel->clearListingCache();
            panel->setShowHiddenFiles(showHidden);
        }
    }
}

void SettingsApplier::applyAfterRefresh() {
    for (FilePanelViewModel* panel : {panels_.left(), panels_.right()}) {
        panel->setRefreshLocalOnDirectoryEnter(settings_.general.refreshLocalOnDirectoryEnter);
        panel->setRefreshRemoteOnDirectoryEnter(settings_.general.refreshRemoteOnDirectoryEnter);
    }
    const PanelSort left =
        sortOf(settings_.panels.leftDefaultSortColumn, settings_.panels.leftDefaultSortOrder);
    const PanelSort right =
        sortOf(settings_.panels.rightDefaultSortColumn, settings_.panels.rightDefaultSortOrder);
    // Compared with the sort found at construction: if only the theme was changed, a panel the
    // user sorted by size stays that way.
    if (!(left == leftSort_))
        panels_.left()->applySort(left.column, left.descending, false);
    if (!(right == rightSort_))
        panels_.right()->applySort(right.column, right.descending, false);
}

} // namespace qb
