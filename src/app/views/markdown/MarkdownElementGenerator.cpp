/*
 * Hands one line's pending elements to the line builder through an index that moves forward while
 * the line is built. startGeneration picks the elements of this generator's kind,
 * firstInterestedOffset names the next offset and constructElement makes the element there. The
 * elements must come in ascending offset order.
 */
#include "app/views/markdown/MarkdownElementGenerator.h"

#include "app/views/markdown/MarkdownView.h"

namespace qb {

void MarkdownElementGenerator::startGeneration(const VisualLineContext& context) {
    VisualLineElementGenerator::startGeneration(context);
    elements_.clear();
    for (const MarkdownPendingElement& element : view_.elementsFor(context.firstLineNumber)) {
        if ((element.length == 0) == insertion_)
            elements_.append(element);
    }
    index_ = 0;
}

void MarkdownElementGenerator::finishGeneration() {
    elements_.clear();
    index_ = 0;
    VisualLineElementGenerator::finishGeneration();
}

qsizetype MarkdownElementGenerator::firstInterestedOffset(qsizetype startOffset) {
    while (index_ < elements_.size() && elements_[index_].offset < startOffset)
        ++index_;
    return index_ < elements_.size() ? elements_[index_].offset : -1;
}

std::unique_ptr<VisualLineElement> MarkdownElementGenerator::constructElement(qsizetype offset) {
    if (index_ >= elements_.size() || elements_[index_].offset != offset)
        return nullptr;
    // Moving on here lets a further element at the same offset be offered next.
    return elements_[index_++].create();
}

} // namespace qb
