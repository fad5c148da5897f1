/*
 * Checks what MarkdownDocument answers about a text: the kind and spans of a line, the table and
 * block range it belongs to, and how much the model reads and caches on the way. Text owns the
 * lines and hands the model two callbacks into them, so the model sees edits without a copy. A
 * test that edits lines under a living model calls invalidate() with the first changed index
 * before asking again. Line results are turned into compact strings, so one table of cases covers
 * many constructs. The last test covers the recognition of Markdown file names.
 */
#include "MarkdownSpanText.h"

#include "core/Exception.h"
#include "core/markdown/MarkdownDocument.h"
#include "core/markdown/MarkdownFiles.h"

#include <QStringList>

#include <gtest/gtest.h>

using namespace qb;
using qb::testing::describeSpans;

namespace {

// A document over a list of lines that tests change in place, as the editor would.
struct Text {
    QStringList lines;
    int asked = -1; // the highest line index the model asked for

    Text() = default;
    // Splitting keeps empty parts: "a\n\n# b" gives three lines, and a final newline adds an empty
    // last line, which is why the front matter case below ends in Blank. An empty string still
    // gives one line, while the default constructor gives none.
    explicit Text(const QString& text) : lines(text.split(u'\n')) {}

    // Both callbacks capture this, so the Text must outlive the model and stay where it is. The
    // line count is read afresh at each call, which lets a test append lines under a living model.
    MarkdownDocument model() {
        return MarkdownDocument([this] { return int(lines.size()); },
                                [this](int i) {
                                    // A maximum that is never reset, so it shows how far down the
                                    // model has read, not how often it read a line.
                                    asked = std::max(asked, i);
                                    return lines.at(i);
                                });
    }
};

// "Kind", " L<level>", " q<depth>", " info=<word>", then ": " and the spans.
QString describe(const MarkdownLine& line) {
    QString text = toString(line.kind());
    // Zero level and zero depth are left out, so a plain paragraph reads just "Paragraph" and an
    // unexpected value shows up as extra text.
    if (line.level() != 0)
        text += QStringLiteral(" L%1").arg(line.level());
    if (line.quoteDepth() != 0)
        text += QStringLiteral(" q%1").arg(line.quoteDepth());
    // Tests for null, not for empty: a fence without an info word must report a null string, as an
    // empty one would print a bare " info=" and fail the cases.
    if (!line.fenceInfo().isNull())
        text += QStringLiteral(" info=") + line.fenceInfo();
    const QString spans = describeSpans(line.spans());
    if (!spans.isEmpty())
        text += QStringLiteral(": ") + spans;
    return text;
}

// Asks the lines from top to bottom of one model, so a line corrected by its successor, such as a
// setext heading, must already be right before the successor is asked for.
QString describeAll(const QString& document) {
    Text text(document);
    MarkdownDocument model = text.model();
    QStringList lines;
    for (int i = 0; i < text.lines.size(); ++i)
        lines.append(describe(model.getLine(i)));
    return lines.join(QStringLiteral(" / "));
}

} // namespace

TEST(MarkdownDocument, LinesWithCorrectionsAndBlockSpans) {
    // Span ends are exclusive: in "*Title*" the stars are 0-1 and 6-7 and the italic text is 1-6.
    // The number after # depends on the kind: the nesting index of a quote marker, the index of a
    // cell boundary, or the width of an indent in columns. Tabs advance to the next multiple of
    // four, so "\t" is one character but 4 columns, " \t" is two characters and still 4, and "\t "
    // is 5.
    const std::pair<const char*, const char*> cases[] = {
        // setext headings: the line above the underline is corrected, without heading markup
        {"Title\n===", "Heading L1 / SetextUnderline L1: Markup 0-3"},
        {"*Title*\n---", "Heading L2: Markup 0-1|Italic 1-6|Markup 6-7 / SetextUnderline L2: Markup 0-3"},
        {"- a\n---", "Paragraph: Bullet 0-1 / ThematicBreak: Markup 0-3"},
        // ATX headings and their closing sequences
        {"## Title ##", "Heading L2: Markup 0-3|Markup 8-11"},
        {"# C#", "Heading L1: Markup 0-2"},
        {"# #", "Heading L1: Markup 0-2|Markup 2-3"},
        {"#", "Heading L1: Markup 0-1"},
        {"### a #b ##  ", "Heading L3: Markup 0-4|Tag 6-8|Markup 8-13"},
        {"- # Title", "Heading L1: Bullet 0-1|Markup 2-4"},
        {"> ## **x**", "Heading L2 q1: QuoteMarker 0-2#0|Markup 2-5|Markup 5-7|Bold 7-8|Markup 8-10"},
        // list markers, task boxes and indentation
        {"- [ ] task", "Paragraph: Markup 0-2|TaskOpen 2-5"},
        {"1. [x] done", "Paragraph: OrderedMarker 0-2|TaskDone 3-6"},
        {"  - a", "Paragraph: Indent 0-2#2|Bullet 2-3"},
        {"\t- a", "Paragraph: Indent 0-1#4|Bullet 1-2"},
        {" \t- a", "Paragraph: Indent 0-2#4|Bullet 2-3"},
        {"\t - a", "Paragraph: Indent 0-2#5|Bullet 2-3"},
        {"12) *x*", "Paragraph: OrderedMarker 0-3|Markup 4-5|Italic 5-6|Markup 6-7"},
        // quotes
        {"> > quote", "Paragraph q2: QuoteMarker 0-2#0|QuoteMarker 2-4#1"},
        {" >> *q*", "Paragraph q2: QuoteMarker 0-2#0|QuoteMarker 2-4#1|Markup 4-5|Italic 5-6|Markup 6-7"},
        {"> - item", "Paragraph q1: QuoteMarker 0-2#0|Bullet 2-3"},
        {">  - item", "Paragraph q1: QuoteMarker 0-2#0"},
        {"> ***", "ThematicBreak q1: QuoteMarker 0-2#0|Markup 2-5"},
        // tables: boundaries cover pipes and spaces, cells get inline spans
        {"| a | b |\n|---|:-:|\n| *c* |  |", "TableHeader: CellBoundary 0-2#0|CellBoundary "
                                             "3-6#1|CellBoundary 7-9#2 / TableDelimiter: Markup 0-9 / "
                                             "TableRow: CellBoundary 0-2#0|Markup 2-3|Italic 3-4|Markup "
                                             "4-5|CellBoundary 5-9#1|CellBoundary 9-10#2"},
        // pipes inside code spans separate cells too
        {"#x | `a|b`\n-|-|-", "TableHeader: CellBoundary 0-0#0|Tag 0-2|CellBoundary 2-5#1|CellBoundary 7-8#2|"
                              "CellBoundary 10-10#3 / TableDelimiter: Markup 0-5"},
        {"#x | `a|b`\n-|-", "Paragraph: Tag 0-2|Markup 5-6|Code 6-9|Markup 9-10 / Paragraph"},
        // fences, front matter and the markup of the other kinds
        {"```js\ncode *x*\n```",
         "FenceOpen info=js: Markup 0-5 / Code info=js / FenceClose info=js: Markup 0-3"},
        {"> ```\n> a\n> ```", "FenceOpen q1: QuoteMarker 0-2#0|Markup 2-5 / Code q1: QuoteMarker 0-2#0 / "
                              "FenceClose q1: QuoteMarker 0-2#0|Markup 2-5"},
        {"---\ntitle: *x*\n---\n",
         "FrontMatterOpen: Markup 0-3 / FrontMatter / FrontMatterClose: Markup 0-3 / Blank"},
        {"***", "ThematicBreak: Markup 0-3"},
    };
    // The result is converted to std::string so that the comparison with the C string goes by
    // content and a failure prints readable text.
    for (const auto& [document, expected] : cases)
        EXPECT_EQ(describeAll(QString::fromUtf8(document)).toStdString(), expected) << document;
}

TEST(MarkdownDocument, EmptyAndNullFieldsOfLines) {
    Text text(QStringLiteral("a\n\n# b"));
    MarkdownDocument model = text.model();
    const MarkdownLine paragraph = model.getLine(0);
    EXPECT_EQ(paragraph.level(), 0);
    EXPECT_TRUE(paragraph.fenceInfo().isNull());
    EXPECT_FALSE(paragraph.isCode());
    EXPECT_FALSE(paragraph.isTable());
    EXPECT_FALSE(paragraph.isFrontMatter());
    EXPECT_EQ(model.getLine(1).kind(), MarkdownLineKind::Blank);
    EXPECT_EQ(model.getLine(2).level(), 1);
    // Lines compare by value, so a repeated question must give an equal answer wherever it comes
    // from.
    EXPECT_EQ(model.getLine(2), model.getLine(2));
}

TEST(MarkdownDocument, TablesAndTheirBlockRanges) {
    Text text(QStringLiteral("a | b\n--- | :-:\nc | d\n- e | f\n\ng\nh|i\n-|-:"));
    MarkdownDocument model = text.model();
    const MarkdownTable first{0, 3, {MarkdownAlignment::None, MarkdownAlignment::Center}};
    for (int i = 0; i <= 3; ++i) {
        EXPECT_EQ(model.getTable(i), first) << i;
        EXPECT_EQ(model.getBlockRange(i), std::make_pair(0, 3)) << i;
    }
    EXPECT_EQ(first.delimiterLine(), 1);
    EXPECT_EQ(first.columnCount(), 2);
    EXPECT_EQ(first.toString(),
              QStringLiteral("MarkdownTable { HeaderLine = 0, LastLine = 3, Alignments = [None, "
                             "Center], DelimiterLine = 1, ColumnCount = 2 }"));
    // The blank line and the paragraph right above the second table's header belong to no table,
    // and a line outside any block is its own range.
    for (int i : {4, 5}) {
        EXPECT_EQ(model.getTable(i), std::nullopt);
        EXPECT_EQ(model.getBlockRange(i), std::make_pair(i, i));
    }
    // A table without body rows ends at its delimiter row, also on the last line.
    const MarkdownTable second{6, 7, {MarkdownAlignment::None, MarkdownAlignment::Right}};
    EXPECT_EQ(model.getTable(7), second);
    EXPECT_EQ(model.getTable(6), second);
    EXPECT_EQ(model.getBlockRange(6), std::make_pair(6, 7));
}

TEST(MarkdownDocument, FenceAndFrontMatterBlockRanges) {
    Text text(QStringLiteral("---\na: 1\n---\nx\n```\na\n\n```\ny\n~~~\nopen"));
    MarkdownDocument model = text.model();
    const std::pair<int, int> expected[] = {{0, 2}, {0, 2}, {0, 2}, {3, 3},  {4, 7}, {4, 7},
                                            {4, 7}, {4, 7}, {8, 8}, {9, 10}, {9, 10}};
    // Asked backwards first, so every range is found from states computed on demand.
    for (int i = int(text.lines.size()) - 1; i >= 0; --i)
        EXPECT_EQ(model.getBlockRange(i), expected[i]) << i;
    // A second model, because the first has already answered for these lines and could repeat what
    // it remembers.
    MarkdownDocument fresh = text.model();
    for (int i = 0; i < text.lines.size(); ++i)
        EXPECT_EQ(fresh.getBlockRange(i), expected[i]) << i;

    // Front matter without a closing line reaches to the end of the text, seen both from its first
    // and its last line.
    Text unclosed(QStringLiteral("---\na\nb"));
    MarkdownDocument frontMatter = unclosed.model();
    EXPECT_EQ(frontMatter.getBlockRange(0), std::make_pair(0, 2));
    EXPECT_EQ(frontMatter.getBlockRange(2), std::make_pair(0, 2));
}

TEST(MarkdownDocument, InvalidateForgetsTheLineBeforeTheEdit) {
    Text text(QStringLiteral("Title\nx\nmore"));
    MarkdownDocument model = text.model();
    // Fills the model with answers first, so that anything invalidate() fails to drop would show
    // up below as a stale result.
    for (int i = 0; i < 3; ++i)
        model.getLine(i);
    EXPECT_EQ(model.getLine(0).kind(), MarkdownLineKind::Paragraph);

    text.lines[1] = QStringLiteral("===");
    model.invalidate(1);
    EXPECT_EQ(describe(model.getLine(0)), QStringLiteral("Heading L1"));
    EXPECT_EQ(describe(model.getLine(1)), QStringLiteral("SetextUnderline L1: Markup 0-3"));

    // A delimiter row typed under a row of cells makes that row a table header.
    text.lines = QStringList{QStringLiteral("a | b"), QStringLiteral("c | d"), QStringLiteral("e")};
    model.invalidate(0);
    EXPECT_EQ(model.getTable(1), std::nullopt);
    text.lines[2] = QStringLiteral("-|-");
    model.invalidate(2);
    EXPECT_EQ(model.getLine(1).kind(), MarkdownLineKind::TableHeader);
    EXPECT_EQ(model.getBlockRange(2), std::make_pair(1, 2));
    // Appending a row extends the cached table.
    text.lines.append(QStringLiteral("x|y"));
    // For an appended line the first changed index is the old line count, here 3. The range 1-2
    // found just before must grow to 1-3.
    model.invalidate(3);
    EXPECT_EQ(model.getBlockRange(1), std::make_pair(1, 3));
    // Opening front matter on line 0 turns everything below into front matter.
    text.lines[0] = QStringLiteral("---");
    model.invalidate(0);
    EXPECT_EQ(model.getLine(3).kind(), MarkdownLineKind::FrontMatter);
    EXPECT_EQ(model.getBlockRange(3), std::make_pair(0, 3));
}

TEST(MarkdownDocument, QuestionsComputeStatesOnlyAsFarAsNeeded) {
    QStringList lines;
    for (int i = 0; i < 100; ++i)
        lines.append(QStringLiteral("line %1").arg(i));
    Text text;
    text.lines = lines;
    MarkdownDocument model = text.model();
    model.getLine(5);
    // One line more than asked for, because the line below may be a setext underline or a
    // delimiter row that changes the kind of this one.
    EXPECT_EQ(text.asked, 6);
    model.getLine(2);
    EXPECT_EQ(text.asked, 6);
    model.getLine(40);
    // The reading goes on to 41 and stops there, although the text has 100 lines.
    EXPECT_EQ(text.asked, 41);
}

TEST(MarkdownDocument, UnclosedFenceIsBoundedByTheScan) {
    Text text;
    for (int i = 0; i < 20000; ++i)
        text.lines.append(i == 10 ? QStringLiteral("```") : QStringLiteral("code %1").arg(i));
    MarkdownDocument model = text.model();
    // The end is searched at most 5,000 lines below the line asked about: 100 + 5000 = 5100 and 10
    // + 5000 = 5010. From 14999 on, that reach covers the last line, 19999. The start is exact at
    // any distance, so it is 10 in each of these answers. Callers therefore get different ends for
    // lines of the same block.
    EXPECT_EQ(model.getBlockRange(100), std::make_pair(10, 5100));
    EXPECT_EQ(model.getBlockRange(10), std::make_pair(10, 5010));
    EXPECT_EQ(model.getBlockRange(14999), std::make_pair(10, 19999));
    EXPECT_EQ(model.getBlockRange(19999), std::make_pair(10, 19999));
    EXPECT_EQ(model.getBlockRange(3), std::make_pair(3, 3));
    EXPECT_EQ(model.getLine(19999).kind(), MarkdownLineKind::Code);
    EXPECT_TRUE(model.getLine(19999).fenceInfo().isNull());

    // A fence that closes past the scan's reach is not seen from far above it.
    text.lines[9000] = QStringLiteral("```");
    model.invalidate(9000);
    EXPECT_EQ(model.getBlockRange(100), std::make_pair(10, 5100));
    EXPECT_EQ(model.getBlockRange(5000), std::make_pair(10, 9000));
    EXPECT_EQ(model.getBlockRange(9001), std::make_pair(9001, 9001));
}

// Every line of a long block asks for the same end; the answer one line found serves
// the next only within the scan's reach, forwards, backwards and after an edit.
TEST(MarkdownDocument, BlockRangesOfEveryLineOfLongBlocks) {
    constexpr int count = 20000;
    constexpr int reach = MarkdownDocument::ScanLimit;
    Text text;
    for (int i = 0; i < count; ++i)
        text.lines.append(QStringLiteral("code %1").arg(i));
    // A fence closing 7,000 lines down, a short one, and one left open.
    const int fences[][2] = {{10, 7010}, {7100, 7120}, {8000, -1}};
    for (const auto& [open, close] : fences) {
        text.lines[open] = QStringLiteral("```");
        if (close >= 0)
            text.lines[close] = QStringLiteral("```");
    }
    // Works out the answer from the fence list alone, independent of the model: the fence that
    // contains the line gives the start, and the end is the nearest of the block's end, the reach
    // and the last line. Lines between the fences, such as 7050, fall through to a range of their
    // own.
    const auto expected = [&](int i) {
        for (const auto& [open, close] : fences) {
            const int end = close >= 0 ? close : count - 1;
            if (i >= open && i <= end)
                return std::make_pair(open, i == close ? i : std::min({end, i + reach, count - 1}));
        }
        return std::make_pair(i, i);
    };
    // Each direction gets its own model, so that answers remembered in one order cannot hide a
    // mistake in the other.
    MarkdownDocument forwards = text.model();
    // ASSERT rather than EXPECT, so a mistake stops at the first wrong line instead of reporting
    // thousands.
    for (int i = 0; i < count; ++i)
        ASSERT_EQ(forwards.getBlockRange(i), expected(i)) << i;
    MarkdownDocument backwards = text.model();
    for (int i = count - 1; i >= 0; --i)
        ASSERT_EQ(backwards.getBlockRange(i), expected(i)) << i;

    // Closing the open fence moves the end every line of it sees.
    text.lines[15000] = QStringLiteral("```");
    forwards.invalidate(15000);
    for (int i = 8000; i <= 15000; ++i)
        ASSERT_EQ(forwards.getBlockRange(i), std::make_pair(8000, std::min(15000, i + reach))) << i;
    EXPECT_EQ(forwards.getBlockRange(15001), std::make_pair(15001, 15001));
}

TEST(MarkdownDocument, LongLinesGetBlockSpansOnly) {
    // The limit is 3,000 characters, so the samples sit right at it: 3,000 must still get inline
    // spans, 3,001 must not. The four-character piece fits 749 times into 2996, so the loop lands
    // exactly there and truncate() removes nothing.
    QString body;
    while (body.size() < 2996)
        body += QStringLiteral("*a* ");
    body.truncate(2996);
    // 4 characters of prefix, 2996 of body and the final x make 3001. The x also keeps the line
    // from ending in a space.
    const QString longLine = QStringLiteral("> - ") + body + QStringLiteral("x");
    ASSERT_EQ(longLine.size(), 3001);
    const QString indented = QStringLiteral("  - ") + body + QStringLiteral("x");
    // 2 + 2994 + 4 = 3000, the longest line that is still parsed for inline spans.
    const QString limit = QStringLiteral("- ") + body.left(2994) + QStringLiteral("*a*x");
    ASSERT_EQ(limit.size(), 3000);
    Text text;
    text.lines =
        QStringList{longLine, QString(), indented, QString(), limit, QString(), QStringLiteral("| *a* | b")};
    // "| *a* | b" has 9 characters, and 2992 spaces bring it to 3001. The delimiter row appended
    // next is what makes it a table header.
    text.lines[6] += QString(2992, u' ');
    text.lines.append(QStringLiteral("-|-"));
    MarkdownDocument model = text.model();
    EXPECT_EQ(describeSpans(model.getLine(0).spans()), QStringLiteral("QuoteMarker 0-2#0|Bullet 2-3"));
    EXPECT_EQ(describeSpans(model.getLine(2).spans()), QStringLiteral("Indent 0-2#2|Bullet 2-3"));
    // Kept in a local so that begin() and end() below are taken from the same line object.
    const MarkdownLine parsed = model.getLine(4);
    EXPECT_TRUE(std::any_of(parsed.spans().begin(), parsed.spans().end(),
                            [](const MarkdownSpan& s) { return s.kind == MarkdownSpanKind::Italic; }));
    // A table row over the limit keeps its cell boundaries but not the cells' spans.
    ASSERT_EQ(text.lines[6].size(), 3001);
    // The stars at 2-5 leave no Markup or Italic span. With no closing pipe, the last boundary
    // takes in the trailing spaces, from 9 to the end of the line.
    EXPECT_EQ(describeSpans(model.getLine(6).spans()),
              QStringLiteral("CellBoundary 0-2#0|CellBoundary 5-8#1|CellBoundary 9-3001#2"));
}

TEST(MarkdownDocument, LineCacheStaysWithinItsLimit) {
    Text text;
    for (int i = 0; i < 20000; ++i)
        text.lines.append(QStringLiteral("line *%1*").arg(i));
    MarkdownDocument model = text.model();
    int largest = 0;
    for (int i = 0; i < 20000; ++i) {
        model.getLine(i);
        // Tracks the peak, because the bound alone would also hold for a cache that stores
        // nothing.
        largest = std::max(largest, model.cachedLineCount());
        ASSERT_LE(model.cachedLineCount(), MarkdownDocument::LineCacheLimit) << i;
    }
    // The literal pins the value of LineCacheLimit and shows that the cache really fills up to it.
    EXPECT_EQ(largest, 4096);
    // Goes on with the cache already used, now upwards and in steps of three, so the bound is also
    // checked for an order that skips lines.
    for (int i = 19999; i >= 0; i -= 3) {
        model.getLine(i);
        ASSERT_LE(model.cachedLineCount(), 4096) << i;
    }
}

TEST(MarkdownDocument, ArgumentErrors) {
    Text text(QStringLiteral("a\nb"));
    MarkdownDocument model = text.model();
    // The text has two lines, so these are the nearest indexes outside it on either side.
    for (int index : {-1, 2}) {
        try {
            model.getLine(index);
            FAIL() << "no error for " << index;
        } catch (const ArgumentOutOfRangeException& error) {
            EXPECT_EQ(error.paramName(), QStringLiteral("index"));
            EXPECT_EQ(error.actualValue(), QString::number(index));
        }
        EXPECT_THROW(model.getTable(index), ArgumentOutOfRangeException);
        EXPECT_THROW(model.getBlockRange(index), ArgumentOutOfRangeException);
    }
    try {
        // No method is called on the object, so the missing callback has to be rejected by the
        // constructor itself. paramName() tells which of the two was missing.
        MarkdownDocument({}, [](int) { return QString(); });
        FAIL() << "no error";
    } catch (const ArgumentNullException& error) {
        EXPECT_EQ(error.paramName(), QStringLiteral("lineCount"));
    }
    try {
        MarkdownDocument([] { return 0; }, {});
        FAIL() << "no error";
    } catch (const ArgumentNullException& error) {
        EXPECT_EQ(error.paramName(), QStringLiteral("lineText"));
    }
}

TEST(MarkdownFiles, MarkdownExtensions) {
    const std::pair<const char*, bool> cases[] = {
        {"README.MD", true},    {"notes.markdown", true}, {"a.mdown", true},   {"a.MKD", true},
        {"a.mkdn", true},       {"a.mdwn", true},         {"dir.md/x", false}, {"md", false},
        {".mdx", false},        {"a.md.txt", false},      {"a.", false},       {"", false},
        {"/home/u/x.Md", true}, {"a.m d", false},
    };
    // Case does not matter, and only the last suffix of the file name counts: "a.md.txt" is
    // refused for its "txt", and "dir.md/x" because its dot belongs to the directory.
    for (const auto& [name, markdown] : cases)
        EXPECT_EQ(MarkdownFiles::isMarkdown(QString::fromUtf8(name)), markdown) << name;
    // A null string is tried apart from the "" in the table, which fromUtf8() turns into an empty
    // string that is not null.
    EXPECT_FALSE(MarkdownFiles::isMarkdown(QString()));
}
