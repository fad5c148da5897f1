#pragma once

#include "app/viewmodels/DropDecision.h"

namespace qb {

// The operation tables of a drop. Option wins over Shift; a link is never chosen.
class PanelDragDrop {
public:
    static DropOperation chooseOperation(bool allowsCopy, bool allowsMove, bool shift, bool option,
                                         DropOperation defaultOperation);
    // Files from another application are copied, whatever modifiers are held.
    static DropOperation chooseExternalOperation(const DropKeys& keys);
};

} // namespace qb
