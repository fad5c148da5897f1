/*
 * Stores the values of one shortcut list row. A setter ignores an equal value and otherwise emits
 * the shared changed() signal, which does not say what differs, so a listener has to re-read every
 * value it shows.
 */
#include "app/viewmodels/ShortcutRow.h"

namespace qb {

ShortcutRow::ShortcutRow(QString groupKey, std::optional<ShortcutAction> action, QObject* parent)
    : QObject(parent), groupKey_(std::move(groupKey)), action_(std::move(action)) {}

void ShortcutRow::setLabel(const QString& value) {
    if (label_ == value)
        return;
    label_ = value;
    Q_EMIT changed();
}

void ShortcutRow::setShortcutText(const QString& value) {
    if (shortcutText_ == value)
        return;
    shortcutText_ = value;
    Q_EMIT changed();
}

void ShortcutRow::setHasShortcut(bool value) {
    if (hasShortcut_ == value)
        return;
    hasShortcut_ = value;
    Q_EMIT changed();
}

void ShortcutRow::setIsChanged(bool value) {
    if (isChanged_ == value)
        return;
    isChanged_ = value;
    Q_EMIT changed();
}

} // namespace qb
