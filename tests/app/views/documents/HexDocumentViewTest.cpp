/*
 * Drives a hex view widget with synthesized keys, clicks and wheel steps, then checks the rows it
 * drew, the pixels it painted and the state left in its model and document. The fixture stacks
 * three objects: a byte document, a model holding a raw pointer to it, and a view holding a raw
 * pointer to the model, so they are built in that order and let go in reverse. Input enters at the
 * view, changes the model or document, and is read back from any of the three. Bytes may arrive
 * after the first paint, so tests that compare drawn bytes repaint until no placeholder is left.
 */
#include "app/views/documents/HexDocumentView.h"

#include "app/viewmodels/HexEditorModel.h"
#include "app/views/documents/DocumentScrollHost.h"
#include "core/documents/ByteDocument.h"
#include "core/documents/FileByteSource.h"
#include "core/documents/MemoryByteSource.h"

#include "app/ShellTestApplication.h"
#include "support/QtWait.h"

#include <QApplication>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>
#include <gtest/gtest.h>

using namespace qb;

namespace {

// The last two tests build their own view inside a scroll host and leave view_ unused, so they
// attach and release that view themselves.
class HexDocumentViewTest : public ::testing::Test {
protected:
    // Qt requires an application object before any widget is constructed. Members are constructed
    // in declaration order, so this one must stay above view_.
    struct ApplicationFirst {
        ApplicationFirst() { test::ensureShellTestApplication(); }
    } application_;

    void open(QByteArray bytes, bool readOnly = false) {
        document_ = std::make_unique<ByteDocument>(std::make_shared<MemoryByteSource>(std::move(bytes)), 8);
        show(readOnly);
    }
    // Expects document_ to be set already. The assertion at the end returns from this helper only,
    // so a window that is never exposed marks the test as failed but the test body still runs on.
    void show(bool readOnly) {
        model_ = std::make_unique<HexEditorModel>(document_.get(), readOnly, nullptr);
        view_.setModel(model_.get());
        // The text is recorded before the result is returned, so written_ counts attempts, failed
        // ones included. Both callbacks read the fixture through this, so a test can change
        // writerWorks_ or clipboard_ after the view is shown.
        view_.setClipboardWriter([this](const QString& text) {
            written_.append(text);
            return writerWorks_;
        });
        view_.setClipboardReader([this] { return std::optional<QString>(clipboard_); });
        view_.resize(800, 300);
        view_.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view_));
    }
    // The view drops its pointer before the model is destroyed, and the model goes before the
    // document it points to is disposed. document_ is still null when a test stops at an assertion
    // before creating it.
    void TearDown() override {
        view_.setModel(nullptr);
        model_.reset();
        if (document_)
            document_->dispose();
    }
    // repaint() paints at once, where update() would only queue a paint, so the returned rows
    // reflect the current state and not an earlier frame.
    QStringList frame() {
        view_.repaint();
        return view_.drawnRows();
    }
    void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(&view_, key, modifiers);
    }

    QTemporaryDir folder_;
    // Members are destroyed in reverse order, so keep document_, model_ and view_ in this
    // sequence: the view then goes first even without TearDown.
    std::unique_ptr<ByteDocument> document_;
    std::unique_ptr<HexEditorModel> model_;
    HexDocumentView view_;
    QStringList written_;
    bool writerWorks_ = true;
    QString clipboard_;
};

// Waits at most ten seconds. A program that can't be started gives an empty string, which the
// caller's check on the number of lines turns into a failure.
QString toolOutput(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(10000);
    return QString::fromLatin1(process.readAllStandardOutput());
}

// The first rows of a copy of the ls binary, drawn, against xxd's dump of the same bytes.
TEST_F(HexDocumentViewTest, TheFirstRowsOfABinaryMatchXxd) {
    ASSERT_TRUE(folder_.isValid());
    const QString copy = folder_.filePath(QStringLiteral("ls"));
    // The copy gives the test a stable file of its own. If ls is not on the search path,
    // findExecutable returns an empty string and the copy fails here.
    ASSERT_TRUE(QFile::copy(QStandardPaths::findExecutable(QStringLiteral("ls")), copy));
    document_ = std::make_unique<ByteDocument>(std::make_shared<FileByteSource>(copy), 16);
    show(true);
    // Each poll calls frame() and so paints again; waiting on rows drawn earlier would never see
    // the loaded bytes.
    QB_WAIT_TRUE(!frame().join(QString()).contains(QChar(0x00B7)), 30000);
    const QStringList rows = frame();
    // Uppercase digits and one-byte groups match the view's format. 64 bytes at 16 a line give the
    // four lines asserted below.
    const QStringList dump =
        toolOutput(QStringLiteral("xxd"), {QStringLiteral("-u"), QStringLiteral("-g1"), QStringLiteral("-l"),
                                           QStringLiteral("64"), copy})
            .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(dump.size(), 4);
    ASSERT_GE(rows.size(), 4);
    for (int r = 0; r < 4; ++r) {
        SCOPED_TRACE(rows[r].toStdString() + " / " + dump[r].toStdString());
        // ours: offset, two blanks, 16 bytes in 49 characters, one blank, 16 characters
        const QString hex = rows[r].mid(10, 49);
        // The 49 characters are sixteen cells of two digits and a blank, 48, plus the extra blank
        // after byte 7. The characters therefore start at 10 + 49 + 1 = 60.
        const QString characters = rows[r].mid(10 + 49 + 1);
        // xxd: "offset: " then 16 bytes in 47 characters, two blanks, 16 characters
        const QString theirHex = dump[r].mid(10, 47);
        // xxd has no wider gap in the middle and the last blank is not counted: 16 * 3 - 1 = 47,
        // so its characters start at 59.
        const QString theirCharacters = dump[r].mid(10 + 47 + 2);
        EXPECT_EQ(rows[r].left(8), dump[r].left(8));
        // simplified() folds each run of blanks into one and trims the ends, so the view's double
        // gap does not count as a difference.
        EXPECT_EQ(hex.simplified(), theirHex.simplified());
        EXPECT_EQ(characters, theirCharacters);
    }
}

TEST_F(HexDocumentViewTest, HitTestsLandOnTheNearerBoundary) {
    open(QByteArray(64, 'x'));
    const double w = view_.style().charWidth();
    // Row 0 of the window is the header, so one and a half row heights is the middle of the first
    // row of bytes.
    const double y = view_.style().rowHeight() * 1.5;
    // the blank after byte 3 is before byte 4
    const auto blank = view_.hitTest(QPointF(view_.hexX(3) + 2.5 * w, y));
    // A hit holds the offset, whether it fell in the character pane, and whether it fell on the
    // low digit. Digits fill cells 0 and 1 of a byte, so 2.5 widths is the middle of the blank.
    EXPECT_EQ(blank, (HexDocumentView::Hit{4, false, false}));
    // the second digit of byte 5 is byte 5 with its low half
    const auto second = view_.hitTest(QPointF(view_.hexX(5) + 1.5 * w, y));
    EXPECT_EQ(second, (HexDocumentView::Hit{5, false, true}));
    const auto first = view_.hitTest(QPointF(view_.hexX(5) + 0.5 * w, y));
    EXPECT_EQ(first, (HexDocumentView::Hit{5, false, false}));
    // the right half of a character is the boundary after it
    const auto right = view_.hitTest(QPointF(view_.textX(6) + 0.75 * w, y));
    EXPECT_EQ(right, (HexDocumentView::Hit{7, true, false}));
    const auto left = view_.hitTest(QPointF(view_.textX(6) + 0.25 * w, y));
    EXPECT_EQ(left, (HexDocumentView::Hit{6, true, false}));
    // past byte 7 the double gap; the header counts as the first row; the second row
    const auto eighth = view_.hitTest(QPointF(view_.hexX(8) + 0.5 * w, 2));
    EXPECT_EQ(eighth, (HexDocumentView::Hit{8, false, false}));
    const auto secondRow = view_.hitTest(QPointF(view_.hexX(1) + 0.5 * w, view_.style().rowHeight() * 2.5));
    // Two and a half row heights lie in the second row of bytes, so column 1 is 16 + 1 = 17.
    EXPECT_EQ(secondRow, (HexDocumentView::Hit{17, false, false}));
}

TEST_F(HexDocumentViewTest, AnEmptyDocumentDrawsTheHeaderAndOneRowWithTheCaret) {
    open({});
    EXPECT_EQ(frame(), QStringList{QStringLiteral("00000000")});
    view_.setFocus();
    QApplication::setActiveWindow(&view_);
    // Focus arrives through the event loop after the window is activated, so the image is taken
    // only once the view has it.
    QB_WAIT_TRUE(view_.hasFocus(), 30000);
    const QImage image = view_.grab().toImage();
    const QColor background = view_.style().background();
    const double h = view_.style().rowHeight();
    // The caret line at the start of the hex column (insert line: at the end).
    int ink = 0;
    for (int y = int(h + 2); y < int(2 * h - 2); ++y) {
        bool inked = false;
        // Three pixel columns are examined because hexX() is fractional and the line may round to
        // either side.
        for (int x = int(view_.hexX(0)) - 1; x <= int(view_.hexX(0)) + 1; ++x)
            inked = inked || image.pixelColor(x, y) != background;
        ink += inked ? 1 : 0;
    }
    EXPECT_GT(ink, int(h / 2));
    // The header's digits above.
    int header = 0;
    for (int y = 0; y < int(h); ++y)
        for (int x = int(view_.hexX(0)); x < int(view_.hexX(1)); ++x)
            if (image.pixelColor(x, y) != background)
                ++header;
    EXPECT_GT(header, 5);
}

TEST_F(HexDocumentViewTest, ThirtyTwoBytesInThreeRowsDrawTheEndRowWithItsOffsetOnly) {
    open(QByteArray(32, 'A'));
    const int h = int(view_.style().rowHeight());
    // Room for the header and three rows: two full rows of 16 bytes and the end row.
    view_.resize(800, 4 * h);
    EXPECT_EQ(view_.visibleRowCount(), 3);
    // The page is read on a worker; until it arrives the bytes draw as placeholders.
    QB_WAIT_TRUE(!frame().join(QString()).contains(QChar(0x00B7)), 30000);
    const QStringList rows = frame();
    ASSERT_EQ(rows.size(), 3);
    EXPECT_TRUE(rows[0].startsWith(QStringLiteral("00000000  41 41")));
    EXPECT_TRUE(rows[1].startsWith(QStringLiteral("00000010  41")));
    EXPECT_EQ(rows[2], QStringLiteral("00000020"));
    // Offset 32 is the end position, on row 32 / 16 = 2. That row is already visible, so placing
    // the caret there must not scroll.
    model_->place(32, false);
    EXPECT_EQ(model_->topRow(), 0);
}

TEST_F(HexDocumentViewTest, ShiftClickExtendsAndNeverSetsTheLowNibble) {
    open(QByteArray(64, 'x'));
    const double w = view_.style().charWidth();
    const int y = int(view_.style().rowHeight() * 1.5);
    // One and a half widths into byte 5 is the middle of its second digit, the spot where a plain
    // click asks for the low half.
    const QPoint secondDigit(int(view_.hexX(5) + 1.5 * w), y);
    QTest::mouseClick(&view_, Qt::LeftButton, Qt::NoModifier, secondDigit);
    EXPECT_EQ(model_->caret(), 5);
    EXPECT_TRUE(model_->lowNibblePending());
    // This plain click moves the anchor to byte 1, so the Shift click that follows has a range to
    // extend.
    QTest::mouseClick(&view_, Qt::LeftButton, Qt::NoModifier, QPoint(int(view_.hexX(1) + 0.5 * w), y));
    QTest::mouseClick(&view_, Qt::LeftButton, Qt::ShiftModifier, secondDigit);
    EXPECT_EQ(model_->caret(), 5);
    EXPECT_EQ(model_->anchor(), 1);
    EXPECT_FALSE(model_->lowNibblePending());
    // a click in the characters makes that pane active
    QTest::mouseClick(&view_, Qt::LeftButton, Qt::NoModifier, QPoint(int(view_.textX(3) + 0.2 * w), y));
    EXPECT_TRUE(model_->textPaneActive());
    EXPECT_EQ(model_->caret(), 3);
}

TEST_F(HexDocumentViewTest, CommandKeys) {
    // The length is given explicitly because the literal contains a zero byte. 5 + 60 = 65 bytes
    // make four full rows and one byte on a fifth.
    open(QByteArray("\x4A\x6F\x00\x01\x02", 5) + QByteArray(60, 'z'));
    press(Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(model_->selectionStart(), 0);
    EXPECT_EQ(model_->selectionEnd(), 65);
    press(Qt::Key_Home, Qt::ControlModifier);
    EXPECT_EQ(model_->caret(), 0);
    EXPECT_FALSE(model_->hasSelection());
    // Three steps select offsets 0 to 2, the bytes copied below; cutting them leaves 65 - 3 = 62.
    press(Qt::Key_Right, Qt::ShiftModifier);
    press(Qt::Key_Right, Qt::ShiftModifier);
    press(Qt::Key_Right, Qt::ShiftModifier);
    press(Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(written_, QStringList{QStringLiteral("4A 6F 00")});
    press(Qt::Key_X, Qt::ControlModifier);
    EXPECT_EQ(document_->snapshot()->length(), 62);
    press(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(document_->snapshot()->length(), 65);
    press(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(document_->snapshot()->length(), 62);
    // Puts the three bytes back, so the paste below starts from 65 bytes and ends at 67, with the
    // second pasted byte at offset 66.
    press(Qt::Key_Z, Qt::ControlModifier);
    clipboard_ = QStringLiteral("FF EE");
    press(Qt::Key_End, Qt::ControlModifier);
    EXPECT_EQ(model_->caret(), 65);
    press(Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(document_->snapshot()->length(), 67);
    EXPECT_EQ(model_->byteAt(66), 0xEE);
    press(Qt::Key_Up, Qt::ControlModifier);
    EXPECT_EQ(model_->caret(), 0);
    press(Qt::Key_Down, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(model_->caret(), 67);
    EXPECT_EQ(model_->anchor(), 0);
    // Offset 67 is on the row that starts at 64. That row is only partly filled, so End stops at
    // the document's end, 67, and not at a full row's width.
    press(Qt::Key_Home);
    EXPECT_EQ(model_->caret(), 64);
    press(Qt::Key_End);
    EXPECT_EQ(model_->caret(), 67);
    // a letter with Command is not text
    press(Qt::Key_B, Qt::ControlModifier);
    // B is also a hex digit, which makes it a telling key here: taken as typing, it would be valid
    // input.
    EXPECT_EQ(document_->snapshot()->length(), 67);
}

TEST_F(HexDocumentViewTest, TabSwitchesPanesAndTypingFollowsThePane) {
    open(QByteArray(4, '\0'));
    // 4 sets the high half, g is no hex digit and is skipped without losing the half-typed byte,
    // and 1 sets the low half: 0x41. The caret then stands on byte 1, where typing goes on after
    // the pane is switched.
    QTest::keyClicks(&view_, QStringLiteral("4g1"));
    EXPECT_EQ(model_->byteAt(0), 0x41);
    press(Qt::Key_Tab);
    EXPECT_TRUE(model_->textPaneActive());
    QTest::keyClicks(&view_, QStringLiteral("Jo"));
    EXPECT_EQ(model_->byteAt(1), 'J');
    EXPECT_EQ(model_->byteAt(2), 'o');
    press(Qt::Key_Insert);
    EXPECT_FALSE(model_->overwrite());
}

TEST_F(HexDocumentViewTest, CutWithAFailingClipboardKeepsTheBytes) {
    open(QByteArray("\x01\x02\x03"));
    writerWorks_ = false;
    press(Qt::Key_A, Qt::ControlModifier);
    press(Qt::Key_X, Qt::ControlModifier);
    // The writer was called once and refused. The bytes may be removed only after it reports
    // success.
    EXPECT_EQ(written_.size(), 1);
    EXPECT_EQ(document_->toArray(), QByteArray("\x01\x02\x03"));
    writerWorks_ = true;
    // Nothing is selected again, so this also shows that the failed cut kept the selection.
    press(Qt::Key_X, Qt::ControlModifier);
    EXPECT_EQ(document_->toArray(), QByteArray());
}

TEST_F(HexDocumentViewTest, SelectionAndEditedBytesAreDrawnInTheirColours) {
    open(QByteArray(64, '\x11'));
    view_.setFocus();
    QApplication::setActiveWindow(&view_);
    QB_WAIT_TRUE(view_.hasFocus(), 30000);
    model_->place(2, false);
    QTest::keyClicks(&view_, QStringLiteral("AB"));
    // Offsets 20 to 23 are row 1, columns 4 to 7.
    model_->select(20, 4);
    const QImage image = view_.grab().toImage();
    const double h = view_.style().rowHeight();
    const double w = view_.style().charWidth();
    // Counts pixels in one row within 40 of the wanted colour on each channel, since smoothed
    // glyph edges blend with the background. The outermost pixel lines are left out to keep
    // neighbouring rows from counting.
    const auto countColour = [&](double x0, double y0, double width, const QColor& wanted) {
        int count = 0;
        for (int y = int(y0) + 1; y < int(y0 + h) - 1; ++y)
            for (int x = int(x0); x < int(x0 + width); ++x) {
                const QColor c = image.pixelColor(x, y);
                if (std::abs(c.red() - wanted.red()) < 40 && std::abs(c.green() - wanted.green()) < 40 &&
                    std::abs(c.blue() - wanted.blue()) < 40)
                    ++count;
            }
        return count;
    };
    // The header takes the first row height, so y = h is the top of byte row 0. Byte 2 was typed
    // over and byte 3 was not.
    EXPECT_GT(countColour(view_.hexX(2), h, 2 * w, view_.style().edited()), 3);
    EXPECT_EQ(countColour(view_.hexX(3), h, 2 * w, view_.style().edited()), 0);
    // the selection spans the blank between selected bytes, row 1 columns 4 and 5
    const QColor blank = image.pixelColor(int(view_.hexX(4) + 2.5 * w), int(2 * h + h / 2));
    EXPECT_NE(blank, view_.style().background());
    // Column 7 is the last one selected, so the blank after it must stay plain.
    const QColor after = image.pixelColor(int(view_.hexX(7) + 2.5 * w), int(2 * h + h / 2));
    EXPECT_EQ(after, view_.style().background());
}

TEST_F(HexDocumentViewTest, TheVerticalStateIsInRowsAndTheHostDrivesTheTopRow) {
    document_ =
        std::make_unique<ByteDocument>(std::make_shared<MemoryByteSource>(QByteArray(16 * 1000, 'x')), 8);
    model_ = std::make_unique<HexEditorModel>(document_.get(), true, nullptr);
    // On the heap because the host takes ownership and deletes the view with itself.
    auto* view = new HexDocumentView;
    DocumentScrollHost host(view);
    view->setModel(model_.get());
    host.resize(800, 300);
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    const ScrollState vertical = view->vertical();
    EXPECT_EQ(vertical.maximum, double(model_->maxTopRow()));
    EXPECT_EQ(vertical.viewport, double(model_->visibleRows()));
    EXPECT_EQ(vertical.smallChange, 1);
    host.verticalBar()->setValue(500);
    EXPECT_EQ(model_->topRow(), 500);
    host.verticalBar()->triggerAction(QAbstractSlider::SliderPageStepAdd);
    // A page step keeps one row of the old page in sight: with 17 visible rows the top goes from
    // 500 to 516. It moves by at least one row even in a tiny window.
    EXPECT_EQ(model_->topRow(), 500 + std::max(1, model_->visibleRows() - 1));
    model_->place(0, false);
    // Here control runs the other way: moving the caret scrolls the model, and the bar must
    // follow.
    EXPECT_EQ(host.verticalBar()->value(), 0);
    // An angle of -120 is one wheel notch downwards, which the view turns into three rows.
    QWheelEvent wheel(QPointF(10, 10), view->mapToGlobal(QPointF(10, 10)), QPoint(), QPoint(0, -120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(view, &wheel);
    EXPECT_EQ(model_->topRow(), 3);
    // TearDown detaches view_ only, so this view has to be released from the model here.
    view->setModel(nullptr);
}

TEST_F(HexDocumentViewTest, AHostDestroyedWithItsViewLeavesTheModelUnhooked) {
    document_ = std::make_unique<ByteDocument>(std::make_shared<MemoryByteSource>(QByteArray(4096, 'x')), 8);
    model_ = std::make_unique<HexEditorModel>(document_.get(), false, nullptr);
    auto* view = new HexDocumentView;
    auto* host = new DocumentScrollHost(view);
    view->setModel(model_.get());
    host->resize(600, 300);
    host->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(host));
    // Offset 2000 is on row 125 of 256, well below the first screen, so the bar has to move.
    model_->place(2000, false);
    EXPECT_GT(host->verticalBar()->value(), 0);
    // The bars are deleted before the view: a view going away must not call back into
    // its half-destroyed host.
    QSignalSpy scrolls(view, SIGNAL(scrollStateChanged()));
    // The model is deliberately still attached, so the view has to unhook itself while it is being
    // destroyed.
    delete host;
    // The spy is an object of its own, so its count can still be read after the view is gone.
    EXPECT_EQ(scrolls.count(), 0);
    QSignalSpy changes(model_.get(), &HexEditorModel::changed);
    model_->place(10, false);
    model_->typeHexDigit(QLatin1Char('A'));
    EXPECT_GE(changes.count(), 2);
    // The byte was x, 0x78. Typing A replaces the high half only, giving 0xA8, so the model still
    // edits properly without a view.
    EXPECT_EQ(model_->byteAt(10), 0xA8);
}

} // namespace
