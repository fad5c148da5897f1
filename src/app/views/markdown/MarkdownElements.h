#pragma once

#include "app/views/editor/GlyphElement.h"
#include "app/views/editor/InlineObjectElement.h"
#include "app/views/editor/SpacerElement.h"

namespace qb {

class MarkdownPalette;

// The small elements of the formatted markdown view. Each stands for the document
// characters of its pending element and is one caret column. Drawn elements size
// themselves from their own font, which the colorizer has set by the time the line is
// laid out, so a task box in a heading grows with it.

// Blank space of a fixed width (0 hides markup).
class MarkdownSpacerElement : public SpacerElement {
public:
    using SpacerElement::SpacerElement;
};

// Text of its own: a bullet, an entity's character, an ordered marker.
class MarkdownGlyphElement : public GlyphElement {
public:
    using GlyphElement::GlyphElement;
};

// A task box, (s + 2) x s with s = round(font size x 0.9), standing on the baseline at
// round(s x 0.85); empty and outlined, or filled with a tick.
class MarkdownCheckboxElement : public InlineObjectElement {
public:
    MarkdownCheckboxElement(qsizetype documentLength, const MarkdownPalette& palette, bool ticked)
        : InlineObjectElement(documentLength, {}, {}), palette_(palette), ticked_(ticked) {}

    bool ticked() const { return ticked_; }
    bool isWhitespace() const override { return true; }
    std::optional<InlineMetrics> inlineMetrics() const override;
    void paint(QPainter& painter, const QRectF& rect) const override;

private:
    const MarkdownPalette& palette_;
    bool ticked_;
};

// The placeholder of an image that is not shown: a framed picture with two hills and a
// sun, (s + 4) wide.
class MarkdownImageIconElement : public InlineObjectElement {
public:
    MarkdownImageIconElement(qsizetype documentLength, const MarkdownPalette& palette)
        : InlineObjectElement(documentLength, {}, {}), palette_(palette) {}

    std::optional<InlineMetrics> inlineMetrics() const override;
    void paint(QPainter& painter, const QRectF& rect) const override;

private:
    const MarkdownPalette& palette_;
};

// The side of a task box or image icon for a font size in device-independent pixels.
int markdownBoxSide(qreal fontSize);
// Nearest integer, halves to even.
qreal roundHalfEven(qreal value);

} // namespace qb
