#pragma once

#include <QtGlobal>

class QPainter;

namespace qb {

class TextView;

// A strip left of the text (line numbers, folding marks, quote bars). The text area
// places margins side by side in list order and draws each over its own strip, with
// the painter's origin at the strip's top-left corner.
class TextMargin {
public:
    virtual ~TextMargin() = default;
    virtual qreal width() const = 0;
    virtual void draw(TextView& textView, QPainter& painter, qreal height) = 0;
};

} // namespace qb
