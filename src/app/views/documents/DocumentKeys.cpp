/*
 * Recognises redo from a key event; further modifiers, such as Alt, do not prevent it.
 */
#include "app/views/documents/DocumentKeys.h"

#include <QKeyEvent>

namespace qb {

bool DocumentKeys::isRedo(const QKeyEvent& event) {
    return event.key() == Qt::Key_Z && isCommand(event.modifiers()) &&
           event.modifiers().testFlag(Qt::ShiftModifier);
}

} // namespace qb
