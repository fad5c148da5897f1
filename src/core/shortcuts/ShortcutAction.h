#pragma once

#include "core/shortcuts/ShortcutScope.h"

#include <QString>

namespace qb {

// One action that can carry a configurable shortcut. The id is the key of its entry in
// the [shortcuts] settings section, so it never changes once released.
struct ShortcutAction {
    QString id;
    QString labelKey;
    QString groupKey;
    ShortcutScope scope = ShortcutScope::Window;
    // The command-bar button (1 to 10) that runs the action; 0 for none.
    int functionKey = 0;

    // Translated on every read, so a language change needs no cache refresh; menu
    // access marks and the tab-separated shortcut hint are stripped.
    QString label() const;
    QString toString() const;

    bool operator==(const ShortcutAction&) const = default;
};

} // namespace qb
