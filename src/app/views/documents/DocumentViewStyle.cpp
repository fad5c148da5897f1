/*
 * Builds the shared look of the drawn views and draws coloured lines on a character grid. create
 * picks the font, measures one cell and takes the colours from the control's palette; updateColors
 * can run again later without touching the font or the measures. text makes a DocumentText, to
 * which colour runs are added before draw paints it with the cell width and ascent the caller
 * passes.
 */
#include "app/views/documents/DocumentViewStyle.h"

#include "app/AppFonts.h"
#include "core/Exception.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QWidget>
#include <algorithm>
#include <cmath>

namespace qb {

namespace {

QColor withOpacity(QColor colour, double opacity) {
    colour.setAlphaF(float(opacity));
    return colour;
}

} // namespace

// Ranges are not checked against the text: draw asks only for indices inside it, so any excess has
// no effect there. A zero or negative count adds nothing.
void DocumentText::setColour(qsizetype start, qsizetype count, QColor colour) {
    if (count > 0)
        runs_.append(Run{start, count, colour});
}

QColor DocumentText::colourAt(qsizetype index) const {
    // Searched from the newest run, so a later colour wins where runs overlap: red on 0 to 9, then
    // blue on 3 and 4, gives blue at 4 and red at 5.
    for (auto run = runs_.crbegin(); run != runs_.crend(); ++run)
        if (index >= run->start && index < run->start + run->count)
            return run->colour;
    return colour_;
}

void DocumentText::draw(QPainter& painter, const QPointF& topLeft, double charWidth, double ascent) const {
    const qsizetype length = text_.size();
    qsizetype start = 0;
    while (start < length) {
        const QColor colour = runs_.isEmpty() ? colour_ : colourAt(start);
        qsizetype end = start + 1;
        if (runs_.isEmpty())
            end = length;
        else
            while (end < length && colourAt(end) == colour)
                ++end;
        // Blanks cost nothing to skip and keep the runs short.
        painter.setPen(colour);
        // Each piece starts at its own column times charWidth, so glyph widths that differ
        // slightly from the cell do not add up across pieces. drawText takes the baseline, hence
        // the ascent.
        painter.drawText(QPointF(topLeft.x() + double(start) * charWidth, topLeft.y() + ascent),
                         text_.mid(start, end - start));
        start = end;
    }
}

DocumentViewStyle DocumentViewStyle::create(const QWidget* control) {
    if (!control)
        throw ArgumentNullException(QStringLiteral("control"));
    DocumentViewStyle style;
    style.font_ = font(FontSize);
    const QFontMetricsF metrics(style.font_, control);
    const QString sample = QStringLiteral("0123456789");
    // Averaged over ten digits; the lower limit of 1 keeps a cell from having no width.
    style.charWidth_ = std::max(1.0, metrics.horizontalAdvance(sample) / 10.0);
    // Rounded up to whole units with 3 to spare: a font height of 14.2 gives 18.
    style.rowHeight_ = std::ceil(metrics.height() + 3);
    style.ascent_ = metrics.ascent();
    style.updateColors(control);
    return style;
}

// Weight, slant and stretch are reset to plain values, and a size of 12 becomes 9 points.
QFont DocumentViewStyle::font(double size) {
    QFont font = AppFonts::fixedFont();
    font.setFixedPitch(true);
    font.setWeight(QFont::Normal);
    font.setStyle(QFont::StyleNormal);
    font.setStretch(QFont::Unstretched);
    // Sizes are device-independent pixels; a point is 4/3 of one at 96 dpi.
    font.setPointSizeF(size * 0.75);
    return font;
}

QColor DocumentViewStyle::find(const QWidget* control, QPalette::ColorRole role, const QColor& fallback) {
    if (!control)
        return fallback;
    const QColor colour = control->palette().color(role);
    if (!colour.isValid() || colour.alpha() == 0)
        return fallback;
    return colour;
}

void DocumentViewStyle::updateColors(const QWidget* control) {
    const QColor base = control ? control->palette().color(QPalette::Base) : QColor();
    // Decided before the other colours, whose fallbacks depend on it. A Base of 0x1E1E1E has
    // lightness 30 and is dark; with no control or a fully transparent Base the style is light.
    dark_ = base.isValid() && base.alpha() != 0 && base.lightness() < 128;
    const QColor background =
        find(control, QPalette::Base, dark_ ? QColor(QRgb(0x1E1E1E)) : QColor(QRgb(0xFFFFFF)));
    const QColor text =
        find(control, QPalette::Text, dark_ ? QColor(QRgb(0xFFFFFF)) : QColor(QRgb(0x000000)));
    const QColor accent = find(control, QPalette::Highlight, QColor(QRgb(0x0078D4)));
    // Forced opaque, so that a partly transparent palette colour still covers what was painted
    // before.
    background_ = withOpacity(background, 1);
    text_ = withOpacity(text, 1);
    gutter_ = withOpacity(text, 0.5);
    placeholder_ = withOpacity(text, 0.25);
    selection_ = withOpacity(accent, dark_ ? 0.55 : 0.35);
    inactiveSelection_ = withOpacity(text, 0.15);
    edited_ = dark_ ? QColor(QRgb(0xFF8A65)) : QColor(QRgb(0xC62828));
    // The pens copy text_ and gutter_, so they are built after both.
    caretPen_ = QPen(text_, 1.5);
    outlinePen_ = QPen(gutter_, 1);
}

DocumentText DocumentViewStyle::text(const QString& text, const QColor& brush) const {
    // Only a null string is refused; an empty one that is not null makes an empty line.
    if (text.isNull())
        throw ArgumentNullException(QStringLiteral("text"));
    return DocumentText(text, brush);
}

} // namespace qb
