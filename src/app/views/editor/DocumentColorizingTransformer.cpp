/*
 * Runs colorizeLine over each document line of a visual line and keeps the context for that time,
 * so that changeLinePart knows which elements to style.
 */
#include "app/views/editor/DocumentColorizingTransformer.h"

#include "app/views/editor/TextDocument.h"
#include "app/views/editor/VisualLine.h"

namespace qb {

void DocumentColorizingTransformer::transform(const VisualLineContext& context) {
    context_ = context;
    const VisualLine& line = *context.visualLine;
    for (int n = line.firstLineNumber(); n <= line.lastLineNumber(); ++n)
        colorizeLine(context.document->lineByNumber(n));
    context_ = {};
}

void DocumentColorizingTransformer::changeLinePart(qsizetype startOffset, qsizetype endOffset,
                                                   const std::function<void(VisualLineElement&)>& action) {
    // Outside transform the context is empty and the call does nothing.
    if (context_.visualLine)
        context_.visualLine->changeRange(startOffset, endOffset, action);
}

} // namespace qb
