/*
 * Serves kinds, styled spans, tables and block ranges of a text that it reads line by line through
 * two callbacks. Work is lazy: ensureStates classifies downwards from the last known line, and
 * getLine adds a look at the next line, builds the spans and caches the result. states_[k] is the
 * state before line k and kinds_[k] the kind of line k, so states_ has one entry more than kinds_.
 * After a text change the caller must call invalidate with the first changed line, because the
 * caches are not compared with the text.
 */
#include "core/markdown/MarkdownDocument.h"

#include "core/Exception.h"
#include "core/markdown/MarkdownBlocks.h"
#include "core/markdown/MarkdownInline.h"

#include <algorithm>

namespace qb {

namespace {

// The meaning of column depends on the kind: nesting level for a quote marker, width for an
// indent, cell index for a cell boundary.
void add(QList<MarkdownSpan>& spans, int start, int length, MarkdownSpanKind kind, int column = 0) {
    spans.append(MarkdownSpan{start, length, kind, QString(), column});
}

bool isSpaceOrTab(QChar c) {
    return c == u' ' || c == u'\t';
}

bool isTableRow(MarkdownLineKind kind) {
    return kind == MarkdownLineKind::TableHeader || kind == MarkdownLineKind::TableRow;
}

} // namespace

// The members are tested, not the parameters, which have been moved from by then. The state pushed
// at the end gives ensureStates a last entry to continue from.
MarkdownDocument::MarkdownDocument(LineCount lineCount, LineText lineText)
    : lineCount_(std::move(lineCount)), lineText_(std::move(lineText)) {
    if (!lineCount_)
        throw ArgumentNullException(QStringLiteral("lineCount"));
    if (!lineText_)
        throw ArgumentNullException(QStringLiteral("lineText"));
    states_.push_back(stored(MarkdownBlockState::initial()));
}

// Leaves out the info word, which is kept once per fence in fenceInfos_ under its opening line.
// The values are passed by position, so their order must match StoredState.
MarkdownDocument::StoredState MarkdownDocument::stored(const MarkdownBlockState& state) {
    return StoredState{state.fenceChar,   state.frontMatter,  state.paragraph,
                       state.fenceLength, state.fenceQuote,   state.fenceStart,
                       state.tableStart,  state.tableColumns, state.headerCells};
}

// Needs ensureStates(k) to have run. The info word is looked up again by the fence's opening line;
// a fence without one has no entry and gets a null string.
MarkdownBlockState MarkdownDocument::stateAt(int k) const {
    const StoredState& s = states_[size_t(k)];
    MarkdownBlockState state;
    state.fenceChar = s.fenceChar;
    state.fenceLength = s.fenceLength;
    state.fenceQuote = s.fenceQuote;
    state.fenceStart = s.fenceStart;
    if (s.inFence())
        state.fenceInfo = fenceInfos_.value(s.fenceStart);
    state.frontMatter = s.frontMatter;
    state.tableStart = s.tableStart;
    state.tableColumns = s.tableColumns;
    state.headerCells = s.headerCells;
    state.paragraph = s.paragraph;
    return state;
}

void MarkdownDocument::ensureStates(int n) {
    if (int(states_.size()) > n)
        return;
    MarkdownBlockState state = stateAt(int(states_.size()) - 1);
    while (int(states_.size()) <= n) {
        const int k = int(states_.size()) - 1;
        const MarkdownClassification classification = classifyAt(k, state);
        kinds_.push_back(classification.kind);
        if (classification.kind == MarkdownLineKind::FenceOpen && !classification.fenceInfo.isNull())
            fenceInfos_.insert(k, classification.fenceInfo);
        state = MarkdownBlocks::advance(state, k, classification);
        states_.push_back(stored(state));
    }
}

MarkdownClassification MarkdownDocument::classifyAt(int k) {
    if (pendingLine_ != k)
        return classifyAt(k, stateAt(k));
    return pending_;
}

// Remembers the last classification. getLine peeks at the line below, and in a pass down the text
// ensureStates wants that same line next, so it is not fetched and scanned a second time.
MarkdownClassification MarkdownDocument::classifyAt(int k, const MarkdownBlockState& state) {
    if (pendingLine_ != k) {
        pending_ = MarkdownBlocks::classify(state, k, lineText_(k));
        pendingLine_ = k;
    }
    return pending_;
}

// The kind from the line's own text and state: a table header or the text of a setext heading is
// still Paragraph here, and only getLine turns it into its final kind.
MarkdownLineKind MarkdownDocument::kindOf(int k) {
    ensureStates(k + 1);
    return kinds_[k];
}

MarkdownLine MarkdownDocument::getLine(int index) {
    const int count = lineCount_();
    if (index < 0 || index >= count) {
        throw ArgumentOutOfRangeException(
            QStringLiteral("index"), QString::number(index),
            QStringLiteral(
                "Index was out of range. Must be non-negative and less than the size of the collection. "
                "(Parameter 'index')"));
    }
    // A cached line includes what its next line made of it, so invalidate must also drop the line
    // above a change.
    if (const auto cached = lines_.constFind(index); cached != lines_.cend())
        return *cached;

    // One state further than this line needs, so that the line below can be classified too.
    ensureStates(index + 1);
    const MarkdownClassification classification = classifyAt(index);
    MarkdownLineKind kind = classification.kind;
    int level = classification.level;
    // A paragraph line changes kind by what follows it: an underline makes it a setext
    // heading, a delimiter row a table header.
    if (kind == MarkdownLineKind::Paragraph && index + 1 < count) {
        // Only peeks: nothing is appended to states_ or kinds_ for the next line.
        const MarkdownClassification next = classifyAt(index + 1);
        if (next.kind == MarkdownLineKind::SetextUnderline) {
            kind = MarkdownLineKind::Heading;
            level = next.level;
        } else if (next.kind == MarkdownLineKind::TableDelimiter) {
            kind = MarkdownLineKind::TableHeader;
        }
    }
    QString fenceInfo;
    // An opening line is not yet inside its fence, so its word comes from its own classification;
    // code and closing lines find it through the state before them.
    if (kind == MarkdownLineKind::FenceOpen)
        fenceInfo = classification.fenceInfo;
    else if (states_[size_t(index)].inFence())
        fenceInfo = fenceInfos_.value(states_[size_t(index)].fenceStart);

    const QString text = lineText_(index);
    QList<MarkdownSpan> spans;
    if (kind == MarkdownLineKind::Paragraph || kind == MarkdownLineKind::Heading || isTableRow(kind))
        spans.reserve(8);
    switch (kind) {
    case MarkdownLineKind::Blank:
    case MarkdownLineKind::FrontMatter:
        break;
    case MarkdownLineKind::Paragraph:
    case MarkdownLineKind::Heading:
        addBody(text, classification.quoteDepth, kind, spans);
        break;
    // Only the quote markers get spans; the code itself is left without any.
    case MarkdownLineKind::Code:
        addQuotes(text, classification.quoteDepth, spans);
        break;
    case MarkdownLineKind::TableHeader:
    case MarkdownLineKind::TableRow:
        addCells(text, spans);
        break;
    // Fences, front-matter markers, delimiter rows, underlines and thematic breaks are syntax from
    // end to end, so what follows the quote markers becomes one Markup span.
    default: {
        const int p = addQuotes(text, classification.quoteDepth, spans);
        if (p < text.size())
            add(spans, p, int(text.size()) - p, MarkdownSpanKind::Markup);
        break;
    }
    }
    sortSpans(spans);
    if (kind != MarkdownLineKind::Heading && kind != MarkdownLineKind::SetextUnderline)
        level = 0;

    MarkdownLine line(kind, level, classification.quoteDepth, fenceInfo, std::move(spans));
    if (lines_.size() >= LineCacheLimit) {
        // Kept at its size: a pass down the text fills it again at once.
        lines_.clear();
        lines_.reserve(LineCacheLimit);
    }
    lines_.insert(index, line);
    return line;
}

// Works from any line of the table. The result is cached under the header line, so the table's
// lines share one entry.
std::optional<MarkdownTable> MarkdownDocument::getTable(int index) {
    const MarkdownLine line = getLine(index);
    int header = -1;
    switch (line.kind()) {
    case MarkdownLineKind::TableHeader:
        header = index;
        break;
    case MarkdownLineKind::TableDelimiter:
        header = index - 1;
        break;
    case MarkdownLineKind::TableRow:
        ensureStates(index);
        // The state before a row carries the header's line, so there is no need to search upwards.
        header = states_[size_t(index)].tableStart;
        break;
    default:
        return std::nullopt;
    }
    if (header < 0)
        return std::nullopt;
    if (const auto cached = tables_.constFind(header); cached != tables_.cend())
        return *cached;

    MarkdownTable table;
    table.headerLine = header;
    MarkdownBlocks::delimiterCells(lineText_(header + 1), &table.alignments);
    table.lastLine = header + 1;
    const int count = lineCount_();
    for (int k = header + 2; k < count && kindOf(k) == MarkdownLineKind::TableRow; ++k)
        table.lastLine = k;
    tables_.insert(header, table);
    return table;
}

// A table, front matter or fenced block gives its first and last line, any other line just itself.
// The end found by scanTo can lie short of the real one in a very long block.
std::pair<int, int> MarkdownDocument::getBlockRange(int index) {
    const MarkdownLine line = getLine(index);
    if (line.isTable()) {
        if (const std::optional<MarkdownTable> table = getTable(index))
            return {table->headerLine, table->lastLine};
    }
    if (line.isFrontMatter()) {
        if (line.kind() == MarkdownLineKind::FrontMatterClose)
            return {0, index};
        return {0, scanTo(index, MarkdownLineKind::FrontMatterClose, 0)};
    }
    if (!line.isCode())
        return {index, index};
    ensureStates(index);
    // The state before the opening line knows nothing of its fence, so that line stands for
    // itself.
    const int first =
        line.kind() == MarkdownLineKind::FenceOpen ? index : std::max(0, states_[size_t(index)].fenceStart);
    const int last = line.kind() == MarkdownLineKind::FenceClose
                         ? index
                         : scanTo(index, MarkdownLineKind::FenceClose, first);
    return {first, last};
}

// Finds the first line of the given kind after index, looking at most ScanLimit lines ahead.
// Without a match it returns the last line looked at, so an unclosed block ends there or with the
// text.
int MarkdownDocument::scanTo(int index, MarkdownLineKind kind, int blockStart) {
    const int limit = std::min(index + ScanLimit, lineCount_() - 1);
    // Inside a block no line before the end is of kind, so what a scan from another of
    // its lines found holds for this one too.
    if (scan_.kind != kind || scan_.blockStart != blockStart)
        scan_ = BlockScan{kind, blockStart, blockStart, -1};
    // An end found from a line further down may be out of reach from here. Returning the limit
    // then gives the same answer as a fresh scan would.
    if (scan_.found >= 0)
        return scan_.found <= limit ? scan_.found : std::max(index, limit);
    int k = std::max(index, scan_.clearTo) + 1;
    while (k <= limit) {
        // Lines classified before are searched without a call per line.
        const int known = std::min(limit + 1, int(kinds_.size()));
        // kindOf may append to kinds_, so the bound and the iterators are taken anew in each
        // round.
        if (k < known) {
            const auto end = kinds_.begin() + known;
            const auto found = std::find(kinds_.begin() + k, end, kind);
            if (found != end) {
                scan_.found = int(found - kinds_.begin());
                return scan_.found;
            }
            k = known;
        } else if (kindOf(k) == kind) {
            scan_.found = k;
            return k;
        } else {
            ++k;
        }
    }
    scan_.clearTo = std::max(scan_.clearTo, limit);
    return std::max(index, limit);
}

// fromLine is the first line whose text changed. It must be called before the next query, as the
// caches are used unchecked.
void MarkdownDocument::invalidate(int fromLine) {
    // The state before fromLine still holds; the line before it may change kind (it can
    // become a setext heading or a table header), and a table ending there may grow.
    const qsizetype keep = std::clamp<qsizetype>(qsizetype(fromLine) + 1, 1, qsizetype(states_.size()));
    states_.resize(size_t(keep));
    kinds_.resize(size_t(keep - 1));
    if (pendingLine_ >= fromLine)
        pendingLine_ = -1;
    fenceInfos_.removeIf([fromLine](const auto& entry) { return entry.key() >= fromLine; });
    scan_ = BlockScan();
    lines_.removeIf([fromLine](const auto& entry) { return entry.key() >= fromLine - 1; });
    tables_.removeIf([fromLine](const auto& entry) { return entry.value().lastLine >= fromLine - 1; });
}

// Takes one marker per round so that each nesting level gets its own span: "> > a" yields (0, 2)
// for level 0 and (2, 2) for level 1, and returns 4.
int MarkdownDocument::addQuotes(QStringView text, int depth, QList<MarkdownSpan>& spans) {
    int p = 0;
    for (int q = 0; q < depth; ++q) {
        int skipped = 0;
        const int next = MarkdownBlocks::skipQuoteMarkers(text, p, 1, skipped);
        if (skipped == 0)
            break;
        add(spans, p, next - p, MarkdownSpanKind::QuoteMarker, q);
        p = next;
    }
    return p;
}

// Walks p through the line's prefix in the order classify did: quotes or indent, list marker,
// hashes. What remains up to end goes to the inline parser.
void MarkdownDocument::addBody(QStringView text, int depth, MarkdownLineKind kind,
                               QList<MarkdownSpan>& spans) {
    const int length = int(text.size());
    int p = 0;
    if (depth > 0) {
        p = addQuotes(text, depth, spans);
    } else {
        p = MarkdownBlocks::skipSpaces(text, 0);
        if (p > 0) {
            int width = 0;
            // A tab advances to the next multiple of 4, so a space and a tab make 4, not 5.
            for (int k = 0; k < p; ++k)
                width = text[k] == u'\t' ? (width / 4 + 1) * 4 : width + 1;
            add(spans, 0, p, MarkdownSpanKind::Indent, width);
        }
    }

    int markerEnd = 0;
    int taskStart = -1;
    bool taskDone = false;
    const int content = MarkdownBlocks::listMarker(text, p, markerEnd, taskStart, taskDone);
    if (content > p) {
        const bool ordered = text[p] >= u'0' && text[p] <= u'9';
        if (taskStart < 0) {
            add(spans, p, markerEnd - p,
                ordered ? MarkdownSpanKind::OrderedMarker : MarkdownSpanKind::Bullet);
        } else {
            // A box takes the place of the bullet, so "- " becomes Markup up to the box, while an
            // ordered item keeps its number. "- [x] a" gives Markup (0, 2) and TaskDone (2, 3).
            if (ordered)
                add(spans, p, markerEnd - p, MarkdownSpanKind::OrderedMarker);
            else
                add(spans, p, taskStart - p, MarkdownSpanKind::Markup);
            add(spans, taskStart, 3, taskDone ? MarkdownSpanKind::TaskDone : MarkdownSpanKind::TaskOpen);
        }
        p = content;
    }

    int end = length;
    int afterHashes = 0;
    // A setext heading also has kind Heading but no hashes, so it skips this part. For "## Title
    // ##" the markup is (0, 3) and (8, 3), leaving "Title" at 3 to 8.
    if (kind == MarkdownLineKind::Heading && MarkdownBlocks::atxLevel(text, p, afterHashes) > 0) {
        const int h = MarkdownBlocks::skipSpaces(text, afterHashes);
        add(spans, p, h - p, MarkdownSpanKind::Markup);
        const int e = closingSequence(text, h);
        if (e < length) {
            add(spans, e, length - e, MarkdownSpanKind::Markup);
            end = e;
        }
        p = h;
    }
    // Longer lines keep the spans added so far but get no inline ones.
    if (length <= InlineLengthLimit)
        MarkdownInline::parse(text, p, end, spans);
}

// Boundaries fill the gaps around the cell texts, pipes and padding included. "| a | b |" gives
// (0, 2), (3, 3) and (7, 2) with columns 0, 1 and 2. There is one more boundary than cells, and it
// is added even when its length is 0.
void MarkdownDocument::addCells(QStringView text, QList<MarkdownSpan>& spans) {
    const int length = int(text.size());
    const QList<std::pair<int, int>> cells = MarkdownBlocks::splitCells(text);
    int previous = 0;
    for (int k = 0; k < int(cells.size()); ++k) {
        auto [start, end] = cells[k];
        int cs = start;
        int ce = end;
        while (cs < ce && text[cs].isSpace())
            ++cs;
        while (ce > cs && text[ce - 1].isSpace())
            --ce;
        if (cs >= ce)
            cs = ce = end;
        add(spans, previous, cs - previous, MarkdownSpanKind::CellBoundary, k);
        if (cs < ce && length <= InlineLengthLimit)
            MarkdownInline::parse(text, cs, ce, spans);
        previous = ce;
    }
    add(spans, previous, length - previous, MarkdownSpanKind::CellBoundary, int(cells.size()));
}

// Returns where the closing hashes and the blanks before them start, or the line length when there
// are none. start is the limit to the left, so in "## ##" the second run closes an empty heading.
int MarkdownDocument::closingSequence(QStringView text, int start) {
    const int length = int(text.size());
    int e = length;
    while (e > start && isSpaceOrTab(text[e - 1]))
        --e;
    const int hashesEnd = e;
    while (e > start && text[e - 1] == u'#')
        --e;
    if (e == hashesEnd)
        return length;
    // "# C#": hashes glued to the text belong to it.
    if (e > start && !isSpaceOrTab(text[e - 1]))
        return length;
    while (e > start && isSpaceOrTab(text[e - 1]))
        --e;
    return e;
}

// Equal spans keep their arrival order in both branches. Lengths 6, 0 and 2 at one start end up as
// 0, 6, 2, so an enclosing span precedes what it contains.
void MarkdownDocument::sortSpans(QList<MarkdownSpan>& spans) {
    // By start; at one start an empty span first, then the longer (enclosing) one.
    const auto before = [](const MarkdownSpan& a, const MarkdownSpan& b) {
        if (a.start != b.start)
            return a.start < b.start;
        if ((a.length == 0) != (b.length == 0))
            return a.length == 0;
        return a.length > b.length;
    };
    // Spans arrive almost in order (only matched emphasis and link labels come late), so
    // an insertion sort without a buffer beats a merge sort on the usual short lists.
    if (spans.size() > 64) {
        std::stable_sort(spans.begin(), spans.end(), before);
        return;
    }
    for (qsizetype i = 1; i < spans.size(); ++i) {
        // A span already in place costs one comparison and no move.
        if (!before(spans[i], spans[i - 1]))
            continue;
        MarkdownSpan moving = std::move(spans[i]);
        qsizetype j = i;
        for (; j > 0 && before(moving, spans[j - 1]); --j)
            spans[j] = std::move(spans[j - 1]);
        spans[j] = std::move(moving);
    }
}

} // namespace qb
