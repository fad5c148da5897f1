#pragma once

#include "core/markdown/MarkdownTable.h"

#include <QHash>
#include <QList>

namespace qb {

// Where the columns of one formatted pipe table lie and how wide the spacers that
// replace its pipes are, so that every cell text starts at its column's edge plus 8
// and its alignment offset. Built by the markdown view for the table's header line and
// the view's width; immutable afterwards.
class MarkdownTableLayout {
public:
    MarkdownTableLayout(MarkdownTable table, QList<qreal> edges, QHash<int, QList<qreal>> spacers)
        : table_(std::move(table)), edges_(std::move(edges)), spacers_(std::move(spacers)) {}

    const MarkdownTable& table() const { return table_; }
    // 0, then the right edge of each column, relative to the table's left side.
    const QList<qreal>& edges() const { return edges_; }
    // Line index -> spacer width at each cell boundary, by boundary column.
    const QHash<int, QList<qreal>>& spacers() const { return spacers_; }
    qreal width() const { return edges_.isEmpty() ? 0 : edges_.last(); }
    qreal spacer(int lineIndex, int column) const {
        const auto it = spacers_.constFind(lineIndex);
        if (it == spacers_.constEnd() || column < 0 || column >= it->size())
            return 0;
        return it->at(column);
    }

private:
    MarkdownTable table_;
    QList<qreal> edges_;
    QHash<int, QList<qreal>> spacers_;
};

} // namespace qb
