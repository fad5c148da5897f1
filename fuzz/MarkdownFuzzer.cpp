// Feeds arbitrary text to the markdown model: the line classifier with its carried
// state, the inline parser over whole lines and over parts of them, and the document
// model with an edit in the middle. Besides crashes and sanitizer findings it checks what
// the view relies on: every span lies inside its line (inside the parsed range for the
// inline parser), a line's spans come sorted, and block ranges contain their line.

#include "FuzzSupport.h"

#include "core/markdown/MarkdownBlocks.h"
#include "core/markdown/MarkdownDocument.h"
#include "core/markdown/MarkdownInline.h"

#include <QStringList>

using qb::fuzz::require;

namespace {

void requireInside(const QList<qb::MarkdownSpan>& spans, int first, int end) {
    for (const qb::MarkdownSpan& span : spans) {
        require(span.length >= 0);
        require(span.start >= first && span.end() <= end);
        require(int(span.kind) >= 0 && int(span.kind) <= 18);
        if (span.kind != qb::MarkdownSpanKind::Entity)
            continue;
        // A decoded reference never holds a NUL or an unpaired surrogate.
        require(!span.target.isEmpty() && !span.target.contains(QChar(0)));
        for (qsizetype i = 0; i < span.target.size(); ++i) {
            const QChar c = span.target[i];
            if (c.isHighSurrogate())
                require(i + 1 < span.target.size() && span.target[++i].isLowSurrogate());
            else
                require(!c.isLowSurrogate());
        }
    }
}

// The order of a line's spans: by start, an empty span first, then the longer one.
bool inOrder(const qb::MarkdownSpan& a, const qb::MarkdownSpan& b) {
    if (a.start != b.start)
        return a.start < b.start;
    if (a.length == 0)
        return true;
    return b.length != 0 && a.length >= b.length;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString text = qb::fuzz::textOf(data, size);
    QStringList lines = text.split(QLatin1Char('\n'));

    qb::MarkdownBlockState state = qb::MarkdownBlockState::initial();
    for (int i = 0; i < lines.size(); ++i) {
        const QString& line = lines[i];
        const qb::MarkdownClassification c = qb::MarkdownBlocks::classify(state, i, line);
        require(int(c.kind) >= 0 && int(c.kind) <= 13 && c.kind != qb::MarkdownLineKind::TableHeader);
        require(c.quoteDepth >= 0 && c.level >= 0 && c.level <= 6 && c.cells >= 0);
        state = qb::MarkdownBlocks::advance(state, i, c);
        require(state.fenceStart <= i && state.tableStart < i);

        const int length = int(line.size());
        QList<qb::MarkdownSpan> spans;
        qb::MarkdownInline::parse(line, 0, length, spans);
        requireInside(spans, 0, length);
        // A part of the line, chosen by the line's own first characters.
        const int first = length > 0 ? line[0].unicode() % (length + 1) : 0;
        const int end = length > 1 ? first + line[1].unicode() % (length - first + 1) : length;
        spans.clear();
        qb::MarkdownInline::parse(line, first, end, spans);
        requireInside(spans, first, end);

        for (const auto& [start, stop] : qb::MarkdownBlocks::splitCells(line))
            require(0 <= start && start <= stop && stop <= length);
        QList<qb::MarkdownAlignment> alignments;
        const int cells = qb::MarkdownBlocks::delimiterCells(line, &alignments);
        require(cells == 0 || cells == alignments.size());
    }

    qb::MarkdownDocument document([&lines] { return int(lines.size()); },
                                  [&lines](int i) { return lines.at(i); });
    const auto check = [&](int i) {
        const qb::MarkdownLine line = document.getLine(i);
        requireInside(line.spans(), 0, int(lines[i].size()));
        for (qsizetype k = 1; k < line.spans().size(); ++k)
            require(inOrder(line.spans()[k - 1], line.spans()[k]));
        const auto [blockStart, blockEnd] = document.getBlockRange(i);
        require(0 <= blockStart && blockStart <= i && i <= blockEnd && blockEnd < lines.size());
        const std::optional<qb::MarkdownTable> table = document.getTable(i);
        if (table)
            require(table->headerLine <= i && i <= table->lastLine && table->columnCount() > 0);
    };
    for (int i = 0; i < lines.size(); ++i)
        check(i);
    // An edit in the middle: the model told of it answers like one built afresh.
    const int edited = int(lines.size()) / 2;
    lines[edited] = lines[edited].isEmpty() ? QStringLiteral("```") : QString();
    document.invalidate(edited);
    qb::MarkdownDocument fresh([&lines] { return int(lines.size()); },
                               [&lines](int i) { return lines.at(i); });
    for (int i = int(lines.size()) - 1; i >= 0; --i) {
        check(i);
        require(document.getLine(i) == fresh.getLine(i));
        require(document.getBlockRange(i) == fresh.getBlockRange(i));
        require(document.getTable(i) == fresh.getTable(i));
    }
    return 0;
}
