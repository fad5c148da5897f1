#pragma once

#include "core/shortcuts/ShortcutModifiers.h"

#include <QHashFunctions>
#include <QString>
#include <QStringList>
#include <optional>

namespace qb {

// One key combination of a configurable shortcut: a canonical key name from the fixed
// known-key table plus modifier flags. The text form ("Ctrl+Shift+F5") is what the
// settings file stores and must stay stable across versions and platforms; the display
// form is per platform and only ever shown. Parsing never throws: bad text is none, so
// a hand-edited settings file cannot break the load.
class ShortcutGesture {
public:
    ShortcutGesture() = default;

    const QString& key() const { return key_; }
    ShortcutModifiers modifiers() const { return modifiers_; }

    // Stored or typed text; none for blank text, an unknown modifier or key, an empty
    // modifier piece or a modifier given twice.
    static std::optional<ShortcutGesture> tryParse(const QString& text);
    // The key name normalised, the modifiers as given; none for an unknown key.
    static std::optional<ShortcutGesture> fromKey(const QString& keyName, ShortcutModifiers modifiers);

    // "Ctrl+", "Shift+", "Alt+", "Cmd+" in this order, then the key name.
    QString toText() const;
    QString toString() const { return toText(); }
    QString toDisplayText(bool isMacOS) const;

    static QString textOf(const std::optional<ShortcutGesture>& gesture);
    static QString displayTextOf(const std::optional<ShortcutGesture>& gesture, bool isMacOS);
    // A null name is an argument error naming "key".
    static QString displayKeyName(const QString& key);
    // One modifier word, any letter case; none for anything else, "" included.
    static std::optional<ShortcutModifier> parseModifier(const QString& token);
    // Aliases first, then the known keys ignoring letter case; none for no key.
    static std::optional<QString> normalizeKey(const QString& name);
    // The 122 known key names in their fixed order.
    static QStringList buildKnownKeys();
    static const QStringList& knownKeys();

    bool operator==(const ShortcutGesture&) const = default;

private:
    ShortcutGesture(QString key, ShortcutModifiers modifiers) : key_(std::move(key)), modifiers_(modifiers) {}

    QString key_;
    ShortcutModifiers modifiers_;
};

inline size_t qHash(const ShortcutGesture& gesture, size_t seed = 0) noexcept {
    return qHashMulti(seed, gesture.key(), gesture.modifiers().toInt());
}

} // namespace qb
