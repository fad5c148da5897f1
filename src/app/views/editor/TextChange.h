#pragma once

#include <QString>

namespace qb {

// How an offset moves when text is inserted exactly at it.
enum class AnchorMovement { BeforeInsertion, AfterInsertion };

// One replace of a TextDocument: `removedText` at `offset` became `insertedText`.
struct TextChange {
    qsizetype offset = 0;
    QString removedText;
    QString insertedText;

    qsizetype removalLength() const { return removedText.size(); }
    qsizetype insertionLength() const { return insertedText.size(); }

    // Where a position of the text before the change lies after it; a position inside
    // the removed text lands at the end of the insertion (AfterInsertion) or its start.
    qsizetype mapOffset(qsizetype position, AnchorMovement movement = AnchorMovement::AfterInsertion) const {
        if (position < offset)
            return position;
        if (position > offset + removalLength())
            return position - removalLength() + insertionLength();
        return movement == AnchorMovement::BeforeInsertion ? offset : offset + insertionLength();
    }

    bool operator==(const TextChange&) const = default;
};

} // namespace qb
