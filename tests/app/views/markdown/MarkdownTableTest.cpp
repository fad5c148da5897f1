/*
 * Checks how a pipe table is laid out in the formatted markdown view: column edges, cell
 * alignment, cell widths, the collapsed delimiter row, and the fall back to raw text when the
 * table has too many lines or the view is too narrow. The tests show their text through the
 * fixture with the caret outside the table, since a caret inside it reveals the raw rows. They
 * then compare the view's layout with caret boxes of known characters. Document lines count from
 * 1, but the model and tableLayout are asked with 0 for the first line.
 */
#include "MarkdownViewFixture.h"

#include "app/views/editor/CollapsedLineSection.h"

#include <cmath>

using namespace qb;
using namespace qb::test;

namespace {

class MarkdownTableTest : public MarkdownViewFixture {
protected:
    // Gives bodyRows + 2 lines, as the header and delimiter rows come on top: table(998) is 1000
    // lines long and table(999) is 1001.
    static QString table(int bodyRows) {
        QStringList lines{QStringLiteral("| h | i |"), QStringLiteral("|---|---|")};
        for (int i = 0; i < bodyRows; ++i)
            lines << QStringLiteral("| %1 | y |").arg(i);
        return lines.join(u'\n');
    }
};

TEST_F(MarkdownTableTest, ExampleTableGetsItsEdgesAndAlignments) {
    show(QStringLiteral("| a | b |\n|:-:|--:|\n| long text | x |\n\nafter"), 5);
    const auto layout = view->tableLayout(0);
    ASSERT_NE(layout, nullptr);
    // A column's content is as wide as its widest cell, rounded up, and at least 14. Header cells
    // are measured bold, body cells plain.
    const qreal w0 =
        std::ceil(std::max<qreal>(view->measure(QStringLiteral("long text"), MarkdownView::None), 14));
    const qreal w1 = std::ceil(std::max({view->measure(QStringLiteral("b"), MarkdownView::Bold),
                                         view->measure(QStringLiteral("x"), MarkdownView::None), qreal(14)}));
    ASSERT_EQ(layout->edges().size(), 3);
    EXPECT_EQ(layout->edges()[0], 0);
    // Each column adds 8 of padding on both sides of its content, so one column adds 16 and two
    // add 32.
    EXPECT_EQ(layout->edges()[1], w0 + 16);
    EXPECT_EQ(layout->edges()[2], w0 + w1 + 32);

    // "a" is centred in column 0 (floor of half the slack), "b" right-aligned in column 1.
    const qreal wa = view->measure(QStringLiteral("a"), MarkdownView::Bold);
    const qreal wb = view->measure(QStringLiteral("b"), MarkdownView::Bold);
    EXPECT_EQ(layout->spacer(0, 0), 8 + std::floor((w0 - wa) * 0.5));
    EXPECT_NEAR(textView().caretRect(offsetOf(1, 2)).x(), 8 + std::floor((w0 - wa) * 0.5), 0.01);
    // Right alignment puts the whole slack before the text, without the rounding down that
    // centring uses.
    EXPECT_NEAR(textView().caretRect(offsetOf(1, 6)).x(), layout->edges()[1] + 8 + (w1 - wb), 0.01);
    // "long text" sets the width of column 0, so its slack is below 1, half of it floors to 0 and
    // the padding of 8 remains.
    EXPECT_NEAR(textView().caretRect(offsetOf(3, 2)).x(), 8, 0.01);
    EXPECT_EQ(elementAt(offsetOf(1, 2))->style().font.weight(), QFont::Bold);
}

TEST_F(MarkdownTableTest, AThousandLinesAreLaidOutAndOneMoreIsShownRaw) {
    show(table(998) + QStringLiteral("\n\nend"), 1002);
    EXPECT_NE(view->tableLayout(0), nullptr);
    EXPECT_FALSE(view->present(1).revealed);
    show(table(999) + QStringLiteral("\n\nend"), 1003);
    EXPECT_EQ(view->tableLayout(0), nullptr);
    EXPECT_TRUE(view->present(1).revealed);
    EXPECT_TRUE(elementsOfType<MarkdownSpacerElement>(1).empty());
}

TEST_F(MarkdownTableTest, NarrowingTheViewShowsTheTableRawAndWideningLaysItOutAgain) {
    const QString wide = QString(12, u'w');
    // arg() replaces both %1 markers with the same text, so the two columns come out equally wide.
    show(QStringLiteral("| %1 | %1 |\n|---|---|\n| a | b |\n\nend").arg(wide), 5);
    ASSERT_NE(view->present(1).table, nullptr);
    // Copied while the layout exists, because the narrow view below has no layout left to ask.
    const qreal width = view->present(1).table->width();
    editor->resize(int(width / 2), 500);
    QB_WAIT_TRUE(textView().width() < width, 30000);
    EXPECT_EQ(view->present(1).table, nullptr);
    EXPECT_TRUE(view->present(1).revealed);
    editor->resize(int(width + 200), 500);
    QB_WAIT_TRUE(textView().width() > width + 100, 30000);
    EXPECT_NE(view->present(1).table, nullptr) << textView().width() << " " << width;
    EXPECT_FALSE(view->present(1).revealed);
}

TEST_F(MarkdownTableTest, DelimiterRowTakesNoHeightUntilTheCaretEntersTheTable) {
    show(QStringLiteral("para\n\n| a | b |\n|---|---|\n| c | d |\n\nend"), 1);
    textView().visibleVisualLines();
    ASSERT_EQ(view->collapsedRows().count(4), 1u);
    VisualLine* header = textView().visualLine(3);
    EXPECT_EQ(header->lastLineNumber(), 4);
    VisualLine* row = textView().visualLine(5);
    // The row starts exactly where the header ends, so the delimiter line folded into the header's
    // visual line adds no height.
    EXPECT_DOUBLE_EQ(textView().visualTop(*row), textView().visualTop(*header) + header->height());

    caretTo(5);
    textView().visibleVisualLines();
    EXPECT_TRUE(view->collapsedRows().empty());
    VisualLine* delimiter = textView().visualLine(4);
    EXPECT_EQ(delimiter->firstLineNumber(), 4);
    EXPECT_GT(delimiter->height(), 0);
    VisualLineElement* dash = elementAt(offsetOf(4, 1));
    EXPECT_EQ(dash->style().foreground.color(), MarkdownPalette::light().muted.color());
    EXPECT_EQ(dash->style().font.family(), MarkdownView::monospaceFamily());

    caretTo(7);
    textView().visibleVisualLines();
    EXPECT_EQ(view->collapsedRows().count(4), 1u);
}

TEST_F(MarkdownTableTest, CellsAreMeasuredWithoutMarkupAndWithEntities) {
    show(QStringLiteral("| **x** | &amp; | `code` |\n|---|---|---|\n| a | b | c |\n\nend"), 5);
    const MarkdownLine header = view->model()->getLine(0);
    const QString text = document().lineText(1);
    QList<MarkdownSpan> boundaries;
    for (const MarkdownSpan& span : header.spans()) {
        if (span.kind == MarkdownSpanKind::CellBoundary)
            boundaries.append(span);
    }
    ASSERT_EQ(boundaries.size(), 4);
    // Cell j lies between the end of boundary j and the start of boundary j + 1, so three cells
    // need four boundaries. The blanks around the text fall inside that range but must not count
    // towards the width.
    auto cell = [&](int j, bool bold) {
        return view->cellWidth(text, header, boundaries[j].end(), boundaries[j + 1].start, bold);
    };
    EXPECT_EQ(cell(0, true), view->measure(QStringLiteral("x"), MarkdownView::Bold));
    EXPECT_EQ(cell(1, false), view->measure(QStringLiteral("&"), MarkdownView::None));
    EXPECT_EQ(cell(2, false), view->measure(QStringLiteral("code"), MarkdownView::Code));
}

} // namespace
