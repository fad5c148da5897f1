/*
 * Drives the hex editor model without a view: typing, pasting, selecting, moving the caret,
 * undoing, scrolling and loading pages. The model works on a byte document that it does not own,
 * and tests read the bytes back from that document. A byte takes two hex digits, so several tests
 * look at the state between them, when the low half is still pending. Tests on memory see their
 * bytes at once, while those on files get their pages from pool threads and have to wait for them
 * or outlive them.
 */
#include "app/viewmodels/HexEditorModel.h"

#include "core/documents/ByteDocument.h"
#include "core/documents/FileByteSource.h"
#include "core/documents/MemoryByteSource.h"
#include "core/documents/TextCodec.h"
#include "core/loc/Loc.h"
#include "core/preview/PreviewSizeFormat.h"

#include "app/ShellTestApplication.h"
#include "support/LanguageScope.h"
#include "support/QtWait.h"

#include <QCoreApplication>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>

using namespace qb;

namespace {

// A document in memory with a model on top of it.
struct Fixture {
    explicit Fixture(QByteArray bytes, bool readOnly = false,
                     std::shared_ptr<const TextCodec> codec = nullptr)
        : document(std::make_shared<MemoryByteSource>(std::move(bytes)), 8),
          model(&document, readOnly, std::move(codec)) {}
    QByteArray content() const { return document.toArray(); }
    // The order of these two members matters. The document is built first, so the model can take
    // its address, and is destroyed last, so the model never points at a dead document.
    ByteDocument document;
    HexEditorModel model;
};

// The message is the second argument of errorRaised. Without any signal this gives an empty text,
// as last() must not be called on an empty list.
QString errorText(QSignalSpy& spy) {
    return spy.isEmpty() ? QString() : spy.last().at(1).toString();
}

// Other tests build on these defaults: a single toggleOverwrite() means insert mode, and a single
// switchPane() means the text pane.
TEST(HexEditorModelTest, StartsInOverwriteWithTwentyRowsAndTheHexPane) {
    Fixture f(QByteArray(100, 'x'));
    EXPECT_TRUE(f.model.overwrite());
    EXPECT_EQ(f.model.visibleRows(), 20);
    EXPECT_FALSE(f.model.textPaneActive());
    EXPECT_EQ(f.model.caret(), 0);
    EXPECT_EQ(f.model.topRow(), 0);
}

// At the end of a document there is nothing to overwrite, so a digit has to add a byte in both
// modes. The caret moves on only after the second digit: 4 leaves it at 0 with the low half
// pending, 1 completes 0x41 and puts it at 1.
TEST(HexEditorModelTest, TwoDigitsInAnEmptyDocumentMakeOneByteInBothModes) {
    for (const bool overwrite : {true, false}) {
        SCOPED_TRACE(overwrite ? "overwrite" : "insert");
        Fixture f({});
        if (!overwrite)
            f.model.toggleOverwrite();
        EXPECT_TRUE(f.model.typeHexDigit(QLatin1Char('4')));
        EXPECT_TRUE(f.model.lowNibblePending());
        EXPECT_TRUE(f.model.typeHexDigit(QLatin1Char('1')));
        EXPECT_EQ(f.content(), QByteArray("\x41"));
        EXPECT_EQ(f.model.caret(), 1);
        EXPECT_FALSE(f.model.lowNibblePending());
    }
}

// On 7F the digit A replaces the high half and gives AF, then b replaces the low half and gives
// AB. In the second part a move to the left comes between the digits: it drops the pending half,
// and the byte stays AF.
TEST(HexEditorModelTest, OverwriteSetsTheHighThenTheLowDigitAndLeftReturnsToTheHighDigit) {
    Fixture f(QByteArray("\x7F", 1));
    f.model.typeHexDigit(QLatin1Char('A'));
    EXPECT_EQ(f.content(), QByteArray("\xAF"));
    EXPECT_EQ(f.model.caret(), 0);
    EXPECT_TRUE(f.model.lowNibblePending());
    f.model.typeHexDigit(QLatin1Char('b'));
    EXPECT_EQ(f.content(), QByteArray("\xAB"));
    EXPECT_EQ(f.model.caret(), 1);

    Fixture g(QByteArray("\x7F", 1));
    g.model.typeHexDigit(QLatin1Char('A'));
    g.model.moveLeft(false);
    EXPECT_EQ(g.model.caret(), 0);
    EXPECT_FALSE(g.model.lowNibblePending());
    EXPECT_EQ(g.content(), QByteArray("\xAF"));
}

// Insert mode removes the three selected bytes and puts in one new byte, C0, whose low half is
// zero until the second digit. Overwrite mode never changes the length: only the high half of the
// first selected byte changes, 11 to C1, and the selection is dropped.
TEST(HexEditorModelTest, ADigitOverASelectionReplacesItInInsertModeAndOnlyTheFirstHighHalfInOverwrite) {
    Fixture insert(QByteArray("\x11\x22\x33\x44"));
    insert.model.toggleOverwrite();
    insert.model.select(0, 3);
    insert.model.typeHexDigit(QLatin1Char('C'));
    EXPECT_EQ(insert.content(), QByteArray("\xC0\x44"));
    EXPECT_EQ(insert.model.caret(), 0);
    EXPECT_TRUE(insert.model.lowNibblePending());

    Fixture overwrite(QByteArray("\x11\x22\x33\x44"));
    overwrite.model.select(0, 3);
    overwrite.model.typeHexDigit(QLatin1Char('C'));
    EXPECT_EQ(overwrite.content(), QByteArray("\xC1\x22\x33\x44"));
    EXPECT_FALSE(overwrite.model.hasSelection());
}

TEST(HexEditorModelTest, ARunOfDigitsUndoesInOneStepAndACaretMoveStartsAnother) {
    Fixture f({});
    f.model.toggleOverwrite();
    for (const char digit : {'1', '2', '3', '4'})
        f.model.typeHexDigit(QLatin1Char(digit));
    EXPECT_EQ(f.content(), QByteArray("\x12\x34"));
    EXPECT_TRUE(f.model.undo());
    EXPECT_EQ(f.content(), QByteArray());

    Fixture g({});
    g.model.toggleOverwrite();
    g.model.typeHexDigit(QLatin1Char('1'));
    g.model.typeHexDigit(QLatin1Char('2'));
    // Left and right bring the caret back to where it was, yet the move still ends the run, so 12
    // and 34 become two undo steps.
    g.model.moveLeft(false);
    g.model.moveRight(false);
    g.model.typeHexDigit(QLatin1Char('3'));
    g.model.typeHexDigit(QLatin1Char('4'));
    EXPECT_EQ(g.content(), QByteArray("\x12\x34"));
    EXPECT_TRUE(g.model.undo());
    EXPECT_EQ(g.content(), QByteArray("\x12"));
    EXPECT_TRUE(g.model.undo());
    EXPECT_EQ(g.content(), QByteArray());
    EXPECT_TRUE(g.model.redo());
    EXPECT_EQ(g.content(), QByteArray("\x12"));
    // Redo also puts the caret back behind the restored byte.
    EXPECT_EQ(g.model.caret(), 1);
}

// Makes three steps: the typed 12, the pasted 34 and the typed 56. The paste joins neither the
// digits before it nor those after it, so each undo takes away exactly one byte.
TEST(HexEditorModelTest, APasteIsAnUndoStepOfItsOwn) {
    Fixture f({});
    f.model.toggleOverwrite();
    f.model.typeHexDigit(QLatin1Char('1'));
    f.model.typeHexDigit(QLatin1Char('2'));
    EXPECT_TRUE(f.model.paste(QStringLiteral("34")));
    f.model.typeHexDigit(QLatin1Char('5'));
    f.model.typeHexDigit(QLatin1Char('6'));
    EXPECT_EQ(f.content(), QByteArray("\x12\x34\x56"));
    f.model.undo();
    EXPECT_EQ(f.content(), QByteArray("\x12\x34"));
    f.model.undo();
    EXPECT_EQ(f.content(), QByteArray("\x12"));
}

// The digit 9 turns 01 into 91 and leaves the low half pending. The first backspace only ends that
// state. The second one deletes the byte before the caret, 7F.
TEST(HexEditorModelTest, BackspaceAfterOneDigitKeepsTheByte) {
    Fixture f(QByteArray("\x7F\x01"));
    f.model.place(1, false);
    f.model.typeHexDigit(QLatin1Char('9'));
    EXPECT_TRUE(f.model.backspace());
    EXPECT_EQ(f.content(), QByteArray("\x7F\x91"));
    EXPECT_FALSE(f.model.lowNibblePending());
    EXPECT_EQ(f.model.caret(), 1);
    EXPECT_TRUE(f.model.backspace());
    EXPECT_EQ(f.content(), QByteArray("\x91"));
    EXPECT_EQ(f.model.caret(), 0);
}

// Rows are 16 bytes wide, so the caret moves by 16 for each row. From 21, two rows up would be
// before the start, so it stops in the first row at column 5. From 40, two rows down would be 72,
// so it stops at 60, the position after the last byte.
TEST(HexEditorModelTest, VerticalMovesKeepTheColumnAndStopAtTheEnds) {
    struct Case {
        qint64 from;
        bool up;
        qint64 rows;
        qint64 expected;
    };
    const Case cases[] = {
        {21, true, 2, 5},   {5, true, 1, 5},    {21, true, 1, 5},
        {40, false, 1, 56}, {40, false, 2, 60}, {59, false, 1, 60},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << (c.up ? " up " : " down ") << c.rows);
        Fixture f(QByteArray(60, 'x'));
        f.model.place(c.from, false);
        if (c.up)
            f.model.moveUp(false, c.rows);
        else
            f.model.moveDown(false, c.rows);
        EXPECT_EQ(f.model.caret(), c.expected);
    }
}

// 32 bytes fill rows 0 and 1, but the end position 32 lies in row 2, and the caret must be visible
// there too. With one visible row the top row can therefore reach 2.
TEST(HexEditorModelTest, MaxTopRowCountsTheRowOfTheEndPosition) {
    Fixture f(QByteArray(32, 'x'));
    f.model.setVisibleRows(1);
    EXPECT_EQ(f.model.maxTopRow(), 2);
    f.model.setVisibleRows(20);
    EXPECT_EQ(f.model.maxTopRow(), 0);
    // The number of visible rows never falls below one, so zero becomes 1.
    f.model.setVisibleRows(0);
    EXPECT_EQ(f.model.visibleRows(), 1);
}

TEST(HexEditorModelTest, PastingHexWritesBytesAndAnOddDigitCountIsRefused) {
    test::LanguageScope english("en");
    Fixture f({});
    QSignalSpy errors(&f.model, &HexEditorModel::errorRaised);
    EXPECT_TRUE(f.model.paste(QStringLiteral("4A 6F 00")));
    // The length is given because the data ends in a zero byte, which a plain C string would lose.
    EXPECT_EQ(f.content(), QByteArray("\x4A\x6F\x00", 3));
    EXPECT_EQ(f.model.caret(), 3);
    // Three digits do not make whole bytes. The paste is refused as a whole, so not even 4A is
    // written.
    EXPECT_FALSE(f.model.paste(QStringLiteral("4A6")));
    EXPECT_EQ(f.content(), QByteArray("\x4A\x6F\x00", 3));
    ASSERT_EQ(errors.count(), 1);
    EXPECT_EQ(errorText(errors), Loc::tr(QStringLiteral("error.edit_paste_not_hex")));
    EXPECT_TRUE(errorText(errors).contains(QStringLiteral("hex")));
}

// The model is in overwrite mode, so the pasted "ab" replaces two of the four dots. Latin-1 has no
// euro sign: typing it must leave the bytes alone and name the codec in the error, not write a
// substitute.
TEST(HexEditorModelTest, TextPaneTypesAndPastesThroughTheCodec) {
    test::LanguageScope english("en");
    Fixture f(QByteArray("...."), false, TextCodec::forName(QStringLiteral("latin-1")));
    QSignalSpy errors(&f.model, &HexEditorModel::errorRaised);
    f.model.switchPane();
    EXPECT_TRUE(f.model.paste(QStringLiteral("ab")));
    EXPECT_EQ(f.content(), QByteArray("ab.."));
    EXPECT_FALSE(f.model.typeText(QStringLiteral("€")));
    EXPECT_EQ(f.content(), QByteArray("ab.."));
    ASSERT_EQ(errors.count(), 1);
    EXPECT_TRUE(errorText(errors).contains(QStringLiteral("latin-1")));
}

// J and é are below U+0100 and take one byte each, 4A and E9, while the euro sign becomes the
// UTF-8 bytes E2 82 AC. Copying turns each byte into one character, so the euro sign comes back as
// three characters and does not survive the round trip.
TEST(HexEditorModelTest, WithoutACodecTextIsLatin1BelowU0100AndUtf8Above) {
    Fixture f({});
    f.model.switchPane();
    f.model.typeText(QStringLiteral("J\u00e9\u20ac"));
    EXPECT_EQ(f.content(), QByteArray("J\xE9\xE2\x82\xAC"));
    f.model.select(0, 5);
    EXPECT_EQ(f.model.copyText(), QStringLiteral("J\u00e9\u00e2\u0082\u00ac"));
}

TEST(HexEditorModelTest, CopiesAtMostSixteenMebibytes) {
    test::LanguageScope english("en");
    Fixture f(QByteArray(HexEditorModel::CopyLimit + 1, '\x5A'), true);
    QSignalSpy errors(&f.model, &HexEditorModel::errorRaised);
    f.model.select(0, HexEditorModel::CopyLimit);
    const std::optional<QString> text = f.model.copyText();
    ASSERT_TRUE(text.has_value());
    // Each byte gives two digits, with a space between neighbours, so n bytes give 3n - 1
    // characters.
    EXPECT_EQ(text->size(), HexEditorModel::CopyLimit * 3 - 1);
    EXPECT_TRUE(text->startsWith(QStringLiteral("5A 5A")));
    EXPECT_EQ(errors.count(), 0);
    // One byte over the limit gives no text at all, not a shortened one, and raises one error.
    f.model.select(0, HexEditorModel::CopyLimit + 1);
    EXPECT_FALSE(f.model.copyText().has_value());
    ASSERT_EQ(errors.count(), 1);
    EXPECT_EQ(errorText(errors), Loc::tr(QStringLiteral("error.edit_selection_too_large"),
                                         {{QStringLiteral("limit"), PreviewSizeFormat::format(16 << 20)}}));
}

// The callback says whether the clipboard took the text. When it says no, nothing is deleted and
// the selection stays, which is why the second cut works without selecting again.
TEST(HexEditorModelTest, CutDeletesOnlyOnceTheClipboardHoldsTheText) {
    Fixture f(QByteArray("\x01\x02\x03"));
    f.model.select(0, 2);
    EXPECT_FALSE(f.model.cutText([](const QString&) { return false; }).has_value());
    EXPECT_EQ(f.content(), QByteArray("\x01\x02\x03"));
    QString placed;
    EXPECT_EQ(f.model.cutText([&](const QString& text) {
        placed = text;
        return true;
    }),
              QStringLiteral("01 02"));
    EXPECT_EQ(placed, QStringLiteral("01 02"));
    EXPECT_EQ(f.content(), QByteArray("\x03"));
}

// Editing calls report false and change nothing. A cut acts as a copy: it still returns the text,
// but the bytes stay.
TEST(HexEditorModelTest, AReadOnlyModelNavigatesAndCopiesButNeverEdits) {
    Fixture f(QByteArray("\x01\x02\x03"), true);
    EXPECT_FALSE(f.model.typeHexDigit(QLatin1Char('A')));
    EXPECT_FALSE(f.model.paste(QStringLiteral("FF")));
    EXPECT_FALSE(f.model.backspace());
    f.model.selectAll();
    EXPECT_EQ(f.model.cutText([](const QString&) { return true; }), QStringLiteral("01 02 03"));
    EXPECT_EQ(f.content(), QByteArray("\x01\x02\x03"));
    EXPECT_EQ(f.model.caret(), 3);
}

// The width follows the end position, not the last byte, and grows by two digits at a time. One
// byte below 4 GiB the end is FFFFFFFF, which fits in 8 digits. At 4 GiB it is 100000000, nine
// digits, so the width becomes 10. For 2^40 eleven digits are needed and 12 are given.
TEST(HexEditorModelTest, OffsetDigitsWidenAtFourGibibytesOfSparseFiles) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    struct Case {
        qint64 length;
        int digits;
    };
    for (const Case c : {Case{(qint64(4) << 30) - 1, 8}, Case{qint64(4) << 30, 10}}) {
        const QString path = folder.filePath(QString::number(c.length));
        {
            // Growing an empty file leaves a hole: nothing of the 4 GiB is written.
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            ASSERT_TRUE(file.resize(c.length));
        }
        ByteDocument document(std::make_shared<FileByteSource>(path), 8);
        HexEditorModel model(&document, true, nullptr);
        EXPECT_EQ(model.offsetDigits(), c.digits) << c.length;
        document.dispose();
    }
    EXPECT_EQ(HexEditorModel::offsetDigitsFor(qint64(1) << 40), 12);
    EXPECT_EQ(HexEditorModel::offsetDigitsFor(std::numeric_limits<qint64>::max()), 16);
}

// Page arrivals come on pool threads; the model passes them on on its own thread and the
// rows become readable from the cache.
TEST(HexEditorModelTest, RowsMissingFromTheCacheArriveFromPoolThreads) {
    test::ensureShellTestApplication();
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("data"));
    QByteArray bytes(4 << 20, '\0');
    // Cutting i * 7 to eight bits gives a pattern that repeats only every 256 bytes, so rows read
    // from a nearby wrong offset do not match.
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = char(i * 7);
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    ByteDocument document(std::make_shared<FileByteSource>(path), 16);
    HexEditorModel model(&document, true, nullptr);
    std::atomic<int> arrivals{0};
    // A direct connection runs the lambda on the thread that emits the signal, so the counter is
    // atomic and counts without the event loop.
    QObject::connect(
        &model, &HexEditorModel::dataArrived, &model, [&] { ++arrivals; }, Qt::DirectConnection);
    // The file has 262144 rows, and these three lie far apart, so pages already loaded for one do
    // not serve the next.
    for (const qint64 row : {qint64(0), qint64(100000), qint64(200000)}) {
        model.setTopRow(row);
        std::array<char, 16 * 21> buffer{};
        qint64 count = 0;
        // The read takes rows from the cache only and fails while a page is missing, so it is
        // repeated until the pages that were asked for have arrived.
        QB_WAIT_TRUE(model.tryReadRows(row, buffer, &count), 30000);
        EXPECT_EQ(count, qint64(buffer.size()));
        EXPECT_EQ(QByteArray(buffer.data(), buffer.size()), bytes.mid(row * 16, buffer.size()));
    }
    EXPECT_GT(arrivals.load(), 0);
    model.place(bytes.size() - 1, false);
    EXPECT_EQ(model.byteAt(bytes.size() - 1), uchar(bytes.back()));
    // One past the last byte reads as 0 and is not an error.
    EXPECT_EQ(model.byteAt(bytes.size()), 0);
    document.dispose();
}

// A viewer closed while its pages are still loading: the loading threads must never call
// into a model that is being destroyed. Each round closes the model while a load it
// started is under way; a call into a destroyed model crashed within a few hundred rounds.
TEST(HexEditorModelTest, AModelClosedWhileItsPagesLoadIsNotCalledAfterwards) {
    test::ensureShellTestApplication();
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("data"));
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(8 << 20, 'q'));
    }
    // One document serves all rounds, so loads started by a closed model can still be running
    // while the next model is made.
    ByteDocument document(std::make_shared<FileByteSource>(path), 4);
    for (int round = 0; round < 2000; ++round) {
        auto model = std::make_unique<HexEditorModel>(&document, true, nullptr);
        std::array<char, 16 * 21> buffer{};
        qint64 count = 0;
        // The file has 524288 rows, and taking off 21 keeps the whole buffer inside it. The factor
        // moves each round to rows away from the last ones, and the remainder wraps around: round
        // 424 gives 524488, which becomes row 221.
        const qint64 row = qint64(round) * 1237 % ((8 << 20) / 16 - 21);
        model->setTopRow(row);
        (void)model->tryReadRows(row, buffer, &count);
        // Destroyed right after the read, without waiting, so that the load may still be running.
        model.reset();
    }
    // Delivers whatever is still queued on this thread while the document exists, so that a late
    // call to a destroyed model would happen inside this test.
    QCoreApplication::processEvents();
    document.dispose();
}

TEST(HexEditorModelTest, EditsElsewhereClampTheCaretAndTopRow) {
    Fixture f(QByteArray(1000, 'x'));
    f.model.setVisibleRows(5);
    f.model.place(900, false);
    // Offset 900 lies in row 56. With five visible rows, the view scrolls just far enough to make
    // that the bottom row, so the top row is 52.
    EXPECT_EQ(f.model.topRow(), 900 / 16 - 4);
    // The edit goes to the document directly, past the model, which has to notice it by itself.
    // Only 100 bytes remain, so the caret moves from 900 to the new end. The end is now in row 6,
    // so the top row falls back to 2.
    f.document.replace(100, 900, {}, EditGroup::None);
    EXPECT_EQ(f.model.caret(), 100);
    EXPECT_EQ(f.model.topRow(), f.model.maxTopRow());
}

} // namespace
