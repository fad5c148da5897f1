#pragma once

#include "core/shortcuts/ShortcutGesture.h"

#include <QString>
#include <QVariant>

namespace qb {

class Command;

// One command of the shortcut table as the window binds it to a key.
struct ShortcutBinding {
    QString actionId;
    ShortcutGesture gesture;
    Command* command = nullptr;
    QVariant parameter;
    bool panelScope = false;
};

} // namespace qb
