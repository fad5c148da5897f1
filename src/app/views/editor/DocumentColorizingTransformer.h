#pragma once

#include "app/views/editor/IVisualLineTransformer.h"
#include "app/views/editor/TextLine.h"

#include <functional>

namespace qb {

class VisualLineElement;

// A line transformer that styles document ranges: colorizeLine is called for every
// document line of the visual line and calls changeLinePart for the ranges it styles
// (family, size, weight, italic, foreground, background, underline, strikethrough).
class DocumentColorizingTransformer : public IVisualLineTransformer {
public:
    void transform(const VisualLineContext& context) final;

protected:
    virtual void colorizeLine(const TextLine& line) = 0;
    // Applies `action` to the elements covering the document range [startOffset, endOffset),
    // splitting text elements at the range's ends.
    void changeLinePart(qsizetype startOffset, qsizetype endOffset,
                        const std::function<void(VisualLineElement&)>& action);
    const VisualLineContext& context() const { return context_; }

private:
    VisualLineContext context_;
};

} // namespace qb
