/*
 * Measures and paints the task box and the image placeholder. Measuring and painting both derive
 * the side from the element's current font, so the reserved space and the drawing agree, and the
 * inner shapes are placed as fractions of the frame.
 */
#include "app/views/markdown/MarkdownElements.h"

#include "app/views/markdown/MarkdownFonts.h"
#include "app/views/markdown/MarkdownPalette.h"

#include <QPainter>
#include <QPainterPath>
#include <cfenv>
#include <cmath>

namespace qb {

// nearbyint follows the current rounding mode, so the mode is set for the call and then put back:
// 2.5 gives 2, 3.5 gives 4.
qreal roundHalfEven(qreal value) {
    const int mode = std::fegetround();
    std::fesetround(FE_TONEAREST);
    const qreal rounded = std::nearbyint(value);
    std::fesetround(mode);
    return rounded;
}

// A 14 pixel font gives 12.6, hence a side of 13.
int markdownBoxSide(qreal fontSize) {
    return int(roundHalfEven(fontSize * 0.9));
}

std::optional<InlineMetrics> MarkdownCheckboxElement::inlineMetrics() const {
    const int s = markdownBoxSide(MarkdownFonts::pixelSize(style().font));
    // With s = 13 the baseline is round(11.05) = 11, which leaves 2 below it, and the width is 15.
    const qreal baseline = roundHalfEven(s * 0.85);
    return InlineMetrics{qreal(s + 2), baseline, s - baseline};
}

void MarkdownCheckboxElement::paint(QPainter& painter, const QRectF& rect) const {
    const int s = markdownBoxSide(MarkdownFonts::pixelSize(style().font));
    // The half unit puts the frame's lines on pixel centres at unit scale; with s = 13 they run
    // from 0.5 to 12.5.
    const qreal a = rect.x() + 0.5;
    const qreal b = rect.y() + 0.5;
    const qreal c = s - 1;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    if (!ticked_) {
        painter.setPen(palette_.outlinePen);
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(a, b, c, c), 3, 3);
    } else {
        painter.setPen(Qt::NoPen);
        painter.setBrush(palette_.checkboxFill);
        painter.drawRoundedRect(QRectF(a, b, c, c), 3, 3);
        // The stroke grows with the box but keeps a minimum: s = 13 gives 1.69, s = 11 would give
        // 1.43 and gets 1.5.
        QPen tick(palette_.checkMark, std::max(s * 0.13, 1.5), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        tick.setMiterLimit(10);
        painter.setPen(tick);
        const QPointF corner(a + 0.43 * c, b + 0.72 * c);
        painter.drawLine(QPointF(a + 0.24 * c, b + 0.52 * c), corner);
        painter.drawLine(corner, QPointF(a + 0.77 * c, b + 0.3 * c));
    }
    painter.restore();
}

std::optional<InlineMetrics> MarkdownImageIconElement::inlineMetrics() const {
    const int s = markdownBoxSide(MarkdownFonts::pixelSize(style().font));
    const qreal baseline = roundHalfEven(s * 0.85);
    return InlineMetrics{qreal(s + 4), baseline, s - baseline};
}

void MarkdownImageIconElement::paint(QPainter& painter, const QRectF& rect) const {
    const int s = markdownBoxSide(MarkdownFonts::pixelSize(style().font));
    const qreal a = rect.x() + 0.5;
    const qreal b = rect.y() + 0.5;
    const qreal c = s - 1;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(palette_.outlinePen);
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRectF(a, b, c, c), 2, 2);
    // The hills' base stays 2 units inside the frame, so the fill does not cover the outline.
    QPainterPath hills;
    hills.moveTo(a + 2, b + c - 2);
    hills.lineTo(a + 0.4 * c, b + 0.45 * c);
    hills.lineTo(a + 0.62 * c, b + 0.7 * c);
    hills.lineTo(a + 0.75 * c, b + 0.58 * c);
    hills.lineTo(a + c - 2, b + c - 2);
    hills.closeSubpath();
    painter.setPen(Qt::NoPen);
    painter.setBrush(palette_.muted);
    painter.drawPath(hills);
    const qreal r = s * 0.09;
    painter.drawEllipse(QRectF(a + 0.7 * c - r, b + 0.28 * c - r, 2 * r, 2 * r));
    painter.restore();
}

} // namespace qb
