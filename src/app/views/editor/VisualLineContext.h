#pragma once

namespace qb {

class TextDocument;
class TextView;
class VisualLine;

// What a generator or transformer may look at while a visual line is built.
struct VisualLineContext {
    TextDocument* document = nullptr;
    TextView* textView = nullptr;
    // Document line the visual line starts at (1-based).
    int firstLineNumber = 0;
    // The line under construction; its elements are complete only for transformers.
    VisualLine* visualLine = nullptr;
};

} // namespace qb
