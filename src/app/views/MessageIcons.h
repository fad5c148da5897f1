#pragma once

#include "app/viewmodels/MessageRequest.h"

#include <QColor>
#include <QPainterPath>
#include <QString>

namespace qb {

// The message box's icons: a coloured circle or triangle with a white glyph, drawn
// from two shared vector shapes in a 24 x 24 design space.
class MessageIcons {
public:
    struct Description {
        bool visible = false;
        QPainterPath shape;
        QColor fill;
        QString glyph;
    };

    // Values outside the enumeration give no icon.
    static Description describe(MessageIcon icon);
    static const QPainterPath& circle();
    static const QPainterPath& triangle();
};

} // namespace qb
