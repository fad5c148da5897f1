/*
 * Holds icon outlines as path strings and turns any of them into a coloured QIcon. Each getter
 * parses its string on the first call into a function-local static and returns a reference to it,
 * which stays valid for later calls and is shared by all users. Coordinates are absolute within a
 * 24 x 24 box, and paint scales by that same 24, so a path drawn for another box size would come
 * out wrong.
 */
#include "app/views/panels/TopBarIcons.h"

#include "app/views/panels/IconPathParser.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPixmap>

namespace qb {

const QPainterPath& TopBarIcons::home() {
    static const QPainterPath path = IconPathParser::parse(
        QStringLiteral("M12 3 L2.5 11.5 H21.5 Z M5 11 H19 V20.5 H14 V15 H10 V20.5 H5 Z"));
    return path;
}

const QPainterPath& TopBarIcons::downloads() {
    static const QPainterPath path = IconPathParser::parse(
        QStringLiteral("M10.5 3 H13.5 V10.5 H17.5 L12 16.5 L6.5 10.5 H10.5 Z M4 18.5 H20 V21 H4 Z"));
    return path;
}

const QPainterPath& TopBarIcons::desktop() {
    static const QPainterPath path = IconPathParser::parse(
        QStringLiteral("M3 4 H21 V15.5 H3 Z M10 15.5 H14 V19 H10 Z M7 19 H17 V21 H7 Z"));
    return path;
}

const QPainterPath& TopBarIcons::sync() {
    // The second arrow is the first turned by half a circle. Its shaft begins at y 13.5, exactly
    // where the first arrowhead ends, so the two touch without overlapping.
    static const QPainterPath path = IconPathParser::parse(QStringLiteral(
        "M4 7 H15 V3.5 L20.5 8.5 L15 13.5 V10 H4 Z M20 16.5 H9 V20 L3.5 15 L9 10 V13.5 H20 Z"));
    return path;
}

const QPainterPath& TopBarIcons::swap() {
    // Two bars with a double-headed arrow between them; the tips at 6.5 and 17.5 leave a gap of
    // 1.5 to either bar.
    static const QPainterPath path =
        IconPathParser::parse(QStringLiteral("M2 4 H5 V20 H2 Z M19 4 H22 V20 H19 Z M6.5 12 L10.5 7.5 V10.5 "
                                             "H13.5 V7.5 L17.5 12 L13.5 16.5 V13.5 H10.5 V16.5 Z"));
    return path;
}

const QPainterPath& TopBarIcons::favorite() {
    // Mirrored about x = 12, so the x values pair up to 24, such as 14.9 with 9.1; move points in
    // pairs.
    static const QPainterPath path =
        IconPathParser::parse(QStringLiteral("M12 2.5 L14.9 8.9 L21.9 9.7 L16.7 14.4 L18.1 21.3 L12 17.8 "
                                             "L5.9 21.3 L7.3 14.4 L2.1 9.7 L9.1 8.9 Z"));
    return path;
}

const QPainterPath& TopBarIcons::root() {
    // PanelTilePainter also draws this for the parent row, scaling by the path's bounding box, so
    // its outline affects the size there.
    static const QPainterPath path =
        IconPathParser::parse(QStringLiteral("M12 3 L18.5 10 H14.5 V21 H9.5 V10 H5.5 Z"));
    return path;
}

const QPainterPath& TopBarIcons::chevron() {
    static const QPainterPath path =
        IconPathParser::parse(QStringLiteral("M4 9.5 L6.2 7.3 L12 13.1 L17.8 7.3 L20 9.5 L12 17.5 Z"));
    return path;
}

const QPainterPath& TopBarIcons::chevronLeft() {
    // The mirror image of chevronRight, with every x replaced by 24 - x; change both together.
    static const QPainterPath path =
        IconPathParser::parse(QStringLiteral("M14.5 4 L16.7 6.2 L10.9 12 L16.7 17.8 L14.5 20 L6.5 12 Z"));
    return path;
}

const QPainterPath& TopBarIcons::history() {
    // Each circle is two half arcs, since an arc that ends where it starts draws nothing. The
    // outer and inner circles run in opposite directions, which leaves a ring 2 units thick (9.5 -
    // 7.5) with the hands filled inside it.
    static const QPainterPath path = IconPathParser::parse(
        QStringLiteral("M12 2.5 A9.5 9.5 0 1 0 12 21.5 A9.5 9.5 0 1 0 12 2.5 Z M12 4.5 A7.5 7.5 0 1 1 12 "
                       "19.5 A7.5 7.5 0 1 1 12 4.5 Z M11 6.5 H13 V12.5 H17.5 V14.5 H11 Z"));
    return path;
}

const QPainterPath& TopBarIcons::chevronRight() {
    static const QPainterPath path =
        IconPathParser::parse(QStringLiteral("M9.5 4 L17.5 12 L9.5 20 L7.3 17.8 L13.1 12 L7.3 6.2 Z"));
    return path;
}

const QPainterPath& TopBarIcons::disconnect() {
    static const QPainterPath path =
        IconPathParser::parse(QStringLiteral("M6.2 4.4 L12 10.2 L17.8 4.4 L19.6 6.2 L13.8 12 L19.6 17.8 "
                                             "L17.8 19.6 L12 13.8 L6.2 19.6 L4.4 17.8 L10.2 12 L4.4 6.2 Z"));
    return path;
}

const QPainterPath& TopBarIcons::drive() {
    // The small square runs the other way round from the body, so it is a hole under either fill
    // rule.
    static const QPainterPath path =
        IconPathParser::parse(QStringLiteral("M3 6 H21 V18 H3 Z M16.5 12.5 V15.5 H19.5 V12.5 Z"));
    return path;
}

const QPainterPath& TopBarIcons::cloud() {
    static const QPainterPath path = IconPathParser::parse(
        QStringLiteral("M6.5 19 A4.5 4.5 0 0 1 5.6 10.1 A6 6 0 0 1 17.2 8.6 A5.2 5.2 0 0 1 18 19 Z"));
    return path;
}

const QPainterPath& TopBarIcons::filesContent() {
    static const QPainterPath path =
        IconPathParser::parse(QStringLiteral("M2 5.5 H9.5 L11.5 7.5 H22 V19.5 H2 Z"));
    return path;
}

const QPainterPath& TopBarIcons::connectionsContent() {
    static const QPainterPath path = IconPathParser::parse(QStringLiteral(
        "M3 4 H21 V10.5 H3 Z M16 6.5 V8 H18 V6.5 Z M3 13.5 H21 V20 H3 Z M16 16 V17.5 H18 V16 Z"));
    return path;
}

const QPainterPath& TopBarIcons::terminalsContent() {
    // The inner rectangle runs against the outer one and cuts out the screen; the prompt and the
    // bar run with the outer one and are filled again.
    static const QPainterPath path =
        IconPathParser::parse(QStringLiteral("M2 4 H22 V20 H2 Z M4 6 V18 H20 V6 Z M6.5 8.5 L8 7 L13 12 L8 17 "
                                             "L6.5 15.5 L10 12 Z M14 15.5 H18 V17 H14 Z"));
    return path;
}

const QPainterPath& TopBarIcons::forContent(PanelContent content) {
    // Without a default label, a compiler that checks enum switches can report a newly added
    // content that has no case here.
    switch (content) {
    case PanelContent::Connections:
        return connectionsContent();
    case PanelContent::Terminals:
        return terminalsContent();
    case PanelContent::Files:
        break;
    }
    return filesContent();
}

QIcon TopBarIcons::paint(const QPainterPath& path, int size, const QColor& color) {
    // Without an application object the ratio falls back to 1. At size 16 and ratio 2 the pixmap
    // has 32 x 32 pixels.
    const qreal ratio = qApp ? qApp->devicePixelRatio() : 1.0;
    QPixmap pixmap(QSize(size, size) * ratio);
    // Set before the painter starts, so that it works in logical units: the scale below is 16 / 24
    // for size 16, whatever the ratio.
    pixmap.setDevicePixelRatio(ratio);
    // A new pixmap's contents are undefined, so it has to be cleared before the shape is drawn.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(size / 24.0, size / 24.0);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawPath(path);
    return QIcon(pixmap);
}

} // namespace qb
