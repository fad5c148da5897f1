#pragma once

#include "core/markdown/MarkdownBlockState.h"
#include "core/markdown/MarkdownLine.h"
#include "core/markdown/MarkdownTable.h"

#include <QHash>
#include <QString>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace qb {

// The line-incremental markdown model a formatted view keeps over its editor's lines.
// It reads the text only through two callbacks, carries the block state from line to
// line as far forwards as a question needs, caches built lines (at most 4,096) and
// tables, and after an edit forgets only what lies from the line before the edit on.
// A question about line i classifies at most the lines from the last known state to
// i + 1; scans for the end of a fenced block or front matter stop 5,000 lines down;
// lines over 3,000 characters get their block spans only, since matching emphasis runs
// costs the square of their number. Lines count from 0. Used from one thread only.
class MarkdownDocument {
public:
    using LineCount = std::function<int()>;
    using LineText = std::function<QString(int)>;

    static constexpr int LineCacheLimit = 4096;
    static constexpr int ScanLimit = 5000;
    static constexpr int InlineLengthLimit = 3000;

    // Both callbacks are required; lineText gets a line index and returns the line
    // without its terminator.
    MarkdownDocument(LineCount lineCount, LineText lineText);

    // A line below 0 or not below the line count is an out-of-range error naming "index".
    MarkdownLine getLine(int index);
    // The table that line index belongs to; none for a line outside tables.
    std::optional<MarkdownTable> getTable(int index);
    // First and last line of the fenced block, front matter or table around line index;
    // (index, index) for any other line.
    std::pair<int, int> getBlockRange(int index);
    // Forgets everything that may depend on lines at or after fromLine. Call it with the
    // first changed line after every change (0 after the whole text was replaced).
    void invalidate(int fromLine);

    int cachedLineCount() const { return int(lines_.size()); }

private:
    // Makes the state before line n known, classifying forwards from the last one.
    void ensureStates(int n);
    // The classification of line k with the state before it (states known up to k).
    MarkdownClassification classifyAt(int k);
    MarkdownClassification classifyAt(int k, const MarkdownBlockState& state);
    MarkdownLineKind kindOf(int k);
    // The first line of kind after index, at most ScanLimit lines down, inside the block
    // that opened on line blockStart.
    int scanTo(int index, MarkdownLineKind kind, int blockStart);

    static int addQuotes(QStringView text, int depth, QList<MarkdownSpan>& spans);
    static void addBody(QStringView text, int depth, MarkdownLineKind kind, QList<MarkdownSpan>& spans);
    static void addCells(QStringView text, QList<MarkdownSpan>& spans);
    static int closingSequence(QStringView text, int start);
    static void sortSpans(QList<MarkdownSpan>& spans);

    LineCount lineCount_;
    LineText lineText_;
    // A MarkdownBlockState without its fence info word, which fenceInfos_ keeps once per
    // fence: a state for every line, at half the size, makes half the fresh pages in a
    // pass down a long text.
    struct StoredState {
        QChar fenceChar;
        bool frontMatter = false;
        bool paragraph = false;
        int fenceLength = 0;
        int fenceQuote = 0;
        int fenceStart = -1;
        int tableStart = -1;
        int tableColumns = 0;
        int headerCells = 0;

        bool inFence() const { return !fenceChar.isNull(); }
    };
    static StoredState stored(const MarkdownBlockState& state);
    // The state before line k, its fence info word included (states known up to k).
    MarkdownBlockState stateAt(int k) const;

    // Entry i is the state before line i; only ever extended at its end or cut back.
    std::vector<StoredState> states_;
    // The info word of each fence with one, by the line that opened it.
    QHash<int, QString> fenceInfos_;
    // Entry i is the classified kind of line i, known for every line before the last state.
    std::vector<MarkdownLineKind> kinds_;
    // The last classification made, so that a forward pass classifies each line once.
    int pendingLine_ = -1;
    MarkdownClassification pending_;
    // What the last scan learnt about its block: no line of kind between blockStart and
    // clearTo, and the block's last line once seen. Every line of a block asks for the
    // same end, so without it a fence left open re-read 5,000 kinds for each of its lines.
    struct BlockScan {
        MarkdownLineKind kind = MarkdownLineKind::Blank;
        int blockStart = -1;
        int clearTo = -1;
        int found = -1;
    };
    BlockScan scan_;
    QHash<int, MarkdownLine> lines_;
    QHash<int, MarkdownTable> tables_;
};

} // namespace qb
