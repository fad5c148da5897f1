#pragma once

#include "app/viewmodels/PanelDropTarget.h"

#include <QString>

namespace qb {

enum class DropOperation { None = 0, Copy = 1, Move = 2 };

// What deciding a drop needs of the keyboard and of the platform drag: the name of
// the copy modifier for the hint, the effects the drag offers, the held modifiers,
// and whether the drag comes from a panel of this program.
struct DropKeys {
    QString copyKeyName = QStringLiteral("Option");
    bool allowsCopy = false;
    bool allowsMove = false;
    bool shift = false;
    bool option = false;
    bool command = false;
    bool fromPanel = false;

    bool operator==(const DropKeys&) const = default;
};

// The answer for one position of a drag over a panel: the hint for the panel's
// information line, the operation a drop would start, and where it would go.
struct DropDecision {
    QString hint;
    DropOperation operation = DropOperation::None;
    PanelDropTarget target;

    bool operator==(const DropDecision&) const = default;

    // A refusal carrying only its hint; an empty hint shows nothing.
    static DropDecision refused(const QString& hint) {
        return DropDecision{hint, DropOperation::None, PanelDropTarget{false, QString(), 0}};
    }
};

} // namespace qb
