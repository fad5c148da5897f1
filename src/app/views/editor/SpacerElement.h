#pragma once

#include "app/views/editor/VisualLineElement.h"

namespace qb {

// Blank space of a fixed width in place of `documentLength` characters; width 0 hides
// them.
class SpacerElement : public VisualLineElement {
public:
    SpacerElement(qsizetype documentLength, qreal width) : VisualLineElement(documentLength), width_(width) {}
    qreal width() const { return width_; }
    bool isWhitespace() const override { return true; }
    std::optional<InlineMetrics> inlineMetrics() const override { return InlineMetrics{width_, 0, 0}; }

private:
    qreal width_;
};

} // namespace qb
