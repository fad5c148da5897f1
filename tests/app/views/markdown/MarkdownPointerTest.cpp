/*
 * Sends mouse events to a Markdown view and checks what they do to the text, the caret, opened
 * links, the cursor shape and the lines shown as raw markup. Markup is hidden away from the caret
 * line, so a test first chooses that line with show() and then works out its points from the
 * current layout. Points go stale when the caret changes line, because revealing or hiding markup
 * shifts the text. Links reach the fixture's list of opened addresses, except where a test
 * installs another view.
 */
#include "MarkdownViewFixture.h"

#include "support/QtWait.h"

#include <QSignalSpy>
#include <QTest>

using namespace qb;
using namespace qb::test;

namespace {

class MarkdownPointerTest : public MarkdownViewFixture {
protected:
    // The line must be shown in its rendered form, without raw markup, or there is no box to find.
    // A wrong count is reported as a failure, and an empty list gives a null point instead of
    // reading its first entry.
    QPointF boxPoint(int lineNumber) {
        const auto boxes = elementsOfType<MarkdownCheckboxElement>(lineNumber);
        EXPECT_EQ(boxes.size(), 1u);
        return boxes.empty() ? QPointF() : pointOnElement(lineNumber, boxes.front());
    }
    // The view chooses its cursor while handling a mouse move, so a move without buttons is sent
    // before the shape is read. The modifiers travel with the event because Control changes the
    // answer over a link.
    Qt::CursorShape shapeAt(QPointF point, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        send(QEvent::MouseMove, point, Qt::NoButton, Qt::NoButton, modifiers);
        return textView().cursor().shape();
    }
};

TEST_F(MarkdownPointerTest, ClickOnATaskBoxTicksItWithoutMovingTheCaretAndUndoRestoresIt) {
    show(QStringLiteral("- [ ] task\n- [X] done\nother"), 3);
    const qsizetype caret = area().caretOffset();
    click(boxPoint(1));
    EXPECT_EQ(document().lineText(1), QStringLiteral("- [x] task"));
    EXPECT_EQ(area().caretOffset(), caret);
    EXPECT_FALSE(view->revealFrozen());
    area().undo();
    EXPECT_EQ(document().lineText(1), QStringLiteral("- [ ] task"));

    // The undo changed the text, so the visible lines are rebuilt before the second box is
    // located.
    textView().visibleVisualLines();
    click(boxPoint(2));
    // A capital "X" counts as ticked, so the click clears it.
    EXPECT_EQ(document().lineText(2), QStringLiteral("- [ ] done"));
    EXPECT_TRUE(opened.isEmpty());
}

TEST_F(MarkdownPointerTest, ClickOnARevealedTaskLineOnlyPlacesTheCaret) {
    show(QStringLiteral("- [ ] task\nother"), 1);
    ASSERT_TRUE(elementsOfType<MarkdownCheckboxElement>(1).empty());
    const QPointF point = pointAt(offsetOf(1, 3));
    click(point);
    EXPECT_EQ(document().lineText(1), QStringLiteral("- [ ] task"));
    EXPECT_EQ(document().lineByOffset(area().caretOffset()).number, 1);
    // Offset 3 is the blank between the brackets. The point may round to a neighbouring caret
    // position, hence the tolerance of one.
    EXPECT_NEAR(double(area().caretOffset()), 3.0, 1.0);
}

TEST_F(MarkdownPointerTest, ReadOnlyOpensLinksOnAPlainClickAndBoxesStay) {
    editor->setReadOnly(true);
    // The caret starts on the link's own line, so the test also covers that a read-only editor
    // opens the link there.
    show(QStringLiteral("see [site](https://example.com/a) now\n- [ ] task"), 1);
    click(pointAt(offsetOf(1, 6)));
    EXPECT_EQ(opened, QStringList{QStringLiteral("https://example.com/a")});
    EXPECT_EQ(shapeAt(pointAt(offsetOf(1, 6))), Qt::PointingHandCursor);
    EXPECT_EQ(shapeAt(pointAt(offsetOf(1, 0))), Qt::IBeamCursor);
    click(boxPoint(2));
    EXPECT_EQ(document().lineText(2), QStringLiteral("- [ ] task"));
    EXPECT_EQ(shapeAt(boxPoint(2)), Qt::IBeamCursor);
}

TEST_F(MarkdownPointerTest, EditableEditorPlacesTheCaretOnAPlainClickAndOpensOnControlClick) {
    show(QStringLiteral("see [site](https://example.com/a) now\nother"), 2);
    const QPointF link = pointAt(offsetOf(1, 6));
    click(link);
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_EQ(document().lineByOffset(area().caretOffset()).number, 1);
    caretTo(2);
    textView().visibleVisualLines();
    const QPointF again = pointAt(offsetOf(1, 6));
    EXPECT_EQ(shapeAt(again), Qt::IBeamCursor);
    EXPECT_EQ(shapeAt(again, Qt::ControlModifier), Qt::PointingHandCursor);
    click(again, Qt::ControlModifier);
    EXPECT_EQ(opened, QStringList{QStringLiteral("https://example.com/a")});
    EXPECT_EQ(document().lineByOffset(area().caretOffset()).number, 2);
}

TEST_F(MarkdownPointerTest, ALinkNoProgramCanOpenIsReportedOnce) {
    // The platform's own opener, on a system without xdg-open.
    view = std::make_unique<MarkdownView>(editor.get());
    const QByteArray path = qgetenv("PATH");
    // The fixture's folder holds no programs, so a search along PATH finds no opener. PATH belongs
    // to the whole process and must be put back for later tests; an ASSERT between here and the
    // restore could return early and leave it changed.
    qputenv("PATH", folder.path().toLocal8Bit());
    editor->setReadOnly(true);
    show(QStringLiteral("see [site](https://example.com/a) now"), 1);
    QSignalSpy notOpened(view.get(), &MarkdownView::linkNotOpened);
    click(pointAt(offsetOf(1, 6)));
    qputenv("PATH", path);
    // After the click's own handling, not inside it.
    EXPECT_TRUE(notOpened.isEmpty());
    QB_WAIT_TRUE(notOpened.size() == 1, 10000);
    EXPECT_EQ(notOpened[0].at(0).toString(), QStringLiteral("https://example.com/a"));
    // A link that opened says nothing.
    view = std::make_unique<MarkdownView>(editor.get(), [](const QString&) { return true; });
    show(QStringLiteral("see [site](https://example.com/a) now"), 1);
    QSignalSpy quiet(view.get(), &MarkdownView::linkNotOpened);
    click(pointAt(offsetOf(1, 6)));
    // Leaves time for a late report, since the signal arrives after the click has returned.
    QTest::qWait(50);
    EXPECT_TRUE(quiet.isEmpty());
}

TEST_F(MarkdownPointerTest, RelativeAndFtpLinksAreNeverOpened) {
    editor->setReadOnly(true);
    show(QStringLiteral("[notes](notes.md) and [files](ftp://example.com/x) and [mail](mailto:a@b.example)"));
    // Column 2 is inside "notes" and column 24 inside "files": the first link takes 17 characters
    // and " and " 5 more, so the second bracket is at 22.
    for (int column : {2, 24}) {
        const QPointF point = pointAt(offsetOf(1, column));
        EXPECT_EQ(shapeAt(point), Qt::IBeamCursor) << column;
        click(point);
    }
    EXPECT_TRUE(opened.isEmpty());
    // The mail link shows that the refusals above depend on the kind of address and that clicks on
    // this line do open links.
    click(pointAt(offsetOf(1, int(document().lineText(1).indexOf(QStringLiteral("mail]"))) + 1)));
    EXPECT_EQ(opened, QStringList{QStringLiteral("mailto:a@b.example")});
}

TEST_F(MarkdownPointerTest, DraggingOverLinesRevealsThemOnlyOnRelease) {
    QStringList lines;
    for (int i = 1; i <= 6; ++i)
        lines << QStringLiteral("line **%1** text").arg(i);
    show(lines.join(u'\n'), 6);
    ASSERT_EQ(view->revealedRange(), std::make_pair(5, 5));
    const QPointF start = pointAt(offsetOf(1, 1));
    send(QEvent::MouseButtonPress, start, Qt::LeftButton, Qt::LeftButton);
    EXPECT_TRUE(view->revealFrozen());
    // A move reports no button of its own, but the left one is listed as held, which makes it a
    // drag.
    for (int line = 2; line <= 4; ++line)
        send(QEvent::MouseMove, pointAt(offsetOf(line, 1)), Qt::NoButton, Qt::LeftButton);
    EXPECT_TRUE(area().hasSelection());
    EXPECT_EQ(view->revealedRange(), std::make_pair(5, 5));
    // Column 5 of "line **2** text" is the first asterisk. A spacer there shows that the markup is
    // still hidden although the selection already covers the line; revealing it now would shift
    // the text under the pointer.
    EXPECT_NE(dynamic_cast<MarkdownSpacerElement*>(elementAt(offsetOf(2, 5))), nullptr);
    send(QEvent::MouseButtonRelease, pointAt(offsetOf(4, 1)), Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(view->revealedRange(), std::make_pair(0, 3));
    EXPECT_TRUE(elementAt(offsetOf(2, 5))->isText());
}

} // namespace
