/*
 * Checks the text view's layout by measuring it: line heights and tops, caret rectangles, visual
 * lengths and the offsets found at points. A test sets a text, reads a baseline, adds a
 * transformer, generator or collapsed section, and compares the new numbers with the baseline.
 * Expected values are mostly derived from other measurements, so they do not depend on the font in
 * use. Caret rectangles are in document coordinates and pass through toView() before they serve as
 * mouse or hit-test points. Line numbers start at 1, text offsets at 0.
 */
#include "EditorDemos.h"
#include "app/ShellTestApplication.h"

#include "app/views/editor/CollapsedLineSection.h"
#include "app/views/editor/TextEditor.h"

#include <QTest>
#include <gtest/gtest.h>

using namespace qb;
using namespace qb::test;

namespace {

// The editor belongs to the fixture and outlives the locals of a test body. A transformer or
// generator created in a test is therefore removed from the view before the test ends, or the view
// would keep a registration for a destroyed object.
class TextViewTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ensureShellTestApplication(); }

    void SetUp() override {
        editor = std::make_unique<TextEditor>();
        editor->resize(640, 400);
        editor->show();
    }

    TextView& view() { return *editor->textView(); }
    TextArea& area() { return *editor->textArea(); }
    // The result of visualLine() is dereferenced unchecked here and in topOf(), so the number must
    // name a line that exists in the document.
    qreal lineHeight(int number) { return view().visualLine(number)->height(); }
    qreal topOf(int number) { return view().visualTop(*view().visualLine(number)); }
    // x of the caret at the end of a line, in document coordinates.
    qreal endX(int number) {
        const TextLine line = editor->document()->lineByNumber(number);
        return view().caretRect(line.endOffset()).x();
    }

    std::unique_ptr<TextEditor> editor;
};

TEST_F(TextViewTest, HeadingGrowsOnlyItsOwnLine) {
    DemoColorizer colorizer;
    editor->setText(QStringLiteral("body\n# Heading\nbody"));
    const qreal plain = lineHeight(2);
    view().addLineTransformer(&colorizer);
    EXPECT_GE(lineHeight(2), plain * 1.5);
    EXPECT_EQ(lineHeight(1), plain);
    EXPECT_EQ(lineHeight(3), plain);
    EXPECT_EQ(topOf(3), plain + lineHeight(2));
    view().removeLineTransformer(&colorizer);
}

TEST_F(TextViewTest, MarkupIsHiddenExceptOnTheCaretLineAndTheTextStaysTheSame) {
    MarkupHider hider(&area());
    QObject::connect(&area(), &TextArea::caretPositionChanged, &view(), [this] { view().redraw(); });
    const QString text = QStringLiteral("a **bold** word\nplain");
    editor->setText(text);
    const qreal raw = endX(1);
    view().insertElementGenerator(0, &hider);
    area().setCaretOffset(editor->document()->lineByNumber(2).offset);
    const qreal hidden = endX(1);
    EXPECT_LT(hidden, raw);
    // The first line has 15 characters. The two "**" pairs take away 4 and their spacers add 2,
    // which leaves 13 columns.
    EXPECT_EQ(view().visualLine(1)->visualLength(), text.indexOf(u'\n') - 4 + 2); // two spacers of one column
    area().setCaretOffset(3);
    EXPECT_EQ(endX(1), raw);
    EXPECT_EQ(editor->text(), text);
    view().removeElementGenerator(&hider);
}

TEST_F(TextViewTest, ImageInsideALineMakesOnlyThatLineTaller) {
    ImageGenerator images;
    view().insertElementGenerator(0, &images);
    editor->setText(QStringLiteral("before\nsee ![img] here\nafter"));
    const qreal plain = lineHeight(1);
    EXPECT_GE(lineHeight(2), ImageGenerator::kHeight);
    EXPECT_EQ(lineHeight(3), plain);
    EXPECT_EQ(topOf(3), plain + lineHeight(2));
    // The image is one caret stop: right of it comes the text after "![img]".
    const qsizetype imageAt = editor->text().indexOf(QLatin1String("![img]"));
    const QRectF before = view().caretRect(imageAt);
    // "![img]" is six characters long, so the offset 6 further on is the first one behind the
    // picture. The two carets stand 40 apart, the picture's width.
    const QRectF after = view().caretRect(imageAt + 6);
    EXPECT_NEAR(after.x() - before.x(), 40, 0.5);
    // Half the picture's width to the right of its left edge is its middle, so the hit cannot fall
    // on the neighbouring text.
    const auto hit = view().elementAt(view().toView(before.center() + QPointF(20, 0)));
    ASSERT_TRUE(hit.has_value());
    EXPECT_EQ(hit->documentOffset, imageAt);
    view().removeElementGenerator(&images);
}

TEST_F(TextViewTest, CheckboxTogglesOnClickWithoutMovingTheCaretAndUndoRestoresIt) {
    CheckboxGenerator boxes(&area());
    view().insertElementGenerator(0, &boxes);
    editor->setText(QStringLiteral("- [ ] task\n- [x] done"));
    area().setCaretOffset(editor->text().size());
    const qsizetype caret = area().caretOffset();
    const QRectF box = view().caretRect(2);
    // Offset 2 is the opening bracket. The caret rectangle there marks the left edge of the box,
    // and 7 pixels further right is a point inside it.
    QTest::mouseClick(&view(), Qt::LeftButton, {},
                      view().toView(box.center() + QPointF(7, 0)).toPoint());
    EXPECT_EQ(editor->document()->lineText(1), QStringLiteral("- [x] task"));
    EXPECT_EQ(area().caretOffset(), caret);
    editor->document()->undo();
    EXPECT_EQ(editor->document()->lineText(1), QStringLiteral("- [ ] task"));
    // A click on the text beside the box places the caret as usual.
    QTest::mouseClick(&view(), Qt::LeftButton, {}, view().toView(view().caretRect(9).center()).toPoint());
    // Offset 9 lies between "s" and "k" of "task". The line text is checked again to show that a
    // click beside the box does not toggle it.
    EXPECT_EQ(area().caretOffset(), 9);
    EXPECT_EQ(editor->document()->lineText(1), QStringLiteral("- [ ] task"));
    view().removeElementGenerator(&boxes);
}

TEST_F(TextViewTest, CollapsedLinesTakeNoHeightUntilUncollapsed) {
    editor->setText(QStringLiteral("one\ntwo\nthree\nfour\nfive"));
    const qreal fourTop = topOf(4);
    const qreal twoTop = topOf(2);
    const qreal height = view().documentHeight();
    auto section = view().collapseLines(2, 3);
    EXPECT_EQ(topOf(4), twoTop);
    EXPECT_EQ(view().documentHeight(), height - 2 * lineHeight(1));
    // Editing above the section moves it along with its lines.
    editor->document()->insert(0, QStringLiteral("zero\n"));
    EXPECT_EQ(section->startLine(), 3);
    EXPECT_EQ(section->endLine(), 4);
    EXPECT_EQ(topOf(5), topOf(3));
    // Removes the five characters of "zero" and its line end, so that the tops and height measured
    // at the start are valid for comparison again.
    editor->document()->remove(0, 5);
    section->uncollapse();
    EXPECT_FALSE(section->isCollapsed());
    EXPECT_EQ(topOf(4), fourTop);
    EXPECT_EQ(view().documentHeight(), height);
}

TEST_F(TextViewTest, LongLineIsLaidOutInSegmentsWithConsistentPositions) {
    // 90,000 characters in words: several segments, broken at spaces.
    QString text;
    while (text.size() < 90000)
        text += QStringLiteral("lorem ipsum dolor ");
    for (const bool wrap : {false, true}) {
        editor->setWordWrap(wrap);
        // Setting the text again also discards the "xy" typed in the previous round, so both
        // rounds start from the same 90,000 characters.
        editor->setText(text);
        // The phrase has 18 characters, so 19999, 20000 and 45013 fall inside words (20000 is 2
        // past a multiple of 18). Lines break at spaces, where one offset could belong to the end
        // of a row or the start of the next; inside a word the way from offset to point and back
        // has one answer.
        for (const qsizetype offset : {qsizetype(0), qsizetype(19999), qsizetype(20000), qsizetype(45013),
                                       qsizetype(text.size())}) {
            const QRectF caret = view().caretRect(offset);
            const qsizetype back = view().offsetAt(view().toView(caret.center()));
            EXPECT_EQ(back, offset) << "wrap " << wrap << " offset " << offset;
        }
        const QRectF early = view().caretRect(1000);
        const QRectF late = view().caretRect(80000);
        // Wrapped, the later offset must be on a lower row; unwrapped, it must be further right on
        // the same row.
        if (wrap)
            EXPECT_GT(late.top(), early.top());
        else
            EXPECT_GT(late.x(), early.x());
        // Typing in the middle changes the text only there.
        area().setCaretOffset(45000);
        QTest::keyClicks(&area(), QStringLiteral("xy"));
        EXPECT_EQ(editor->text().mid(45000, 2), QStringLiteral("xy"));
        EXPECT_EQ(editor->text().size(), text.size() + 2);
    }
}

TEST_F(TextViewTest, ControlCharactersAndSeparatorsAreShownWithoutChangingColumns) {
    // Six characters: a, NUL, U+2028, b, tab and c. U+2028 is Unicode's line separator, yet the
    // document must still count one line.
    const QString text = QStringLiteral("a") + QChar(0) + QChar(0x2028) + QStringLiteral("b\tc");
    editor->setText(text);
    VisualLine* line = view().visualLine(1);
    EXPECT_EQ(editor->document()->lineCount(), 1);
    EXPECT_EQ(line->visualLength(), text.size());
    // Starting at -1 lets offset 0 pass with an x of 0. Strict growth over the seven caret
    // positions means that no character, not even NUL, is drawn with zero width.
    qreal previous = -1;
    for (qsizetype offset = 0; offset <= text.size(); ++offset) {
        const qreal x = view().caretRect(offset).x();
        EXPECT_GT(x, previous) << offset;
        previous = x;
    }
}

TEST_F(TextViewTest, EventsAnnounceConstructionAndChangesOfTheVisibleSet) {
    // The text is set before the signals are connected, so the counters see just the rebuild
    // caused by redraw().
    editor->setText(QStringLiteral("a\nb\nc"));
    int starting = 0;
    int changed = 0;
    QObject::connect(&view(), &TextView::visualLineConstructionStarting, &view(), [&](int first) {
        EXPECT_EQ(first, 1);
        ++starting;
    });
    QObject::connect(&view(), &TextView::visualLinesChanged, &view(), [&] { ++changed; });
    view().redraw();
    EXPECT_EQ(view().visibleVisualLines().size(), 3u);
    EXPECT_EQ(starting, 1);
    EXPECT_EQ(changed, 1);
    // Redrawing one line rebuilds only that one.
    VisualLine* first = view().visualLine(1);
    VisualLine* third = view().visualLine(3);
    view().redrawLine(2);
    view().visibleVisualLines();
    EXPECT_EQ(view().visualLine(1), first);
    EXPECT_EQ(view().visualLine(3), third);
}

} // namespace
