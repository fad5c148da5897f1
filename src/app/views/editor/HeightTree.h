#pragma once

#include <QtGlobal>
#include <vector>

namespace qb {

// Heights of the document lines in the text view, for going from a line to its top and
// from a y position to its line in O(log n): a Fenwick tree of per-line heights in which
// a collapsed line counts 0. Lines not built yet carry the default height. Inserting or
// removing lines rebuilds the tree (linear, well under a millisecond for 100,000 lines).
class HeightTree {
public:
    void reset(int lineCount, qreal defaultHeight);
    int lineCount() const { return int(heights_.size()); }

    qreal height(int line) const { return heights_[line - 1]; }
    void setHeight(int line, qreal height);
    bool isCollapsed(int line) const { return collapsed_[line - 1] > 0; }
    // Adds (+1) or removes (-1) one collapse over lines [start, end].
    void changeCollapse(int start, int end, int delta);

    qreal totalHeight() const;
    qreal yOfLine(int line) const;
    // The line whose extent holds y (the last line for y below the end).
    int lineAtY(qreal y) const;

    // Lines [first, first + removed) become `inserted` lines of the default height.
    void replaceLines(int first, int removed, int inserted, qreal defaultHeight);

private:
    qreal effective(int index) const { return collapsed_[index] > 0 ? 0 : heights_[index]; }
    void add(int line, qreal delta);
    void rebuild();

    std::vector<qreal> heights_;
    std::vector<int> collapsed_;
    std::vector<qreal> tree_;
};

} // namespace qb
