#pragma once

#include "app/views/editor/DocumentColorizingTransformer.h"

namespace qb {

class MarkdownView;

// Styles the runs of each line through the view's line and span tables.
class MarkdownColorizer : public DocumentColorizingTransformer {
public:
    explicit MarkdownColorizer(MarkdownView& view) : view_(view) {}
    // Changes the runs over the document range [startOffset, endOffset) of the line
    // being coloured.
    void change(qsizetype startOffset, qsizetype endOffset,
                const std::function<void(VisualLineElement&)>& action) {
        changeLinePart(startOffset, endOffset, action);
    }

protected:
    void colorizeLine(const TextLine& line) override;

private:
    MarkdownView& view_;
};

} // namespace qb
