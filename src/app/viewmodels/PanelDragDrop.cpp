/*
 * Picks copy, move or nothing for a drop: what the source allows decides first, and the modifiers
 * count only when both operations are open.
 */
#include "app/viewmodels/PanelDragDrop.h"

namespace qb {

DropOperation PanelDragDrop::chooseOperation(bool allowsCopy, bool allowsMove, bool shift, bool option,
                                             DropOperation defaultOperation) {
    if (!allowsCopy && !allowsMove) {
        return DropOperation::None;
    }
    // At least one operation is allowed from here on, so a lone one beats both modifiers.
    if (!allowsMove) {
        return DropOperation::Copy;
    }
    if (!allowsCopy) {
        return DropOperation::Move;
    }
    if (option) {
        return DropOperation::Copy;
    }
    if (shift) {
        return DropOperation::Move;
    }
    return defaultOperation;
}

DropOperation PanelDragDrop::chooseExternalOperation(const DropKeys& keys) {
    return keys.allowsCopy || keys.allowsMove ? DropOperation::Copy : DropOperation::None;
}

} // namespace qb
