/*
 * Checks what the formatted view draws and when it shows markup: revealing by caret or selection,
 * headings, lists, images and code, and what switching, editing, theming and disposal do to the
 * editor. Most tests put the caret on a line away from the one they inspect, so that line is drawn
 * formatted, and some then move it to compare the revealed form. Revealed ranges are inclusive
 * pairs of line indexes from 0, one less than the line numbers given to caretTo. The last test
 * needs no editor, as it calls a static parser of image widths.
 */
#include "MarkdownViewFixture.h"

#include "app/views/editor/CollapsedLineSection.h"
#include "core/Exception.h"

using namespace qb;
using namespace qb::test;

namespace {

class MarkdownViewTest : public MarkdownViewFixture {};

TEST_F(MarkdownViewTest, BoldShowsMutedAsterisksOnTheCaretLineAndPlainBoldElsewhere) {
    show(QStringLiteral("**bold**\n\nother"), 1);
    EXPECT_EQ(view->revealedRange(), std::make_pair(0, 0));
    VisualLineElement* star = elementAt(0);
    ASSERT_NE(star, nullptr);
    EXPECT_TRUE(star->isText());
    EXPECT_EQ(star->style().foreground.color(), MarkdownPalette::light().muted.color());
    EXPECT_EQ(elementAt(2)->style().font.weight(), QFont::Bold);

    // Leaving the line changes its elements, so they are looked up again below instead of reusing
    // star.
    caretTo(3);
    EXPECT_EQ(view->revealedRange(), std::make_pair(2, 2));
    auto* hidden = dynamic_cast<MarkdownSpacerElement*>(elementAt(0));
    ASSERT_NE(hidden, nullptr);
    // Hidden markup is still an element covering its document offsets, just with no width, so
    // offsets keep mapping to the text.
    EXPECT_EQ(hidden->width(), 0);
    VisualLineElement* word = elementAt(2);
    ASSERT_TRUE(word->isText());
    EXPECT_EQ(word->style().font.weight(), QFont::Bold);
    EXPECT_NE(word->style().foreground.color(), MarkdownPalette::light().muted.color());
    // Formatting affects drawing alone; the document keeps its asterisks.
    EXPECT_EQ(editor->text(), QStringLiteral("**bold**\n\nother"));
}

TEST_F(MarkdownViewTest, CaretInsideABlockRevealsTheWholeBlock) {
    const QString text = QStringLiteral("---\ntitle: x\n---\nintro\n```python\nx = 1\ny = 2\n```\nmiddle\n"
                                        "| a | b |\n|---|---|\n| c | d |\nend");
    show(text, 13);
    EXPECT_EQ(view->revealedRange(), std::make_pair(12, 12));
    struct Case {
        int line;
        std::pair<int, int> range;
    };
    for (const Case& c : {Case{6, {4, 7}}, Case{2, {0, 2}}, Case{12, {9, 11}}, Case{9, {8, 8}}}) {
        caretTo(c.line);
        EXPECT_EQ(view->revealedRange(), c.range) << "caret on line " << c.line;
    }
}

TEST_F(MarkdownViewTest, SelectionRevealsExactlyItsLines) {
    QStringList lines;
    for (int i = 1; i <= 10; ++i)
        lines << QStringLiteral("line **%1**").arg(i);
    show(lines.join(u'\n'), 10);
    area().select(offsetOf(3, 2), offsetOf(7, 3) - offsetOf(3, 2));
    EXPECT_EQ(view->revealedRange(), std::make_pair(2, 6));
}

TEST_F(MarkdownViewTest, ReadOnlyEditorRevealsNothing) {
    editor->setReadOnly(true);
    show(QStringLiteral("**a**\n```\ncode\n```\n**b**"), 1);
    // The pair (-1, -1) stands for no revealed line, and neither the caret nor the selection made
    // below may change it.
    EXPECT_EQ(view->revealedRange(), std::make_pair(-1, -1));
    area().select(0, offsetOf(5, 2));
    EXPECT_EQ(view->revealedRange(), std::make_pair(-1, -1));
    EXPECT_NE(dynamic_cast<MarkdownSpacerElement*>(elementAt(0)), nullptr);
}

TEST_F(MarkdownViewTest, HeadingsGrowAndLevelSixIsMuted) {
    show(QStringLiteral("# One\n###### Six\nplain"), 3);
    // Column 2 is the first character after "# ", and column 7 below is the first after "###### ".
    VisualLineElement* one = elementAt(offsetOf(1, 2));
    ASSERT_TRUE(one && one->isText());
    // 24.5 is 1.75 times the 14 pixels of plain text. Level six stays at 14, so weight and colour
    // alone set it apart.
    EXPECT_DOUBLE_EQ(pixels(one), 24.5);
    EXPECT_EQ(one->style().font.weight(), 700);
    VisualLineElement* six = elementAt(offsetOf(2, 7));
    ASSERT_TRUE(six && six->isText());
    EXPECT_DOUBLE_EQ(pixels(six), 14);
    EXPECT_EQ(six->style().font.weight(), 700);
    EXPECT_EQ(six->style().foreground.color(), MarkdownPalette::light().muted.color());
    EXPECT_DOUBLE_EQ(pixels(elementAt(offsetOf(3, 0))), 14);
}

TEST_F(MarkdownViewTest, ListItemsAndQuotesStartWhereTheirMarkersSay) {
    show(QStringLiteral("  - item\n> > quote\nplain"), 3);
    const auto spacers = elementsOfType<MarkdownSpacerElement>(1);
    ASSERT_FALSE(spacers.empty());
    // The two leading blanks become a spacer 14 wide, and the bullet is drawn after it.
    EXPECT_EQ(spacers.front()->width(), 14);
    const auto glyphs = elementsOfType<MarkdownGlyphElement>(1);
    ASSERT_EQ(glyphs.size(), 1u);
    EXPECT_EQ(glyphs.front()->text(), QStringLiteral("\u2022"));
    // "item" comes right after the spacer and the bullet.
    EXPECT_GT(textView().caretRect(offsetOf(1, 4)).x(), 14);
    // Column 4 is the "q" of "quote"; the two quote markers before it put the text at 22.
    EXPECT_NEAR(textView().caretRect(offsetOf(2, 4)).x(), 22, 0.01);
}

TEST_F(MarkdownViewTest, MissingImageShowsTheIconAndMutedItalicAlternativeText) {
    // The image folder is a fresh temporary one that the fixture leaves empty, so the file cannot
    // be found.
    show(QStringLiteral("![alt](missing.png)\nplain"), 2);
    const auto icons = elementsOfType<MarkdownImageIconElement>(1);
    ASSERT_EQ(icons.size(), 1u);
    EXPECT_EQ(icons.front()->relativeOffset(), 0);
    // Offset 2 is the "a" of "alt", after "![", and offset 5 further down is the closing bracket.
    VisualLineElement* alt = elementAt(2);
    ASSERT_TRUE(alt && alt->isText());
    EXPECT_TRUE(alt->style().font.italic());
    EXPECT_EQ(alt->style().foreground.color(), MarkdownPalette::light().muted.color());
    // The rest of the markup is hidden.
    EXPECT_NE(dynamic_cast<MarkdownSpacerElement*>(elementAt(5)), nullptr);
}

TEST_F(MarkdownViewTest, SwitchingFormattedModeRestoresFamilySizeAndWrap) {
    // The font and wrap setting are chosen before formatting is enabled, because these are the
    // values that disabling must bring back. The size is set in points and must return as 10.5
    // points, not as a pixel size.
    QFont font(QStringLiteral("DejaVu Sans Mono"));
    font.setPointSizeF(10.5);
    editor->setTextFont(font);
    editor->setWordWrap(false);
    editor->setText(QStringLiteral("# x"));
    view->setEnabled(true);
    EXPECT_EQ(editor->textFont().family(), QApplication::font().family());
    EXPECT_DOUBLE_EQ(MarkdownFonts::pixelSize(editor->textFont()), 14);
    EXPECT_TRUE(editor->wordWrap());
    EXPECT_EQ(editor->textArea()->leftMargins().size(), 1u);
    view->setEnabled(false);
    EXPECT_EQ(editor->textFont().family(), QStringLiteral("DejaVu Sans Mono"));
    EXPECT_DOUBLE_EQ(editor->textFont().pointSizeF(), 10.5);
    EXPECT_FALSE(editor->wordWrap());
    EXPECT_TRUE(editor->textArea()->leftMargins().empty());
    // Leftover generators or transformers would go on formatting the text in plain mode.
    EXPECT_TRUE(textView().elementGenerators().empty());
    EXPECT_TRUE(textView().lineTransformers().empty());
}

TEST_F(MarkdownViewTest, AnEditMakesTheModelForgetFromThatLineOnly) {
    QStringList lines;
    for (int i = 0; i < 40; ++i)
        lines << QStringLiteral("paragraph %1").arg(i);
    // Only the first lines are in view, so presenting them again asks nothing below.
    editor->resize(700, 100);
    show(lines.join(u'\n'), 1);
    MarkdownDocument* model = view->model();
    // Asking for every line fills the cache, so the count after the edit shows what was dropped.
    for (int i = 0; i < 40; ++i)
        model->getLine(i);
    ASSERT_EQ(model->cachedLineCount(), 40);
    document().insert(offsetOf(21, 3), QStringLiteral("x"));
    EXPECT_EQ(view->model(), model);
    EXPECT_GE(model->cachedLineCount(), 19);
    EXPECT_LE(model->cachedLineCount(), 20);
    EXPECT_EQ(model->getLine(20).kind(), MarkdownLineKind::Paragraph);

    // Another document object gets a model of its own.
    TextDocument other(QStringLiteral("# other"));
    editor->setDocument(&other);
    EXPECT_EQ(view->model()->getLine(0).kind(), MarkdownLineKind::Heading);
    // other is a local that dies at the end of this test, while the editor lives until TearDown,
    // so it is detached first.
    editor->setDocument(nullptr);
}

TEST_F(MarkdownViewTest, TaskBoxAndImageIconHaveThePartSizesAtFourteen) {
    show(QStringLiteral("- [ ] task\n![a](none.png)\nplain"), 3);
    const auto boxes = elementsOfType<MarkdownCheckboxElement>(1);
    ASSERT_EQ(boxes.size(), 1u);
    const InlineMetrics box = *boxes.front()->inlineMetrics();
    EXPECT_EQ(box.width, 15);
    EXPECT_EQ(box.ascent + box.descent, 13);
    // An ascent of 11 out of a height of 13 leaves 2 below the baseline.
    EXPECT_EQ(box.ascent, 11);
    const auto icons = elementsOfType<MarkdownImageIconElement>(2);
    ASSERT_EQ(icons.size(), 1u);
    EXPECT_EQ(icons.front()->inlineMetrics()->width, 17);
}

TEST_F(MarkdownViewTest, CodeAndFrontMatterLinesAreInsetWhetherRevealedOrNot) {
    show(QStringLiteral("```c\nint x;\n```\nplain"), 4);
    const qreal formatted = textView().caretRect(offsetOf(2, 0)).x();
    // This reveals the whole fence. The text must keep its x of 10, or it would jump sideways
    // whenever the caret enters the block.
    caretTo(2);
    const qreal revealed = textView().caretRect(offsetOf(2, 0)).x();
    EXPECT_NEAR(formatted, 10, 0.01);
    EXPECT_NEAR(revealed, 10, 0.01);
    EXPECT_EQ(elementAt(offsetOf(2, 0))->style().font.family(), MarkdownView::monospaceFamily());
    // 12.6 is 0.9 times the 14 pixels of plain text.
    EXPECT_DOUBLE_EQ(pixels(elementAt(offsetOf(2, 0))), 12.6);
}

TEST_F(MarkdownViewTest, ThemeSwitchRedrawsWithTheDarkPalette) {
    show(QStringLiteral("*a* `code`\nplain"), 2);
    // Offset 5 is the "c" of "code", just after the opening backtick.
    EXPECT_EQ(elementAt(5)->style().background.color(), MarkdownPalette::light().codeBackground.color());
    QPalette dark;
    dark.setColor(QPalette::Base, QColor(0x1B, 0x1B, 0x1B));
    dark.setColor(QPalette::Text, Qt::white);
    // The view is told nothing directly: it has to notice the editor's new palette and drop lines
    // built with the old colours.
    editor->setPalette(dark);
    textView().visibleVisualLines();
    EXPECT_EQ(elementAt(5)->style().background.color(), MarkdownPalette::dark().codeBackground.color());
}

TEST_F(MarkdownViewTest, CaretMoveWithinTheRevealedRangeRedrawsNothing) {
    show(QStringLiteral("```\na\nb\nc\n```\nplain **x**"), 6);
    textView().visibleVisualLines();
    caretTo(2);
    textView().visibleVisualLines();
    VisualLine* before = textView().existingVisualLine(6);
    ASSERT_NE(before, nullptr);
    caretTo(3);
    EXPECT_EQ(textView().existingVisualLine(6), before);
}

TEST_F(MarkdownViewTest, MissingEditorIsRefused) {
    try {
        MarkdownView refused(nullptr);
        FAIL();
    } catch (const ArgumentNullException& error) {
        // The message has to name the missing argument, not just report that something was null.
        EXPECT_NE(QString::fromUtf8(error.what()).indexOf(QStringLiteral("editor")), -1);
    }
}

TEST_F(MarkdownViewTest, DisposeUnhooksEverything) {
    show(QStringLiteral("# x"), 1);
    view->dispose();
    EXPECT_FALSE(view->enabled());
    EXPECT_TRUE(textView().elementGenerators().empty());
    // Disposal is final: enabling afterwards must have no effect. TearDown still destroys the
    // disposed view, so its destructor has to cope with that.
    view->setEnabled(true);
    EXPECT_FALSE(view->enabled());
}

TEST(MarkdownWidthHintTest, ReadsTheWidthAfterThePipe) {
    struct Case {
        QString text;
        std::optional<int> hint;
    };
    // Both image forms are read, a height after "x" is ignored and blanks around the number are
    // skipped. Zero, a missing pipe and a six-digit number such as 123456 give no hint.
    const std::vector<Case> cases = {
        {QStringLiteral("![logo|120](logo.png)"), 120},       {QStringLiteral("![[logo.png|120]]"), 120},
        {QStringLiteral("![logo|120x80](logo.png)"), 120},    {QStringLiteral("![logo| 64 ](logo.png)"), 64},
        {QStringLiteral("![a|0](a.png)"), std::nullopt},      {QStringLiteral("![a](a.png)"), std::nullopt},
        {QStringLiteral("![a|123456](a.png)"), std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MarkdownView::widthHint(c.text), c.hint) << c.text.toStdString();
}

} // namespace
