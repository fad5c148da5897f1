/*
 * Supplies the shared icon outlines from short path texts. Each accessor parses its text into a
 * function-local static on the first call and then returns a reference to that one path.
 */
#include "app/views/panels/PanelFileIcons.h"

#include "app/views/panels/IconPathParser.h"

namespace qb {

const QPainterPath& PanelFileIcons::folder() {
    static const QPainterPath path = IconPathParser::parse(QStringLiteral("M2 5 H10 L12 7 H22 V20 H2 Z"));
    return path;
}

const QPainterPath& PanelFileIcons::file() {
    // The second part of the text has no Z: it is the open fold line from (14, 3) down to (14, 9)
    // and across to (19, 9).
    static const QPainterPath path =
        IconPathParser::parse(QStringLiteral("M5 2 H14 L20 8 V22 H5 Z M14 3 V9 H19"));
    return path;
}

const QPainterPath& PanelFileIcons::grid() {
    static const QPainterPath path = IconPathParser::parse(
        QStringLiteral("M3 3 H10 V10 H3 Z M14 3 H21 V10 H14 Z M3 14 H10 V21 H3 Z M14 14 H21 V21 H14 Z"));
    return path;
}

const QPainterPath& PanelFileIcons::list() {
    static const QPainterPath path = IconPathParser::parse(QStringLiteral(
        "M3 4 H6 V7 H3 Z M9 4 H21 V7 H9 Z M3 10 H6 V13 H3 Z M9 10 H21 V13 H9 Z M3 16 H6 V19 H3 Z "
        "M9 16 H21 V19 H9 Z"));
    return path;
}

} // namespace qb
