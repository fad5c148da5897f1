#pragma once

#include "app/views/editor/VisualLineElement.h"
#include "core/markdown/MarkdownLine.h"

#include <functional>
#include <memory>

namespace qb {

class MarkdownTableLayout;

// The state with which a line's elements were last built; a line is redrawn only when
// its state changes. Tables compare by identity: a new layout is a new look.
struct MarkdownDrawnLine {
    MarkdownLineKind kind = MarkdownLineKind::Blank;
    int level = 0;
    QString fence;
    bool revealed = false;
    std::shared_ptr<const MarkdownTableLayout> table;

    bool operator==(const MarkdownDrawnLine& other) const {
        return kind == other.kind && level == other.level && revealed == other.revealed &&
               fence.isNull() == other.fence.isNull() && fence == other.fence && table == other.table;
    }
    QString toString() const;
};

// How one line is shown now.
struct MarkdownPresentation {
    MarkdownLine line;
    std::shared_ptr<const MarkdownTableLayout> table;
    bool revealed = false;

    MarkdownDrawnLine state() const {
        return MarkdownDrawnLine{line.kind(), line.level(), line.fenceInfo(), revealed, table};
    }
};

// An element a generator places when the editor builds the line: at document `offset`,
// standing for `length` characters (0 inserts without hiding text).
struct MarkdownPendingElement {
    int offset = 0;
    int length = 0;
    std::function<std::unique_ptr<VisualLineElement>()> create;

    QString toString() const;
};

} // namespace qb
