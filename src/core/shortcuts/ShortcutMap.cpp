/*
 * Holds which gesture each action has and converts that to and from the stored settings. Loading
 * starts from the platform defaults, lays the accepted stored texts over them and then clears
 * duplicates; saving compares with the same defaults and writes only the differences. The walks
 * follow the table in ShortcutActions, so their order is fixed although the gestures sit in a
 * hash. set() does not look for duplicates, so a caller that wants unique gestures has to ask
 * actionUsing first.
 */
#include "core/shortcuts/ShortcutMap.h"

#include "core/shortcuts/ShortcutActions.h"
#include "core/shortcuts/ShortcutRules.h"

namespace qb {

ShortcutMap ShortcutMap::defaults(bool isMacOS) {
    ShortcutMap map(isMacOS);
    map.restoreAllDefaults();
    return map;
}

ShortcutMap ShortcutMap::fromSettings(const ShortcutSettings& settings, bool isMacOS) {
    const QMap<QString, QString>& stored = settings.gestures;
    ShortcutMap map = defaults(isMacOS);
    // Only actions whose stored gesture was accepted; a refused text leaves the default, which
    // then counts as a default when duplicates are resolved.
    QSet<QString> storedIds;
    for (const ShortcutAction& action : ShortcutActions::all()) {
        const auto entry = stored.constFind(action.id);
        if (entry == stored.cend())
            continue;
        // An empty entry is a choice, not a missing value: it takes the gesture away instead of
        // keeping the default.
        if (entry->trimmed().isEmpty()) {
            map.gestures_[action.id] = std::nullopt;
            continue;
        }
        // Settings may come from an imported package; a combination the editor would
        // refuse (a bare letter, a system combination) must not take effect from there.
        const std::optional<ShortcutGesture> gesture = ShortcutGesture::tryParse(*entry);
        if (gesture && ShortcutRules::check(*gesture, isMacOS) == ShortcutProblem::None) {
            map.gestures_[action.id] = gesture;
            storedIds.insert(action.id);
        }
    }
    // Must run after the loop, when each action has its final candidate and storedIds is complete.
    map.resolveDuplicates(storedIds);
    return map;
}

void ShortcutMap::resolveDuplicates(const QSet<QString>& storedIds) {
    // A default must not take away what the user chose ("copy" = "F6" moves F6 away from
    // "move", rather than leaving copy with nothing); otherwise the later row wins.
    QHash<ShortcutGesture, QString> holders;
    for (const ShortcutAction& action : ShortcutActions::all()) {
        const std::optional<ShortcutGesture> gesture = gestures_.value(action.id);
        if (!gesture)
            continue;
        // At most one earlier holder can exist, because each clash is settled before the walk goes
        // on.
        if (const auto earlier = holders.constFind(*gesture); earlier != holders.cend()) {
            if (storedIds.contains(*earlier) && !storedIds.contains(action.id)) {
                gestures_[action.id] = std::nullopt;
                continue;
            }
            gestures_[*earlier] = std::nullopt;
        }
        // Inserting replaces the id of a beaten holder, so a third action with the same gesture is
        // compared with the current winner.
        holders.insert(*gesture, action.id);
    }
}

std::optional<ShortcutGesture> ShortcutMap::get(const QString& actionId) const {
    return gestures_.value(actionId);
}

void ShortcutMap::set(const QString& actionId, const std::optional<ShortcutGesture>& gesture) {
    if (ShortcutActions::byId().contains(actionId))
        gestures_[actionId] = gesture;
}

// Two empty values are equal, so an action without a default counts as default while it has no
// gesture.
bool ShortcutMap::isDefault(const QString& actionId) const {
    return get(actionId) == ShortcutActions::defaultGesture(actionId, isMacOS_);
}

bool ShortcutMap::hasOverrides() const {
    for (const ShortcutAction& action : ShortcutActions::all()) {
        if (!isDefault(action.id))
            return true;
    }
    return false;
}

void ShortcutMap::restoreAllDefaults() {
    for (const ShortcutAction& action : ShortcutActions::all())
        gestures_[action.id] = ShortcutActions::defaultGesture(action.id, isMacOS_);
}

std::optional<QString> ShortcutMap::actionUsing(const ShortcutGesture& gesture,
                                                const QString& skipActionId) const {
    for (const ShortcutAction& action : ShortcutActions::all()) {
        if (action.id != skipActionId && get(action.id) == gesture)
            return action.id;
    }
    return std::nullopt;
}

QString ShortcutMap::displayText(const QString& actionId) const {
    return ShortcutGesture::displayTextOf(get(actionId), isMacOS_);
}

bool ShortcutMap::sameAs(const ShortcutMap& other) const {
    for (const ShortcutAction& action : ShortcutActions::all()) {
        if (get(action.id) != other.get(action.id))
            return false;
    }
    return true;
}

// A default that was taken away is stored as "". If "copy" took F6 from "move", both are written:
// "copy" as "F6" and "move" as "", and loading gives the same map again.
void ShortcutMap::writeTo(ShortcutSettings& settings) const {
    QMap<QString, QString>& stored = settings.gestures;
    for (const ShortcutAction& action : ShortcutActions::all()) {
        if (isDefault(action.id))
            stored.remove(action.id);
        else
            stored.insert(action.id, ShortcutGesture::textOf(get(action.id)));
    }
}

} // namespace qb
