/*
 * Forwards the editor's colouring, background and gutter callbacks to the MarkdownView, which does
 * the work. The colorizer passes itself along, which gives the view access to change() for the
 * current line.
 */
#include "app/views/markdown/MarkdownBackgroundRenderer.h"
#include "app/views/markdown/MarkdownColorizer.h"
#include "app/views/markdown/MarkdownGutter.h"
#include "app/views/markdown/MarkdownView.h"

#include "app/views/editor/TextLine.h"

namespace qb {

void MarkdownColorizer::colorizeLine(const TextLine& line) {
    view_.colorize(line.number, *this);
}

void MarkdownBackgroundRenderer::draw(TextView& textView, QPainter& painter) {
    view_.drawBackground(textView, painter);
}

void MarkdownGutter::draw(TextView& textView, QPainter& painter, qreal) {
    view_.drawGutter(textView, painter, kWidth);
}

} // namespace qb
