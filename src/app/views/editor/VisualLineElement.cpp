#include "app/views/editor/VisualLineElement.h"

namespace qb {

namespace {
// A non-breaking space carries a drawn element in the layout: letter spacing widens it
// to the element's size, and it never becomes a line-break opportunity by itself.
constexpr char16_t kPlaceholder = 0x00A0;
} // namespace

int VisualLineElement::layoutLength() const {
    const auto metrics = inlineMetrics();
    return metrics && metrics->width == 0 && metrics->ascent + metrics->descent == 0 ? 0 : 1;
}

void VisualLineElement::appendLayoutText(QString& out, QStringView, int from, int to) const {
    for (int i = from; i < to; ++i)
        out.append(QChar(kPlaceholder));
}

} // namespace qb
