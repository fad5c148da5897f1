#pragma once

#include "core/panels/PanelContent.h"
#include "core/shortcuts/ShortcutAction.h"
#include "core/shortcuts/ShortcutGesture.h"

#include <QHash>
#include <QList>
#include <QStringList>
#include <optional>

namespace qb {

// The fixed table of the 42 actions that can carry a shortcut, with their defaults on
// macOS and on the other desktops. Table order is the order of every walk over the
// actions (bindings, duplicate resolution, the editor's list), so it is part of the
// behaviour. Built once on first use; read-only afterwards, so any thread may read it.
class ShortcutActions {
public:
    static const QList<ShortcutAction>& all();
    // Distinct group keys in order of first appearance.
    static const QStringList& groupKeys();
    static const QHash<QString, ShortcutAction>& byId();

    // The stored text of the platform default; "" for no default or an unknown id.
    static QString defaultText(const QString& actionId, bool isMacOS);
    static std::optional<ShortcutGesture> defaultGesture(const QString& actionId, bool isMacOS);
    // The first action run by command-bar button n; none when no action has it.
    static std::optional<ShortcutAction> forFunctionKey(int n);
    static QString panelContentId(PanelContent content);
};

} // namespace qb
