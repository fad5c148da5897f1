/*
 * Checks the Markdown scanner that decides line by line what kind of block a line belongs to.
 * classify() judges a line from its text and the state left by the lines above, and advance()
 * folds that answer into the state for the next line. Nothing looks ahead, so a table header is
 * first reported as a paragraph with cells and becomes part of a table when its delimiter row
 * follows. The first tests run whole documents through this loop; the later ones call the single
 * recognisers with a start offset and check the values they hand back.
 */
#include "core/markdown/MarkdownBlocks.h"

#include <QStringList>

#include <gtest/gtest.h>

using namespace qb;

namespace {

// "Kind", then " L<level>", " q<depth>", " info=<word>", " plain" and " cells=<n>" for the
// fields that are set.
QString describe(const MarkdownClassification& c) {
    QString text = toString(c.kind);
    if (c.level != 0)
        text += QStringLiteral(" L%1").arg(c.level);
    if (c.quoteDepth != 0)
        text += QStringLiteral(" q%1").arg(c.quoteDepth);
    // Null means that the fence has no info word. Testing isNull() and not isEmpty() makes an
    // empty but non-null word show up as " info=".
    if (!c.fenceInfo.isNull())
        text += QStringLiteral(" info=") + c.fenceInfo;
    if (c.paragraph)
        text += QStringLiteral(" plain");
    if (c.cells != 0)
        text += QStringLiteral(" cells=%1").arg(c.cells);
    return text;
}

// Classifies the lines one after another with the carried state, as the document does.
QString classifyAll(const QString& document) {
    MarkdownBlockState state = MarkdownBlockState::initial();
    QStringList kinds;
    // A line feed at the start gives an empty first line, which is how some cases below begin with
    // Blank.
    const QStringList lines = document.split(u'\n');
    for (int i = 0; i < lines.size(); ++i) {
        const MarkdownClassification c = MarkdownBlocks::classify(state, i, lines[i]);
        kinds.append(describe(c));
        state = MarkdownBlocks::advance(state, i, c);
    }
    return kinds.join(QStringLiteral(" / "));
}

} // namespace

TEST(MarkdownBlocks, ClassifiesLinesWithTheCarriedState) {
    // "plain" marks a paragraph that a setext underline may follow. So "a", "---", "---" gives a
    // heading underline and then a break, while "---" after a list item or a quoted line is a
    // break at once. A table needs a plain header with as many cells as its delimiter row: two
    // against one stays a paragraph. Rows after that may have fewer cells, as "x|" shows with one.
    const std::pair<const char*, const char*> cases[] = {
        // front matter only on line 0, at column 0, never opened by "..."
        {"---\na\n```", "FrontMatterOpen / FrontMatter / FrontMatter"},
        {"---  \nx\n...\ny", "FrontMatterOpen / FrontMatter / FrontMatterClose / Paragraph plain"},
        {"---\nx\n---", "FrontMatterOpen / FrontMatter / FrontMatterClose"},
        {" ---\na", "ThematicBreak / Paragraph plain"},
        {"...\na", "Paragraph plain / Paragraph plain"},
        {"a\n---\n---", "Paragraph plain / SetextUnderline L2 / ThematicBreak"},
        // fences
        {"```\na\n\n# h\n| a | b |\n---", "FenceOpen / Code / Code / Code / Code / Code"},
        {"```js\nx\n```", "FenceOpen info=js / Code / FenceClose"},
        {"``` {.python}\n```", "FenceOpen info=python / FenceClose"},
        {"~~~ js title\n~~~", "FenceOpen info=js / FenceClose"},
        {"``` a`b", "Paragraph plain"},
        {"~~~ a`b c\n  ~~~  ", "FenceOpen info=a`b / FenceClose"},
        {"> ~~~\n> x\n> ~~~", "FenceOpen q1 / Code q1 / FenceClose q1"},
        {"> ~~~\nx\n~~~", "FenceOpen q1 / Code / FenceClose"},
        {"~~~~\n~~~\n```\n~~~~~", "FenceOpen / Code / Code / FenceClose"},
        {"```\n~~~\n````", "FenceOpen / Code / FenceClose"},
        {"``\na", "Paragraph plain / Paragraph plain"},
        // list markers and task boxes
        {"- [x] done", "Paragraph"},
        {"1234567890. a\n-x", "Paragraph plain / Paragraph plain"},
        {"123456789. a", "Paragraph"},
        {"\n-", "Blank / Paragraph"},
        {"a\n-", "Paragraph plain / SetextUnderline L2"},
        {"- item\n---", "Paragraph / ThematicBreak"},
        {"> a\n---", "Paragraph q1 / ThematicBreak"},
        {"# h\n===", "Heading L1 / Paragraph plain"},
        // headings
        {"####### x\n#tag", "Paragraph plain / Paragraph plain"},
        {"# \n#\n###### six\n- # Title", "Heading L1 / Heading L1 / Heading L6 / Heading L1"},
        {"> # x\n>  # x", "Heading L1 q1 / Paragraph q1"},
        // quotes: the recognisers look exactly after the markers
        {"> - item\n>  - item\n      - item\n> > a",
         "Paragraph q1 / Paragraph q1 / Paragraph / Paragraph q2"},
        {">\n> ***\n>\t```", "Paragraph q1 / ThematicBreak q1 / FenceOpen q1"},
        // setext underlines
        {"Title\n===", "Paragraph plain / SetextUnderline L1"},
        {"a\n   ==  ", "Paragraph plain / SetextUnderline L1"},
        {"a\n    ===", "Paragraph plain / Paragraph plain"},
        {"a\n= =", "Paragraph plain / Paragraph plain"},
        {"- a\n===", "Paragraph / Paragraph plain"},
        // thematic breaks
        {"***\n- - -\n_ _ _\n-*-", "ThematicBreak / ThematicBreak / ThematicBreak / Paragraph plain"},
        // tables
        {"a | b\n--- | :-:\nc\n- a | b\n\nc | d", "Paragraph plain cells=2 / TableDelimiter cells=2 / "
                                                  "Paragraph plain / Paragraph / Blank / Paragraph plain "
                                                  "cells=2"},
        {"a | b\n--- | :-:\n- a | b\nx|\n\n|",
         "Paragraph plain cells=2 / TableDelimiter cells=2 / TableRow cells=2 / "
         "TableRow cells=1 / Blank / Paragraph plain"},
        {"| a | b |\n| --- |", "Paragraph plain cells=2 / Paragraph plain cells=1"},
        {"> a | b\n--- | ---", "Paragraph q1 / Paragraph plain cells=2"},
        {"- a | b\n--- | ---", "Paragraph / Paragraph plain cells=2"},
        {"x\na | b\n-|-\n# not a heading | here",
         "Paragraph plain / Paragraph plain cells=2 / TableDelimiter cells=2 / "
         "TableRow cells=2"},
        {"a | b\n-|-\n```", "Paragraph plain cells=2 / TableDelimiter cells=2 / FenceOpen"},
        {"a|b\n\n-|-", "Paragraph plain cells=2 / Blank / Paragraph plain cells=2"},
    };
    // toStdString() makes this a comparison of text. With two plain char pointers EXPECT_EQ would
    // compare addresses.
    for (const auto& [document, expected] : cases)
        EXPECT_EQ(classifyAll(QString::fromUtf8(document)).toStdString(), expected) << document;
}

TEST(MarkdownBlocks, AdvanceCarriesFenceTableAndParagraphState) {
    MarkdownBlockState state = MarkdownBlockState::initial();
    // Line numbers start at 0, so -1 has to stand for no open fence or table.
    EXPECT_EQ(state.fenceStart, -1);
    EXPECT_EQ(state.tableStart, -1);
    EXPECT_FALSE(state.inFence());
    EXPECT_FALSE(state.inTable());
    // The text form is compared to the letter, including the space left by an empty FenceInfo and
    // the null character written as \0.
    EXPECT_EQ(state.toString(),
              QStringLiteral(
                  "MarkdownBlockState { FenceChar = \\0, FenceLength = 0, FenceQuote = 0, FenceStart = -1, "
                  "FenceInfo = , FrontMatter = False, TableStart = -1, TableColumns = 0, HeaderCells = 0, "
                  "Paragraph = False, InFence = False, InTable = False }"));

    const QStringList lines = {QStringLiteral("x"),         QStringLiteral("> ````rust"),
                               QStringLiteral("> code"),    QStringLiteral("````"),
                               QStringLiteral("a | b | c"), QStringLiteral(":- | - | -:"),
                               QStringLiteral("1 | 2")};
    // states[i] is the state before line i and states[i + 1] the one after it, so the checks below
    // are one ahead of the line they speak of.
    std::vector<MarkdownBlockState> states{state};
    for (int i = 0; i < lines.size(); ++i)
        states.push_back(
            MarkdownBlocks::advance(states[i], i, MarkdownBlocks::classify(states[i], i, lines[i])));

    EXPECT_TRUE(states[1].paragraph);
    EXPECT_EQ(states[2].fenceChar, QChar(u'`'));
    EXPECT_EQ(states[2].fenceLength, 4);
    EXPECT_EQ(states[2].fenceQuote, 1);
    EXPECT_EQ(states[2].fenceStart, 1);
    EXPECT_EQ(states[2].fenceInfo, QStringLiteral("rust"));
    // A code line changes nothing in the state.
    EXPECT_EQ(states[3], states[2]);
    // The four backticks close the fence although the line has no quote marker, and no trace of
    // the fence remains.
    EXPECT_EQ(states[4], MarkdownBlockState::initial());
    // Three cells in a plain paragraph make this line a possible table header, so their number is
    // kept for the next line.
    EXPECT_EQ(states[5].headerCells, 3);
    EXPECT_TRUE(states[5].paragraph);
    EXPECT_EQ(states[6].tableStart, 4);
    EXPECT_EQ(states[6].tableColumns, 3);
    EXPECT_EQ(states[6].headerCells, 0);
    // A row with two cells doesn't end a table of three columns.
    EXPECT_EQ(states[7].tableStart, 4);
    EXPECT_TRUE(states[7].inTable());
}

TEST(MarkdownBlocks, QuoteMarkersAndSpaces) {
    int depth = -1;
    // The result is the offset after the markers and at most one space behind each. In " > >a" the
    // markers are at 1 and 3, so the content starts at 4.
    EXPECT_EQ(MarkdownBlocks::skipQuoteMarkers(u" > >a", 0, 100, depth), 4);
    EXPECT_EQ(depth, 2);
    // The third argument limits the depth: with 2 the third marker at offset 4 is left as content.
    EXPECT_EQ(MarkdownBlocks::skipQuoteMarkers(u"> > > a", 0, 2, depth), 4);
    EXPECT_EQ(depth, 2);
    // Without a marker the offset stays at the start, and the leading spaces aren't skipped.
    EXPECT_EQ(MarkdownBlocks::skipQuoteMarkers(u"   a", 0, 100, depth), 0);
    EXPECT_EQ(depth, 0);
    EXPECT_EQ(MarkdownBlocks::skipQuoteMarkers(u"> a", 0, 0, depth), 0);
    EXPECT_EQ(depth, 0);
    // Only one tab belongs to the marker; the second is content.
    EXPECT_EQ(MarkdownBlocks::skipQuoteMarkers(u">\t\ta", 0, 1, depth), 2);
    // Stops at the no-break space at offset 2, since only ordinary spaces and tabs count.
    EXPECT_EQ(MarkdownBlocks::skipSpaces(u" \t\u00a0x", 0), 2);
    EXPECT_EQ(MarkdownBlocks::skipSpaces(u"  ", 1), 2);
}

TEST(MarkdownBlocks, FenceOpeningAndClosing) {
    struct Case {
        const char16_t* line;
        bool fence;
        QChar fenceChar;
        int length;
        const char* info; // null: no info word
    };
    // Braces and a leading dot are stripped from the info word, so {.python} gives "python" and
    // {..} leaves none. A backtick in the info text rules out a backtick fence but not one made of
    // tildes.
    const Case cases[] = {
        {u"```", true, u'`', 3, nullptr},
        {u"```js", true, u'`', 3, "js"},
        {u"````` {.python} x", true, u'`', 5, "python"},
        {u"~~~ js title", true, u'~', 3, "js"},
        {u"~~~ a`b c", true, u'~', 3, "a`b"},
        {u"``` a`b", false, {}, 0, nullptr},
        {u"```  {..}  ", true, u'`', 3, nullptr},
        {u"``", false, {}, 0, nullptr},
        {u"~~", false, {}, 0, nullptr},
        {u" ```", false, {}, 0, nullptr},
    };
    for (const Case& c : cases) {
        // The start values are wrong on purpose. "stale" shows whether a fence without an info
        // word really sets info to null.
        QChar fenceChar(u'?');
        int length = -1;
        QString info(QStringLiteral("stale"));
        EXPECT_EQ(MarkdownBlocks::fenceOpen(c.line, 0, fenceChar, length, info), c.fence)
            << QStringView(c.line).toString().toStdString();
        // The other outputs are checked only for a real fence, so callers shouldn't read them
        // after false.
        if (c.fence) {
            EXPECT_EQ(fenceChar, c.fenceChar);
            EXPECT_EQ(length, c.length);
            if (c.info)
                EXPECT_EQ(info, QString::fromUtf8(c.info));
            else
                EXPECT_TRUE(info.isNull()) << info.toStdString();
        }
    }
    EXPECT_TRUE(MarkdownBlocks::isFenceClose(u"  ```  ", 0, u'`', 3));
    // A closing fence may be longer than the opening one, and eight spaces of indent don't stop
    // it.
    EXPECT_TRUE(MarkdownBlocks::isFenceClose(u"        `````", 0, u'`', 3));
    EXPECT_FALSE(MarkdownBlocks::isFenceClose(u"``", 0, u'`', 3));
    EXPECT_FALSE(MarkdownBlocks::isFenceClose(u"~~~", 0, u'`', 3));
    // Only spaces may follow the closing marks; with other text the line is still code.
    EXPECT_FALSE(MarkdownBlocks::isFenceClose(u"``` x", 0, u'`', 3));
    EXPECT_FALSE(MarkdownBlocks::isFenceClose(u"~~~", 0, u'~', 4));
    EXPECT_FALSE(MarkdownBlocks::isFenceClose(u"", 0, u'~', 3));
}

TEST(MarkdownBlocks, ListMarkersAndTaskBoxes) {
    struct Case {
        const char16_t* line;
        int content;
        int markerEnd;
        int taskStart;
        bool taskDone;
    };
    // content is the offset of the item text and 0 means no marker. In "- [x] done" the marker
    // ends at 1, the box starts at 2 and the text at 6. In "- [x]done" no space follows the box,
    // so it belongs to the text, which starts at 2. A number may have nine digits but not ten.
    const Case cases[] = {
        {u"- [x] done", 6, 1, 2, true},
        {u"- [X]", 5, 1, 2, true},
        {u"- [x]done", 2, 1, -1, false},
        {u"1) [ ] open", 7, 2, 3, false},
        {u"* [ ]\tx", 6, 1, 2, false},
        {u"-", 1, 1, -1, false},
        {u"+ x", 2, 1, -1, false},
        {u"-x", 0, 0, -1, false},
        {u"123456789. a", 11, 10, -1, false},
        {u"1234567890. a", 0, 0, -1, false},
        {u"1.x", 0, 0, -1, false},
        {u"1.", 2, 2, -1, false},
        {u"a. b", 0, 0, -1, false},
        {u"-  \t x", 5, 1, -1, false},
    };
    for (const Case& c : cases) {
        // These start values match no expected result. Unlike fenceOpen(), listMarker() must set
        // its outputs even when it finds nothing: 0, -1 and false.
        int markerEnd = -7;
        int taskStart = -7;
        bool taskDone = true;
        EXPECT_EQ(MarkdownBlocks::listMarker(c.line, 0, markerEnd, taskStart, taskDone), c.content)
            << QStringView(c.line).toString().toStdString();
        EXPECT_EQ(markerEnd, c.markerEnd) << QStringView(c.line).toString().toStdString();
        EXPECT_EQ(taskStart, c.taskStart) << QStringView(c.line).toString().toStdString();
        EXPECT_EQ(taskDone, c.taskDone) << QStringView(c.line).toString().toStdString();
    }
}

TEST(MarkdownBlocks, HeadingsUnderlinesAndBreaks) {
    // Each entry holds the line, its level and the offset after the hashes. Seven hashes, or text
    // right behind them, give level 0.
    const std::tuple<const char16_t*, int, int> headings[] = {
        {u"# ", 1, 1},        {u"#", 1, 1},    {u"###### x", 6, 6},
        {u"####### x", 0, 0}, {u"#tag", 0, 0}, {u"##\tx", 2, 2},
    };
    for (const auto& [line, level, after] : headings) {
        int afterHashes = -1;
        EXPECT_EQ(MarkdownBlocks::atxLevel(line, 0, afterHashes), level)
            << QStringView(line).toString().toStdString();
        // The offset has a meaning only for a heading, so it isn't checked at level 0.
        if (level > 0)
            EXPECT_EQ(afterHashes, after) << QStringView(line).toString().toStdString();
    }
    // One mark is enough, = for level 1 and - for level 2. Three leading spaces are allowed, but a
    // fourth, mixed marks or a gap between them give 0.
    const std::pair<const char16_t*, int> underlines[] = {
        {u"=", 1}, {u"-", 2}, {u"   ===  \t", 1}, {u"    =", 0}, {u"=-", 0}, {u"= =", 0}, {u"", 0}, {u"x", 0},
    };
    for (const auto& [line, level] : underlines)
        EXPECT_EQ(MarkdownBlocks::setextLevel(line), level) << QStringView(line).toString().toStdString();
    // A break needs three marks of one kind, with nothing but spaces or tabs between and after
    // them.
    const std::pair<const char16_t*, bool> breaks[] = {
        {u"***", true}, {u"- - -", true}, {u"_\t_ _  ", true},
        {u"**", false}, {u"-*-", false},  {u"--- a", false},
    };
    for (const auto& [line, isBreak] : breaks)
        EXPECT_EQ(MarkdownBlocks::isThematicBreak(line, 0), isBreak)
            << QStringView(line).toString().toStdString();
}

TEST(MarkdownBlocks, CountsAndSplitsCells) {
    struct Case {
        const char16_t* line;
        int count;
        QList<std::pair<int, int>> cells;
    };
    // Ranges run from the first offset to one past the last and keep the spaces around the text.
    // "| a | b |" has pipes at 0, 4 and 8, which gives 1 to 4 and 5 to 8. An escaped pipe doesn't
    // split, but one between backticks does.
    const Case cases[] = {
        {u"a | b", 2, {{0, 2}, {3, 5}}},
        {u"| a | b |", 2, {{1, 4}, {5, 8}}},
        {u"  | a | b |  ", 2, {{3, 6}, {7, 10}}},
        {u"||", 1, {{1, 1}}},
        {u"|", 0, {{1, 1}}},
        {u"a \\| b", 0, {{0, 6}}},
        {u"a \\| b | c", 2, {{0, 7}, {8, 10}}},
        {u"a|", 1, {{0, 1}}},
        {u"a | b \\|", 2, {{0, 2}, {3, 8}}},
        {u"`a|b`", 2, {{0, 2}, {3, 5}}},
        {u"abc", 0, {{0, 3}}},
    };
    for (const Case& c : cases) {
        // The count can be 0 while splitCells() still returns one range: "abc" has no pipe to make
        // it a row, yet splits into 0 to 3. The size of the list therefore can't replace the
        // count.
        EXPECT_EQ(MarkdownBlocks::countCells(c.line), c.count)
            << QStringView(c.line).toString().toStdString();
        EXPECT_EQ(MarkdownBlocks::splitCells(c.line), c.cells)
            << QStringView(c.line).toString().toStdString();
    }
}

TEST(MarkdownBlocks, DelimiterRowsAndAlignments) {
    using A = MarkdownAlignment;
    // The count is 0 unless every cell is dashes with an optional colon at either end and the line
    // has a pipe.
    const std::tuple<const char16_t*, int, QList<A>> cases[] = {
        {u"--- | :-:", 2, {A::None, A::Center}},
        {u"|:--|--:|-|", 3, {A::Left, A::Right, A::None}},
        {u"| --- |", 1, {A::None}},
        {u" :-: | - ", 2, {A::Center, A::None}},
        {u"---", 0, {}},
        {u"--- | x", 0, {A::None}},
        {u": | -", 0, {}},
        {u"-- | | --", 0, {A::None}},
        {u"::- | -", 0, {}},
        {u"-:- | -", 0, {}},
    };
    for (const auto& [line, count, alignments] : cases) {
        QList<A> found;
        EXPECT_EQ(MarkdownBlocks::delimiterCells(line, &found), count)
            << QStringView(line).toString().toStdString();
        // On failure the list keeps the cells read before the bad one: "--- | x" returns 0 but
        // leaves one alignment. Callers must go by the count.
        EXPECT_EQ(found, alignments) << QStringView(line).toString().toStdString();
        // The list is optional, and leaving it out must not change the count.
        EXPECT_EQ(MarkdownBlocks::delimiterCells(line), count) << QStringView(line).toString().toStdString();
    }
}
