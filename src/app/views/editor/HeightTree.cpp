/*
 * Keeps each line's own height and a count of the collapses over it, plus a Fenwick tree of the
 * heights that count. Single changes enter the tree as differences through add, while reset and
 * replaceLines can change the number of lines and so rebuild it. Line numbers are 1-based, the
 * vectors' indices 0-based.
 */
#include "app/views/editor/HeightTree.h"

#include <algorithm>

namespace qb {

void HeightTree::reset(int lineCount, qreal defaultHeight) {
    heights_.assign(std::max(lineCount, 1), defaultHeight);
    collapsed_.assign(heights_.size(), 0);
    rebuild();
}

void HeightTree::rebuild() {
    const size_t n = heights_.size();
    tree_.assign(n + 1, 0);
    for (size_t i = 1; i <= n; ++i) {
        tree_[i] += effective(int(i - 1));
        const size_t parent = i + (i & (~i + 1));
        if (parent <= n)
            tree_[parent] += tree_[i];
    }
}

void HeightTree::add(int line, qreal delta) {
    for (size_t i = size_t(line); i < tree_.size(); i += i & (~i + 1))
        tree_[i] += delta;
}

// A collapsed line stores its new height without touching the tree; it counts once the last
// collapse is gone.
void HeightTree::setHeight(int line, qreal height) {
    const qreal before = effective(line - 1);
    heights_[line - 1] = height;
    const qreal after = effective(line - 1);
    if (after != before)
        add(line, after - before);
}

void HeightTree::changeCollapse(int start, int end, int delta) {
    start = std::max(start, 1);
    end = std::min(end, lineCount());
    for (int line = start; line <= end; ++line) {
        const qreal before = effective(line - 1);
        collapsed_[line - 1] = std::max(0, collapsed_[line - 1] + delta);
        const qreal after = effective(line - 1);
        if (after != before)
            add(line, after - before);
    }
}

qreal HeightTree::totalHeight() const {
    return yOfLine(lineCount() + 1);
}

// Sums the lines above `line`, so lineCount() + 1 gives the total height.
qreal HeightTree::yOfLine(int line) const {
    qreal sum = 0;
    for (size_t i = size_t(std::clamp(line - 1, 0, lineCount())); i > 0; i -= i & (~i + 1))
        sum += tree_[i];
    return sum;
}

int HeightTree::lineAtY(qreal y) const {
    const size_t n = heights_.size();
    size_t position = 0;
    size_t step = 1;
    while (step * 2 <= n)
        step *= 2;
    qreal remaining = y;
    for (; step > 0; step /= 2) {
        if (position + step <= n && tree_[position + step] <= remaining) {
            position += step;
            remaining -= tree_[position];
        }
    }
    int line = int(std::min(position + 1, n));
    // Past the end, or on collapsed lines at the end: the last line that has a height.
    while (line > 1 && effective(line - 1) == 0)
        --line;
    return line;
}

void HeightTree::replaceLines(int first, int removed, int inserted, qreal defaultHeight) {
    const auto at = heights_.begin() + (first - 1);
    heights_.erase(at, at + removed);
    heights_.insert(heights_.begin() + (first - 1), inserted, defaultHeight);
    const auto cat = collapsed_.begin() + (first - 1);
    // A replaced line keeps the collapse of the line that stood first in its place, so a
    // section stays hidden while its text is edited.
    const int keep = removed > 0 ? *cat : 0;
    collapsed_.erase(cat, cat + removed);
    collapsed_.insert(collapsed_.begin() + (first - 1), inserted, keep);
    rebuild();
}

} // namespace qb
