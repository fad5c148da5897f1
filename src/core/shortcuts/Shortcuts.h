#pragma once

#include "core/panels/PanelContent.h"

#include <QString>

namespace qb {

// Platform facts the shortcut model needs from its callers.
class Shortcuts {
public:
    // The platform whose defaults and display words apply: the running one.
    static constexpr bool isMacOS() {
#ifdef Q_OS_MACOS
        return true;
#else
        return false;
#endif
    }

    // The default text of a panel-content action: the primary modifier with 1, 2 or 3.
    static QString panelContentGesture(PanelContent content, bool isMacOS);
};

} // namespace qb
