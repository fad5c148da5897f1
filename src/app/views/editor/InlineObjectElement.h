#pragma once

#include "app/views/editor/VisualLineElement.h"

#include <functional>

namespace qb {

// Something drawn inside a line (an image, a checkbox): it stands on the baseline,
// reaching `ascent` above it and `descent` below, and makes its row as tall as it needs.
class InlineObjectElement : public VisualLineElement {
public:
    using Painter = std::function<void(QPainter&, const QRectF&)>;

    InlineObjectElement(qsizetype documentLength, InlineMetrics metrics, Painter painter)
        : VisualLineElement(documentLength), metrics_(metrics), painter_(std::move(painter)) {}

    std::optional<InlineMetrics> inlineMetrics() const override { return metrics_; }
    void paint(QPainter& painter, const QRectF& rect) const override {
        if (painter_)
            painter_(painter, rect);
    }

private:
    InlineMetrics metrics_;
    Painter painter_;
};

} // namespace qb
