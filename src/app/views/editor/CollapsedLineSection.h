#pragma once

namespace qb {

class TextView;

// Document lines [startLine, endLine] that take no height in the text view. The view
// keeps the line numbers in step with edits; uncollapse gives the lines their height
// back. A section whose lines were all deleted uncollapses by itself.
class CollapsedLineSection {
public:
    int startLine() const { return start_; }
    int endLine() const { return end_; }
    bool isCollapsed() const { return collapsed_; }
    void uncollapse();

private:
    friend class TextView;
    CollapsedLineSection(TextView* view, int start, int end) : view_(view), start_(start), end_(end) {}

    TextView* view_;
    int start_;
    int end_;
    bool collapsed_ = true;
};

} // namespace qb
