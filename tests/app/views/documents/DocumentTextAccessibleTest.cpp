/*
 * Checks what a screen reader is told about the text view, the hex view and the editor's text
 * area. Each test fills a control, shows it and asks Qt for its accessible interface, then
 * compares text, caret and selection with the content. The interface describes the last drawn
 * frame, so after a change to the caret or the selection the tests go through reread(), which
 * paints first. Offsets count from the start of the text on screen, which for a large document is
 * not the start of the document.
 */
#include "app/views/documents/DocumentTextAccessible.h"

#include "app/viewmodels/DocumentPaneViewModel.h"
#include "app/views/documents/HexDocumentView.h"
#include "app/views/documents/TextDocumentView.h"
#include "app/views/editor/TextArea.h"
#include "app/views/editor/TextEditor.h"
#include "core/documents/FileDocumentSession.h"

#include "app/ShellTestApplication.h"
#include "support/QtWait.h"

#include <QAccessible>
#include <QTest>
#include <gtest/gtest.h>

using namespace qb;

namespace {

// What a screen reader reads of the three drawn text controls, through the interfaces
// Qt's AT-SPI bridge hands on: the role, the state and the Text interface.
class DocumentTextAccessibleTest : public ::testing::Test {
protected:
    struct ApplicationFirst {
        ApplicationFirst() { test::ensureShellTestApplication(); }
    } application_;

    void openPane(const QByteArray& bytes, bool readOnly = true) {
        pane_ = std::make_unique<DocumentPaneViewModel>(
            FileDocumentSession::openBytes(bytes, TextCodec::forName(QStringLiteral("utf-8"))), readOnly,
            true, true);
    }
    // The size is fixed because it decides how many rows are on screen, and so how much text the
    // interface returns.
    template <typename View> QAccessibleTextInterface* shown(View& view) {
        view.resize(700, 300);
        view.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&view));
        return reread(view);
    }
    // What the interface tells after the next frame; drawn frames are what is read.
    QAccessibleTextInterface* reread(QWidget& view) {
        // repaint() paints at once, unlike update(), so the frame already includes the change made
        // just before.
        view.repaint();
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&view);
        EXPECT_TRUE(accessible);
        // Null means that the control has no accessible interface or no text interface. Tests
        // check the first pointer they get before they use it.
        return accessible ? accessible->textInterface() : nullptr;
    }
    static QString all(QAccessibleTextInterface* text) { return text->text(0, text->characterCount()); }
    static std::pair<int, int> selected(QAccessibleTextInterface* text) {
        // Starting at -1 makes a call that fills in nothing differ from a real selection at offset
        // 0.
        int start = -1;
        int end = -1;
        text->selection(0, &start, &end);
        return {start, end};
    }

    // The views show models taken from this pane. It is a fixture member, so it outlives the view
    // that a test creates locally.
    std::unique_ptr<DocumentPaneViewModel> pane_;
};

TEST_F(DocumentTextAccessibleTest, TheTextViewReadsItsLinesOnScreenWithTheCaretAndTheSelection) {
    openPane("alpha\nbeta\ngamma\n");
    TextDocumentView view;
    view.setModel(pane_->textModel());
    view.setAccessibleName(QStringLiteral("notes.txt"));
    QAccessibleTextInterface* text = shown(view);
    ASSERT_TRUE(text);
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&view);
    // The role stays EditableText for a read-only document; the readOnly state below tells the
    // difference.
    EXPECT_EQ(accessible->role(), QAccessible::EditableText);
    EXPECT_EQ(accessible->text(QAccessible::Name), QStringLiteral("notes.txt"));
    EXPECT_TRUE(accessible->state().readOnly);
    EXPECT_TRUE(accessible->state().multiLine);
    // The empty row after the last line feed is on screen too.
    EXPECT_EQ(all(text), QStringLiteral("alpha\nbeta\ngamma\n"));
    EXPECT_EQ(text->cursorPosition(), 0);
    EXPECT_EQ(text->selectionCount(), 0);
    pane_->textModel()->moveTo(11, false);
    text = reread(view);
    EXPECT_EQ(text->cursorPosition(), 11);
    // The arguments are start and length: 4 characters from offset 6, after "alpha" and its line
    // feed, cover "beta" up to 10. The caret is then at the end of the selection.
    pane_->textModel()->select(6, 4);
    text = reread(view);
    EXPECT_EQ(text->selectionCount(), 1);
    EXPECT_EQ(selected(text), std::make_pair(6, 10));
    EXPECT_EQ(text->text(6, 10), QStringLiteral("beta"));
    EXPECT_EQ(text->cursorPosition(), 10);
    view.setModel(nullptr);
}

TEST_F(DocumentTextAccessibleTest, ALargeTextIsReadAScreenfulAtATime) {
    QByteArray bytes;
    for (int i = 1; i <= 200000; ++i)
        bytes += "line " + QByteArray::number(i) + "\n";
    openPane(bytes);
    TextDocumentView view;
    view.setModel(pane_->textModel());
    QAccessibleTextInterface* text = shown(view);
    ASSERT_TRUE(text);
    // Each poll repaints and reads again, since the first lines may not be in the first frame.
    QB_WAIT_TRUE(all(reread(view)).startsWith(QStringLiteral("line 1\nline 2\n")), 30000);
    text = reread(view);
    EXPECT_LE(text->characterCount(), 40 * 12);
    // The line feed is part of the search, so a longer number such as 1000 would not match.
    EXPECT_FALSE(all(text).contains(QStringLiteral("line 100\n")));
    // Ctrl+End: the lines at the end, with the caret after the last one.
    QTest::keyClick(&view, Qt::Key_End, Qt::ControlModifier);
    QB_WAIT_TRUE(all(reread(view)).contains(QStringLiteral("line 200000\n")), 30000);
    text = reread(view);
    EXPECT_EQ(text->cursorPosition(), text->characterCount());
    view.setModel(nullptr);
}

TEST_F(DocumentTextAccessibleTest, TheHexViewReadsItsRowsAsDrawnWithTheCaretOnItsDigit) {
    openPane("ABCDEFGHIJKLMNOPQR", false);
    pane_->setShowHex(true);
    HexDocumentView view;
    view.setModel(pane_->hexModel());
    QAccessibleTextInterface* text = shown(view);
    ASSERT_TRUE(text);
    EXPECT_FALSE(QAccessible::queryAccessibleInterface(&view)->state().readOnly);
    EXPECT_EQ(all(text), view.drawnRows().join(QLatin1Char('\n')));
    EXPECT_TRUE(all(text).startsWith(QStringLiteral("00000000  41 42 43 44 45 46 47 48  49 4A")))
        << all(text).toStdString();
    // The second byte's digits; its character once the text pane is active.
    pane_->hexModel()->place(1, false, false);
    text = reread(view);
    // Eight offset digits and two blanks put the first byte at 10. Each byte takes two digits and
    // a blank, so the second one starts at 13.
    EXPECT_EQ(text->cursorPosition(), 13);
    EXPECT_EQ(text->text(13, 15), QStringLiteral("42"));
    // The caret stays on the same byte but moves to its character: 42 in the hex pane is "B" in
    // the text pane.
    pane_->hexModel()->switchPane();
    text = reread(view);
    EXPECT_EQ(text->text(text->cursorPosition(), text->cursorPosition() + 1), QStringLiteral("B"));
    // The second row: byte 17.
    pane_->hexModel()->switchPane();
    pane_->hexModel()->place(17, false, false);
    text = reread(view);
    // The bytes count up from "A", 41 in hex, so the one at offset 17 is 52, the letter "R".
    EXPECT_EQ(text->text(text->cursorPosition(), text->cursorPosition() + 2), QStringLiteral("52"));
    view.setModel(nullptr);
}

TEST_F(DocumentTextAccessibleTest, TheEditorsTextAreaReadsItsLinesOnScreen) {
    TextEditor editor;
    editor.setText(QStringLiteral("first line\nsecond line\nthird"));
    editor.textArea()->setAccessibleName(QStringLiteral("notes.txt"));
    editor.resize(600, 300);
    editor.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&editor));
    TextArea* area = editor.textArea();
    QAccessibleTextInterface* text = reread(*area);
    ASSERT_TRUE(text);
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(area);
    EXPECT_EQ(accessible->role(), QAccessible::EditableText);
    EXPECT_EQ(accessible->text(QAccessible::Name), QStringLiteral("notes.txt"));
    EXPECT_FALSE(accessible->state().readOnly);
    EXPECT_EQ(all(text), QStringLiteral("first line\nsecond line\nthird"));
    // "first line" and its line feed take 11 characters, so 14 is three characters into the second
    // line.
    area->setCaretOffset(14);
    text = reread(*area);
    EXPECT_EQ(text->cursorPosition(), 14);
    // Six characters from offset 11 are the word "second", which ends at 17.
    area->select(11, 6);
    text = reread(*area);
    EXPECT_EQ(selected(text), std::make_pair(11, 17));
    editor.setReadOnly(true);
    // The state is asked for again without a repaint, so the change to read-only has to show at
    // once.
    EXPECT_TRUE(QAccessible::queryAccessibleInterface(area)->state().readOnly);
}

} // namespace
