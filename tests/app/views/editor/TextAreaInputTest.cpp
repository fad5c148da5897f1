/*
 * Checks how the editor answers keys, mouse, clipboard, input method and pointer hooks by sending
 * synthetic events and reading back text, caret and selection. Key and input method events go to
 * the text area itself, mouse events to its viewport, and pointOf turns a text offset into the
 * point to press. Each test gets a fresh, shown and focused editor, while the application object
 * is shared. Offsets count UTF-16 units, so an emoji or a CR LF pair takes two.
 */
#include "app/ShellTestApplication.h"

#include "app/views/editor/TextArea.h"
#include "app/views/editor/TextEditor.h"
#include "app/views/editor/TextView.h"

#include <QClipboard>
#include <QStyleHints>
#include <QTest>
#include <gtest/gtest.h>

using namespace qb;
using namespace qb::test;

namespace {

struct Key {
    Qt::Key key;
    Qt::KeyboardModifiers modifiers = Qt::NoModifier;
};

// One row of the keyboard table: a text with a starting selection, the input, and the state
// afterwards. An anchor larger than the caret stands for a backward selection. As an empty
// expectedText means unchanged, a row cannot expect an emptied document.
struct KeyCase {
    const char* name;
    QString text;
    qsizetype anchor;
    qsizetype caret;
    QList<Key> keys;
    QString typed; // typed after the keys
    qsizetype expectedAnchor;
    qsizetype expectedCaret;
    QString expectedText; // empty: unchanged
    bool readOnly = false;
};

class TextAreaInputTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ensureShellTestApplication(); }

    void SetUp() override {
        editor = std::make_unique<TextEditor>();
        // The fixed width gives the word wrap test an edge that its long lines run past.
        editor->resize(480, 300);
        editor->show();
        area = editor->textArea();
        area->setFocus();
    }

    // caretRect is in document coordinates, so toView converts it to the visible area. The caret
    // stands on the border between two characters, and the extra pixel moves the point into the
    // one at the offset.
    QPoint pointOf(qsizetype offset) {
        return editor->textView()->toView(editor->textView()->caretRect(offset).center()).toPoint() + QPoint(1, 0);
    }

    std::unique_ptr<TextEditor> editor;
    TextArea* area = nullptr;
};

TEST_F(TextAreaInputTest, KeyboardMovesSelectsAndEdits) {
    const Qt::KeyboardModifiers word = Qt::ControlModifier;
    const Qt::KeyboardModifiers shift = Qt::ShiftModifier;
    // Ctrl+Right goes from 0 to 6, 10 and 12: past a space to the next word, with the comma as a
    // stop of its own. Ctrl+Left from 17 stops at 12 and then 10.
    const QString sample = QStringLiteral("alpha beta, gamma");
    // The lines start at 0, 7 and 10. Down from 5 lands at 9, the end of the short "ab", and the
    // next Down at 15, column 5 again: the wanted column survives a line too short for it.
    const QString lines = QStringLiteral("abcdef\nab\nabcdef");
    // In "home and end" the plain End puts caret and anchor at 17, and Shift+Home then leaves the
    // anchor there while the caret goes to 0.
    const QList<KeyCase> cases{
        {"word right", sample, 0, 0, {{Qt::Key_Right, word}}, {}, 6, 6, {}},
        {"word right to punctuation", sample, 6, 6, {{Qt::Key_Right, word}}, {}, 10, 10, {}},
        {"word right over punctuation", sample, 10, 10, {{Qt::Key_Right, word}}, {}, 12, 12, {}},
        {"word left", sample, 17, 17, {{Qt::Key_Left, word}, {Qt::Key_Left, word}}, {}, 10, 10, {}},
        {"word right crosses a line end", QStringLiteral("ab\r\ncd"), 2, 2, {{Qt::Key_Right, word}}, {}, 4, 4, {}},
        {"shift extends", sample, 0, 0, {{Qt::Key_Right, shift}, {Qt::Key_Right, shift}}, {}, 0, 2, {}},
        {"shift word extends", sample, 0, 0, {{Qt::Key_Right, shift | word}}, {}, 0, 6, {}},
        {"arrow collapses a selection", sample, 2, 8, {{Qt::Key_Left}}, {}, 2, 2, {}},
        {"home and end", sample, 5, 5, {{Qt::Key_End}, {Qt::Key_Home, shift}}, {}, 17, 0, {}},
        {"document end", lines, 0, 0, {{Qt::Key_End, word}}, {}, 16, 16, {}},
        {"down keeps the column", lines, 5, 5, {{Qt::Key_Down}, {Qt::Key_Down}}, {}, 15, 15, {}},
        {"up keeps the column", lines, 15, 15, {{Qt::Key_Up}, {Qt::Key_Up}}, {}, 5, 5, {}},
        {"down on the last line goes to the end", lines, 12, 12, {{Qt::Key_Down}}, {}, 16, 16, {}},
        {"right over CR LF is one step", QStringLiteral("a\r\nb"), 1, 1, {{Qt::Key_Right}}, {}, 3, 3, {}},
        {"right over a surrogate pair", QStringLiteral("a\U0001F600b"), 1, 1, {{Qt::Key_Right}}, {}, 3, 3, {}},
        {"typing replaces the selection", sample, 0, 5, {}, QStringLiteral("omega"), 5, 5, QStringLiteral("omega beta, gamma")},
        {"backspace deletes a surrogate pair", QStringLiteral("a\U0001F600b"), 3, 3, {{Qt::Key_Backspace}}, {}, 1, 1, QStringLiteral("ab")},
        {"delete joins CR LF lines", QStringLiteral("a\r\nb"), 1, 1, {{Qt::Key_Delete}}, {}, 1, 1, QStringLiteral("ab")},
        {"enter keeps the line end style", QStringLiteral("a\r\nb"), 4, 4, {{Qt::Key_Return}}, {}, 6, 6, QStringLiteral("a\r\nb\r\n")},
        {"word backspace", sample, 10, 10, {{Qt::Key_Backspace, word}}, {}, 6, 6, QStringLiteral("alpha , gamma")},
        {"select all", sample, 3, 3, {{Qt::Key_A, word}}, {}, 0, 17, {}},
        {"read-only refuses typing", sample, 0, 0, {{Qt::Key_Delete}, {Qt::Key_Return}}, QStringLiteral("x"), 0, 0, {}, true},
        {"read-only still navigates", sample, 0, 0, {{Qt::Key_Right, shift | word}}, {}, 0, 6, {}, true},
    };
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Set from each row, so a read-only row cannot affect a later one.
        editor->setReadOnly(c.readOnly);
        editor->setText(c.text);
        // select takes a start and a length, so anchor 2 and caret 8 become select(2, 6).
        area->select(c.anchor, c.caret - c.anchor);
        for (const Key& key : c.keys)
            QTest::keyClick(area, key.key, key.modifiers);
        if (!c.typed.isEmpty())
            QTest::keyClicks(area, c.typed);
        EXPECT_EQ(editor->text(), c.expectedText.isEmpty() ? c.text : c.expectedText);
        // The area reports the selection by its ends, so the anchor is the end the caret is not
        // at. With the caret at 0 and a selection of 0 to 17 it is 17; with an empty selection it
        // equals the caret.
        const qsizetype anchor = area->caretOffset() == area->selectionEnd() ? area->selectionStart() : area->selectionEnd();
        EXPECT_EQ(anchor, c.expectedAnchor);
        EXPECT_EQ(area->caretOffset(), c.expectedCaret);
    }
}

TEST_F(TextAreaInputTest, TypingUndoesAsOneStepAndRestoresTheText) {
    const QString text = QStringLiteral("x\r\ny\rz\n") + QChar(0x00A0) + QChar(0x2028) + QChar(0) + QStringLiteral("\U0001F600");
    editor->setText(text);
    // Offset 4 lies between the y and the lone CR.
    area->setCaretOffset(4);
    QTest::keyClicks(area, QStringLiteral("hello"));
    QTest::keyClick(area, Qt::Key_Backspace);
    EXPECT_EQ(editor->text().mid(4, 4), QStringLiteral("hell"));
    // The first undo brings back the "o" that Backspace took, the second removes "hello" as one
    // step. The single redo below therefore shows "hello" and not "hell".
    QTest::keyClick(area, Qt::Key_Z, Qt::ControlModifier);
    QTest::keyClick(area, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(editor->text(), text);
    QTest::keyClick(area, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(editor->text().mid(4, 5), QStringLiteral("hello"));
}

TEST_F(TextAreaInputTest, MouseClicksPlaceSelectWordsAndLines) {
    editor->setText(QStringLiteral("first line here\nsecond words line\nthird"));
    QWidget* viewport = area->viewport();
    struct Case {
        const char* name;
        int clicks;
        qsizetype at;
        qsizetype start;
        qsizetype end;
    };
    // "words" covers 23 to 28. The second line starts at 16 and has its line feed at 33, so
    // selecting it with its end stops at 34.
    const QList<Case> cases{
        {"click places the caret", 1, 23, 23, 23},
        {"double click selects a word", 2, 25, 23, 28},
        {"triple click selects the line with its end", 3, 25, 16, 34},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        area->setCaretOffset(0);
        // Waiting past the double-click interval keeps the next click from being counted together
        // with those of the previous case.
        QTest::qWait(QGuiApplication::styleHints()->mouseDoubleClickInterval() + 20);
        const QPoint point = pointOf(c.at);
        if (c.clicks == 1)
            QTest::mouseClick(viewport, Qt::LeftButton, {}, point);
        if (c.clicks >= 2)
            QTest::mouseDClick(viewport, Qt::LeftButton, {}, point);
        // Three clicks are the double click above and one more, with no wait between them.
        if (c.clicks == 3)
            QTest::mouseClick(viewport, Qt::LeftButton, {}, point);
        EXPECT_EQ(area->selectionStart(), c.start);
        EXPECT_EQ(area->selectionEnd(), c.end);
    }
    // A drag selects from the press to the release.
    QTest::qWait(QGuiApplication::styleHints()->mouseDoubleClickInterval() + 20);
    // From 2 to 20 takes the rest of the first line, its line feed and 4 characters of the second.
    QTest::mousePress(viewport, Qt::LeftButton, {}, pointOf(2));
    QTest::mouseMove(viewport, pointOf(20));
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, pointOf(20));
    EXPECT_EQ(area->selectedText(), QStringLiteral("rst line here\nseco"));
}

TEST_F(TextAreaInputTest, CopyAndPasteAndReadOnlyCopiesButRefusesEdits) {
    editor->setText(QStringLiteral("alpha beta"));
    area->select(6, 4);
    QTest::keyClick(area, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("beta"));
    // Home drops the selection; otherwise the paste would replace "beta" instead of inserting at
    // 0.
    QTest::keyClick(area, Qt::Key_Home);
    QTest::keyClick(area, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(editor->text(), QStringLiteral("betaalpha beta"));
    area->select(0, 4);
    QTest::keyClick(area, Qt::Key_X, Qt::ControlModifier);
    EXPECT_EQ(editor->text(), QStringLiteral("alpha beta"));

    // The paste and the cut above are in the undo history, so the Ctrl+Z below has something to
    // undo and must be refused.
    editor->setReadOnly(true);
    area->select(0, 5);
    QTest::keyClick(area, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("alpha"));
    QTest::keyClick(area, Qt::Key_X, Qt::ControlModifier);
    QTest::keyClick(area, Qt::Key_V, Qt::ControlModifier);
    QTest::keyClick(area, Qt::Key_Backspace);
    QTest::keyClicks(area, QStringLiteral("zz"));
    QTest::keyClick(area, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(editor->text(), QStringLiteral("alpha beta"));
    // Pasting "alpha" over the selected "alpha" would leave the text alike, so the selection is
    // checked as well.
    EXPECT_EQ(area->selectedText(), QStringLiteral("alpha"));
}

TEST_F(TextAreaInputTest, InputMethodCommitsTextAndAnswersQueries) {
    editor->setText(QStringLiteral("ab"));
    area->setCaretOffset(1);
    // Preedit text is provisional, so the document stays "ab" until a commit string arrives.
    QInputMethodEvent preedit(QStringLiteral("n"), {});
    QCoreApplication::sendEvent(area, &preedit);
    EXPECT_EQ(editor->text(), QStringLiteral("ab"));
    QInputMethodEvent commit;
    commit.setCommitString(QStringLiteral("ñ"));
    QCoreApplication::sendEvent(area, &commit);
    EXPECT_EQ(editor->text(), QStringLiteral("añb"));
    // The query goes through QWidget, where inputMethodQuery is public and virtual, so the area's
    // own answer comes back. The commit at offset 1 has moved the cursor to 2.
    EXPECT_EQ(static_cast<QWidget*>(area)->inputMethodQuery(Qt::ImCursorPosition).toInt(), 2);
    EXPECT_EQ(static_cast<QWidget*>(area)->inputMethodQuery(Qt::ImSurroundingText).toString(), QStringLiteral("añb"));
    EXPECT_GT(static_cast<QWidget*>(area)->inputMethodQuery(Qt::ImCursorRectangle).toRectF().height(), 0);
    editor->setReadOnly(true);
    // The event that inserted text before must now change nothing.
    QCoreApplication::sendEvent(area, &commit);
    EXPECT_EQ(editor->text(), QStringLiteral("añb"));
}

TEST_F(TextAreaInputTest, WordWrapSwitchesAtRunTimeAndKeepsTheCaretInView) {
    QString text;
    for (int i = 0; i < 200; ++i)
        text += QStringLiteral("line %1 with some words that go on and on past the edge of the view\n").arg(i);
    editor->setText(text);
    const qreal unwrapped = editor->textView()->documentHeight();
    editor->setWordWrap(true);
    EXPECT_GT(editor->textView()->documentHeight(), unwrapped);
    area->setCaretOffset(text.size() - 5);
    const QRectF caret = editor->textView()->caretRect(area->caretOffset());
    const QPointF scroll = editor->textView()->scrollOffset();
    // The caret rectangle and the scroll offset share document coordinates, so the caret is in
    // view when it lies between the scroll position and that plus the view height. The test never
    // scrolls: moving the caret has to do it.
    EXPECT_GE(caret.top(), scroll.y());
    EXPECT_LE(caret.bottom(), scroll.y() + editor->textView()->height());
    editor->setWordWrap(false);
    // An exact match shows that no wrapped line heights are left behind.
    EXPECT_EQ(editor->textView()->documentHeight(), unwrapped);
}

TEST_F(TextAreaInputTest, PointerHookTakesAPressBeforeTheDefaultHandling) {
    editor->setText(QStringLiteral("hello world"));
    area->setCaretOffset(0);
    int seen = 0;
    const int id = area->addPointerHook([&](TextArea::PointerEventKind kind, QMouseEvent&) {
        if (kind == TextArea::PointerEventKind::Press)
            ++seen;
        // Taking just the press is enough to keep the caret at 0; for other kinds false leaves the
        // event to the default handling.
        return kind == TextArea::PointerEventKind::Press;
    });
    QTest::mouseClick(area->viewport(), Qt::LeftButton, {}, pointOf(6));
    EXPECT_EQ(seen, 1);
    EXPECT_EQ(area->caretOffset(), 0);
    area->removePointerHook(id);
    QTest::mouseClick(area->viewport(), Qt::LeftButton, {}, pointOf(6));
    EXPECT_EQ(area->caretOffset(), 6);
}

} // namespace
