#pragma once

#include "core/configuration/Settings.h"
#include "core/panels/PanelColumn.h"

#include <QString>

namespace qb {

class DriveBarViewModel;
class FilePanelViewModel;
class PanelPair;
class WindowPreferences;

// Where each value of accepted settings goes in a window: which sections the settings
// dialog edits, the panels' view modes, icon sizes, units, summaries, history limits
// and sorts, the appearance values and the hidden-files switch. The window runs the
// steps in order around its language change and the refresh of both panels; a panel
// keeps the sort the user gave it unless the default sort itself changed, so the
// applier remembers the default sorts it found.
class SettingsApplier {
public:
    SettingsApplier(Settings& settings, WindowPreferences& preferences, PanelPair& panels,
                    DriveBarViewModel* driveBar);

    // Takes what the settings dialog edits (every other section stays the window's own)
    // and applies view modes, icon sizes, appearance, units and the panels' general
    // values. Returns the sync choices, which the saves that follow would replace.
    SyncSettings takeAccepted(const Settings& accepted);
    // Sets the hidden-files switch without the save and refresh of a user's toggle.
    void applyHiddenFiles();
    // After the refresh: the refresh-on-enter policy and the default sorts that changed.
    void applyAfterRefresh();

    // The values of the general section that belong to a panel, at start and on every
    // settings change.
    static void applyGeneralToPanel(FilePanelViewModel* panel, const GeneralSettings& general,
                                    bool unitBaseChanged);
    // "light" and "dark" (trimmed, any case); everything else is "system".
    static QString normalizeTheme(const QString& text);

private:
    struct PanelSort {
        PanelColumn column;
        bool descending;
        bool operator==(const PanelSort&) const = default;
    };
    static PanelSort sortOf(const QString& column, const QString& order);

    Settings& settings_;
    WindowPreferences& preferences_;
    PanelPair& panels_;
    DriveBarViewModel* driveBar_;
    PanelSort leftSort_;
    PanelSort rightSort_;
};

} // namespace qb
