#pragma once

#include "core/configuration/ShortcutSettings.h"
#include "core/shortcuts/ShortcutGesture.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <optional>

namespace qb {

// The live assignment of key combinations to the shortcut actions for one platform:
// the platform defaults overlaid with the user's stored deviations. Building it
// resolves duplicates so that no combination runs two actions; writing it back stores
// only what differs from the defaults, so a later change of a default reaches users
// who never touched that action. A window replaces its map as a whole; the editor
// works on clones. Not synchronised: each map belongs to one UI thread.
class ShortcutMap {
public:
    static ShortcutMap defaults(bool isMacOS);
    // The section maps action ids to gesture texts ("" removes the default). Unknown ids,
    // unparsable texts and combinations the rules refuse leave the default in place.
    // A combination that ends up with two actions stays with the one the user stored
    // it for; between two stored (or two default) holders the later in table order
    // keeps it.
    static ShortcutMap fromSettings(const ShortcutSettings& settings, bool isMacOS);

    ShortcutMap clone() const { return *this; }
    bool isMacOS() const { return isMacOS_; }

    std::optional<ShortcutGesture> get(const QString& actionId) const;
    // Ignored for ids outside the action table.
    void set(const QString& actionId, const std::optional<ShortcutGesture>& gesture);
    bool isDefault(const QString& actionId) const;
    bool hasOverrides() const;
    void restoreAllDefaults();
    // The first action in table order other than skipActionId that holds the gesture.
    std::optional<QString> actionUsing(const ShortcutGesture& gesture, const QString& skipActionId) const;
    QString displayText(const QString& actionId) const;
    // Gestures only; the platforms are not compared.
    bool sameAs(const ShortcutMap& other) const;
    // Removes entries equal to the default, sets the others; unknown ids stay as found.
    void writeTo(ShortcutSettings& settings) const;

private:
    explicit ShortcutMap(bool isMacOS) : isMacOS_(isMacOS) {}
    void resolveDuplicates(const QSet<QString>& storedIds);

    QHash<QString, std::optional<ShortcutGesture>> gestures_;
    bool isMacOS_ = false;
};

} // namespace qb
