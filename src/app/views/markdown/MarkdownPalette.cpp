/*
 * Builds the brushes and pens of the formatted markdown view for light and dark mode. Each of the
 * two palettes is made on first use and kept until the program ends, so the elements can hold a
 * reference to it.
 */
#include "app/views/markdown/MarkdownPalette.h"

#include <QColor>

namespace qb {

namespace {

QBrush solid(const char* colour) {
    return QBrush(QColor::fromString(QLatin1String(colour)));
}

QPen pen(const QBrush& brush, qreal width) {
    // Cap and join are given because QPen's defaults are a square cap and a bevel join.
    QPen made(brush, width, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    made.setMiterLimit(10);
    return made;
}

} // namespace

MarkdownPalette MarkdownPalette::make(bool dark) {
    MarkdownPalette p;
    p.isDark = dark;
    p.muted = solid(dark ? "#8B919A" : "#8A8F98");
    p.link = solid(dark ? "#6CB0FF" : "#1A6DD6");
    p.codeBackground = solid(dark ? "#33373E" : "#ECEEF1");
    p.blockBackground = solid(dark ? "#262A30" : "#F3F4F6");
    p.highlightBackground = solid(dark ? "#6B5A00" : "#FFF0A0");
    p.tag = solid(dark ? "#8EC1FF" : "#1A6DD6");
    p.tagBackground = solid(dark ? "#1F2C3D" : "#E6EFFB");
    p.border = solid(dark ? "#474C55" : "#D3D6DB");
    p.quoteBar = solid(dark ? "#5A616B" : "#C3C8CF");
    p.tableHeaderBackground = solid(dark ? "#2A2E35" : "#F3F4F6");
    p.checkboxFill = solid(dark ? "#3D8BFD" : "#1A6DD6");
    p.checkMark = solid("#FFFFFF");
    // The pens take their colour from brushes set above, so they have to be made after them.
    p.borderPen = pen(p.border, 1.0);
    p.outlinePen = pen(p.muted, 1.2);
    return p;
}

const MarkdownPalette& MarkdownPalette::light() {
    static const MarkdownPalette palette = make(false);
    return palette;
}

const MarkdownPalette& MarkdownPalette::dark() {
    static const MarkdownPalette palette = make(true);
    return palette;
}

} // namespace qb
