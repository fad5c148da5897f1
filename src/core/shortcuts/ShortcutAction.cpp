/*
 * Gives a shortcut action its display name and a one-line text form of its fields.
 */
#include "core/shortcuts/ShortcutAction.h"

#include "core/loc/Loc.h"
#include "core/loc/MenuText.h"

namespace qb {

QString ShortcutAction::label() const {
    return MenuText::strip(Loc::tr(labelKey));
}

QString ShortcutAction::toString() const {
    const QString scopeName =
        scope == ShortcutScope::Panel ? QStringLiteral("Panel") : QStringLiteral("Window");
    // All values go into one arg call, so a "%1" inside a value is not replaced in turn.
    return QStringLiteral(
               "ShortcutAction { Id = %1, LabelKey = %2, GroupKey = %3, Scope = %4, FunctionKey = %5, "
               "Label = %6 }")
        .arg(id, labelKey, groupKey, scopeName, QString::number(functionKey), label());
}

} // namespace qb
