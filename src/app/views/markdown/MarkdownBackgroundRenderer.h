#pragma once

#include "app/views/editor/IBackgroundRenderer.h"

namespace qb {

class MarkdownView;

// Draws the view's block backgrounds, quote bars, rules, table grids and fence labels
// behind the selection and the text.
class MarkdownBackgroundRenderer : public IBackgroundRenderer {
public:
    explicit MarkdownBackgroundRenderer(MarkdownView& view) : view_(view) {}
    Layer layer() const override { return Layer::Background; }
    void draw(TextView& textView, QPainter& painter) override;

private:
    MarkdownView& view_;
};

} // namespace qb
