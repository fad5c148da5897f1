#pragma once

#include "app/views/editor/VisualLineElementGenerator.h"
#include "app/views/markdown/MarkdownPresentation.h"

#include <QList>

namespace qb {

class MarkdownView;

// Places the view's pending elements while a line is built. The view runs two: the
// insertion generator takes the elements of length 0, the replacement generator those
// that cover text, and the insertion one comes first, so at one offset the inserted
// element is made before the one that replaces text there. An element that starts
// inside text already covered by an earlier one (the markers inside a shown image) is
// skipped.
class MarkdownElementGenerator : public VisualLineElementGenerator {
public:
    MarkdownElementGenerator(MarkdownView& view, bool insertion) : view_(view), insertion_(insertion) {}

    void startGeneration(const VisualLineContext& context) override;
    void finishGeneration() override;
    qsizetype firstInterestedOffset(qsizetype startOffset) override;
    std::unique_ptr<VisualLineElement> constructElement(qsizetype offset) override;

private:
    MarkdownView& view_;
    bool insertion_;
    QList<MarkdownPendingElement> elements_;
    qsizetype index_ = 0;
};

} // namespace qb
