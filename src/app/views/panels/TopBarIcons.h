#pragma once

#include "core/panels/PanelContent.h"

#include <QColor>
#include <QIcon>
#include <QPainterPath>

namespace qb {

// Vector icons of the top bar, the drive bar and the panel header buttons, drawn in a
// 24 x 24 box and parsed once on first use.
class TopBarIcons {
public:
    static const QPainterPath& home();
    static const QPainterPath& downloads();
    static const QPainterPath& desktop();
    static const QPainterPath& sync();
    static const QPainterPath& swap();
    static const QPainterPath& favorite();
    static const QPainterPath& root();
    static const QPainterPath& chevron();
    static const QPainterPath& chevronLeft();
    static const QPainterPath& history();
    static const QPainterPath& chevronRight();
    static const QPainterPath& disconnect();
    static const QPainterPath& drive();
    static const QPainterPath& cloud();
    static const QPainterPath& filesContent();
    static const QPainterPath& connectionsContent();
    static const QPainterPath& terminalsContent();
    // The content button's icon; anything unknown shows the files folder.
    static const QPainterPath& forContent(PanelContent content);
    // One of these paths filled in a square icon of that many pixels, sharp at the
    // screen's pixel ratio.
    static QIcon paint(const QPainterPath& path, int size, const QColor& color);
};

} // namespace qb
