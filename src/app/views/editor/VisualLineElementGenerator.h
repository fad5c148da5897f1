#pragma once

#include "app/views/editor/VisualLineContext.h"
#include "app/views/editor/VisualLineElement.h"

namespace qb {

// Replaces document text by elements of its own while a visual line is built. The text
// view asks every generator, in list order, for the first offset at or after a position
// where it wants an element, and at that offset asks it to construct one. An element
// may stand for no characters (an insertion) or for any number, a line break included,
// which joins the next document line into the same visual line.
class VisualLineElementGenerator {
public:
    virtual ~VisualLineElementGenerator() = default;

    virtual void startGeneration(const VisualLineContext& context) { context_ = context; }
    virtual void finishGeneration() { context_ = {}; }
    // The first document offset >= startOffset where an element is wanted, or -1.
    virtual qsizetype firstInterestedOffset(qsizetype startOffset) = 0;
    // The element for `offset`, or none to leave the text there as it is.
    virtual std::unique_ptr<VisualLineElement> constructElement(qsizetype offset) = 0;

protected:
    const VisualLineContext& context() const { return context_; }

private:
    VisualLineContext context_;
};

} // namespace qb
