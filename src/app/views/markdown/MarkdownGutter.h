#pragma once

#include "app/views/editor/TextMargin.h"

namespace qb {

class MarkdownView;

// A 14-unit strip left of the text holding the bar of the first quote level.
class MarkdownGutter : public TextMargin {
public:
    static constexpr qreal kWidth = 14;
    explicit MarkdownGutter(MarkdownView& view) : view_(view) {}
    qreal width() const override { return kWidth; }
    void draw(TextView& textView, QPainter& painter, qreal height) override;

private:
    MarkdownView& view_;
};

} // namespace qb
