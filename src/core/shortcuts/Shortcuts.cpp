/*
 * Builds the default gesture text of a panel content from the platform's primary modifier and a
 * digit key; unlisted contents get the first digit.
 */
#include "core/shortcuts/Shortcuts.h"

namespace qb {

QString Shortcuts::panelContentGesture(PanelContent content, bool isMacOS) {
    const QString prefix = isMacOS ? QStringLiteral("Cmd+") : QStringLiteral("Ctrl+");
    switch (content) {
    case PanelContent::Connections:
        return prefix + QStringLiteral("D2");
    case PanelContent::Terminals:
        return prefix + QStringLiteral("D3");
    default:
        return prefix + QStringLiteral("D1");
    }
}

} // namespace qb
