#include "app/views/MessageIcons.h"

namespace qb {

namespace {

// An elliptical arc of the design paths, drawn from point to point; only the half
// circles and quarter turns the two shapes use are needed.
void arcTo(QPainterPath& path, QPointF centre, double radius, double startDegrees, double sweepDegrees) {
    path.arcTo(QRectF(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius), startDegrees,
               sweepDegrees);
}

QPainterPath makeCircle() {
    // "M12 1.5 A10.5 10.5 0 1 0 12 22.5 A10.5 10.5 0 1 0 12 1.5 Z"
    QPainterPath path;
    path.addEllipse(QPointF(12, 12), 10.5, 10.5);
    return path;
}

QPainterPath makeTriangle() {
    // "M10.7 2.9 A1.5 1.5 0 0 1 13.3 2.9 L23.1 19.8 A1.5 1.5 0 0 1 21.8 22 H2.2
    //  A1.5 1.5 0 0 1 0.9 19.8 Z": a triangle with rounded corners.
    QPainterPath path;
    path.moveTo(10.7, 2.9);
    arcTo(path, QPointF(12, 3.65), 1.5, 150, -120);
    path.lineTo(23.1, 19.8);
    arcTo(path, QPointF(21.8, 20.5), 1.5, 30, -120);
    path.lineTo(2.2, 22);
    arcTo(path, QPointF(2.2, 20.5), 1.5, 270, -120);
    path.closeSubpath();
    return path;
}

} // namespace

const QPainterPath& MessageIcons::circle() {
    static const QPainterPath path = makeCircle();
    return path;
}

const QPainterPath& MessageIcons::triangle() {
    static const QPainterPath path = makeTriangle();
    return path;
}

MessageIcons::Description MessageIcons::describe(MessageIcon icon) {
    static const QColor blue(0x2B, 0x7B, 0xD6);
    static const QColor amber(0xE0, 0x9A, 0x1A);
    static const QColor red(0xD9, 0x30, 0x25);
    switch (icon) {
    case MessageIcon::Information:
        return {true, circle(), blue, QStringLiteral("i")};
    case MessageIcon::Warning:
        return {true, triangle(), amber, QStringLiteral("!")};
    case MessageIcon::Critical:
        return {true, circle(), red, QString(QChar(0x00D7))};
    case MessageIcon::Question:
        return {true, circle(), blue, QStringLiteral("?")};
    case MessageIcon::None:
        break;
    }
    return {};
}

} // namespace qb
