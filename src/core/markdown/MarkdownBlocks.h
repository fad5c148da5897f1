#pragma once

#include "core/markdown/MarkdownBlockState.h"
#include "core/markdown/MarkdownKinds.h"

#include <QList>
#include <QStringView>
#include <utility>

namespace qb {

// Recognises the block constructs of one markdown line. A line's kind depends only on
// its text, its index and the state carried over from the line before, and the state
// after it follows from that state and the line's classification, so the document model
// can classify lazily and start again from any stored state. Every recogniser is one
// left-to-right pass over the line (the cell helpers at most two) and allocates nothing
// but the fence info word and the cell lists. Indices are UTF-16 units into the line.
class MarkdownBlocks {
public:
    static MarkdownClassification classify(const MarkdownBlockState& state, int lineIndex, QStringView text);
    // The state before line lineIndex + 1.
    static MarkdownBlockState advance(const MarkdownBlockState& state, int lineIndex,
                                      const MarkdownClassification& classification);

    // The first index at or after i that holds no space or tab.
    static int skipSpaces(QStringView text, int i);
    // The index after at most max '>' markers from i, each with its one optional space;
    // i itself (spaces not skipped) when there is no marker.
    static int skipQuoteMarkers(QStringView text, int i, int max, int& depth);
    // 1 for a '=' underline, 2 for a '-' one, else 0.
    static int setextLevel(QStringView text);
    static bool isThematicBreak(QStringView text, int i);
    static bool fenceOpen(QStringView text, int i, QChar& fenceChar, int& fenceLength, QString& info);
    static bool isFenceClose(QStringView text, int i, QChar fenceChar, int fenceLength);
    // The content index after a bullet or ordered marker and an optional task box at i;
    // i when there is no marker. taskStart is -1 without a task box.
    static int listMarker(QStringView text, int i, int& markerEnd, int& taskStart, bool& taskDone);
    // The length (1 to 6) of an ATX heading's '#' run at i, else 0.
    static int atxLevel(QStringView text, int i, int& afterHashes);
    // Table cells of the line; 0 when it is no table line.
    static int countCells(QStringView text);
    // (start, end) of every cell, spaces around the text included, separators excluded.
    static QList<std::pair<int, int>> splitCells(QStringView text);
    // The cell count of a delimiter row, else 0; one alignment per cell is appended to
    // alignments when it is given.
    static int delimiterCells(QStringView text, QList<MarkdownAlignment>* alignments = nullptr);
};

} // namespace qb
