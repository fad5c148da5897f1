/*
 * Checks the text model that shows and edits a paged byte document through a codec. Caret,
 * selection and row positions are byte offsets in the document, while cells and columns are
 * counted in characters on the screen. Rows are built from the pages that are cached, so a test
 * that reads them prefetches first. Edits made through the model or straight on the document must
 * both keep the top row, caret and undo steps right. Most tests use bytes in memory, and the two
 * that need late or missing data use a temporary file.
 */
#include "app/viewmodels/TextDocumentModel.h"

#include "core/Exception.h"
#include "core/documents/ByteDocument.h"
#include "core/documents/FileByteSource.h"
#include "core/documents/LineIndex.h"
#include "core/documents/MemoryByteSource.h"
#include "core/documents/TextCodec.h"
#include "core/loc/Loc.h"
#include "core/preview/PreviewSizeFormat.h"

#include "app/ShellTestApplication.h"
#include "support/LanguageScope.h"
#include "support/QtWait.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace qb;

namespace {

struct Fixture {
    // Members are initialised in the order they are declared below, not in the order of this list.
    // The model takes the address of the document and the codec, so it has to stay the last
    // member.
    explicit Fixture(QByteArray bytes, const QString& encoding = QStringLiteral("utf-8"),
                     bool readOnly = false, bool indexed = false)
        : codec(TextCodec::forName(encoding)),
          document(std::make_shared<MemoryByteSource>(std::move(bytes)), 64),
          model(
              &document, codec, [this] { return lines; }, readOnly) {
        // The model fetches the index through its callback, so an index built after the model's
        // construction is still found. Without one the callback returns null and the rows carry no
        // line numbers.
        if (indexed) {
            lines = std::make_shared<LineIndex>(codec);
            lines->build(document.source(), {}, CancellationToken());
        }
    }
    QByteArray content() const { return document.toArray(); }
    // The rows from the top, once the pages around it are cached.
    const QList<VisibleTextRow>& rows() {
        // Waiting here matters: getVisibleRows() returns the rows it can build from cached pages
        // and does not block for the rest.
        model.prefetchAsync().waitForFinished();
        return model.getVisibleRows();
    }
    QStringList texts() {
        QStringList result;
        for (const VisibleTextRow& row : rows())
            result.append(row.text);
        return result;
    }
    // Types one UTF-16 unit per call, as single key presses would arrive, so that undo grouping
    // can be tested. A character outside the basic plane would be split in two here.
    void typeEach(const QString& text) {
        for (const QChar c : text)
            model.type(QString(c));
    }

    std::shared_ptr<const TextCodec> codec;
    std::shared_ptr<LineIndex> lines;
    ByteDocument document;
    TextDocumentModel model;
};

// The message is the second argument of errorRaised. The result is a null string if no error was
// raised.
QString lastError(QSignalSpy& spy) {
    return spy.isEmpty() ? QString() : spy.last().at(1).toString();
}

TEST(TextDocumentModelTest, MissingArgumentsAreNamed) {
    ByteDocument document(std::make_shared<MemoryByteSource>(QByteArray("x")), 8);
    const auto codec = TextCodec::forName(QStringLiteral("utf-8"));
    const auto lines = [] { return std::shared_ptr<LineIndex>(); };
    try {
        TextDocumentModel model(nullptr, codec, lines, false);
        FAIL();
    } catch (const ArgumentNullException& error) {
        EXPECT_EQ(error.paramName(), QStringLiteral("document"));
    }
    try {
        TextDocumentModel model(&document, nullptr, lines, false);
        FAIL();
    } catch (const ArgumentNullException& error) {
        EXPECT_EQ(error.paramName(), QStringLiteral("codec"));
    }
    try {
        // The braces make an empty function object, which the constructor refuses like a null
        // pointer. A callback that returns a null index is fine, as the valid model below shows.
        TextDocumentModel model(&document, codec, {}, false);
        FAIL();
    } catch (const ArgumentNullException& error) {
        EXPECT_EQ(error.paramName(), QStringLiteral("lines"));
    }
    TextDocumentModel model(&document, codec, lines, false);
    // QString() is a null string, which counts as a missing argument and raises an error instead
    // of being typed as empty text.
    EXPECT_THROW(model.type(QString()), ArgumentNullException);
    EXPECT_THROW(model.paste(QString()), ArgumentNullException);
}

TEST(TextDocumentModelTest, EmptyAndMarkOnlyDocumentsShowOneEmptyRowThatStartsALine) {
    const struct {
        QByteArray bytes;
        const char* encoding;
    } cases[] = {{{}, "utf-8"}, {"\xEF\xBB\xBF", "utf-8-sig"}, {"\xFF\xFE", "utf-16-le-sig"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.encoding);
        Fixture f(c.bytes, QString::fromLatin1(c.encoding), false, true);
        const auto& rows = f.rows();
        ASSERT_EQ(rows.size(), 1);
        EXPECT_TRUE(rows[0].text.isEmpty());
        EXPECT_TRUE(rows[0].row.startsLine());
        EXPECT_EQ(rows[0].lineNumber, std::optional<qint64>(1));
        // The caret starts behind the byte order mark, at 0, 3 and 2 for the three cases. The
        // moves left and up further down must not take it into the mark.
        EXPECT_EQ(f.model.caret(), c.bytes.size());
        EXPECT_EQ(f.model.textStart(), f.model.length());
        EXPECT_EQ(f.model.caretCell(), (CaretCellPosition{0, 0}));
        EXPECT_EQ(f.model.caretColumn(), 1);
        f.model.moveLeft(false, false);
        f.model.moveUp(false);
        EXPECT_EQ(f.model.caret(), c.bytes.size());
    }
}

TEST(TextDocumentModelTest, AFinalLineBreakGivesALastEmptyRowThatMoveToEndReaches) {
    // The text is 8 bytes long and its rows start at 0, 4 and 8. The last row is empty but has
    // line number 3, so the caret can stand after the final line break.
    Fixture f("one\ntwo\n", QStringLiteral("utf-8"), false, true);
    const auto& rows = f.rows();
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[2].text, QString());
    EXPECT_EQ(rows[2].lineNumber, std::optional<qint64>(3));
    EXPECT_EQ(rows[2].row.end, TextRowEnd::EndOfDocument);
    f.model.moveToEnd(false);
    EXPECT_EQ(f.model.caret(), 8);
    f.rows();
    EXPECT_EQ(f.model.caretCell(), (CaretCellPosition{2, 0}));
}

TEST(TextDocumentModelTest, ALineOfTwentyThousandBytesMakesTwoRowsWithOneLineNumber) {
    QByteArray bytes = "first\n" + QByteArray(20000, 'x') + "\nlast";
    Fixture f(bytes, QStringLiteral("utf-8"), false, true);
    const auto& rows = f.rows();
    ASSERT_EQ(rows.size(), 4);
    EXPECT_EQ(rows[0].lineNumber, std::optional<qint64>(1));
    EXPECT_EQ(rows[1].lineNumber, std::optional<qint64>(2));
    EXPECT_EQ(rows[1].text.size(), TextDocumentModel::RowWidth);
    EXPECT_EQ(rows[2].lineNumber, std::nullopt);
    EXPECT_EQ(rows[2].text.size(), 20000 - TextDocumentModel::RowWidth);
    EXPECT_EQ(rows[3].lineNumber, std::optional<qint64>(3));
    EXPECT_EQ(rows[3].text, QStringLiteral("last"));
    // The column keeps counting from the line start across the cap.
    f.model.moveTo(6 + 18000, false);
    // Columns start at 1 and the long line starts at byte 6, after "first" and its line feed.
    // 18000 characters into the line is therefore column 18001, whichever row the caret is on.
    EXPECT_EQ(f.model.caretColumn(), 18001);
    f.model.moveTo(6 + 5, false);
    EXPECT_EQ(f.model.caretColumn(), 6);
}

TEST(TextDocumentModelTest, AfterAForcedBreakTheColumnCountsFromTheBreak) {
    // Two megabytes without a line feed: a forced break stands at 1 MiB.
    Fixture f(QByteArray(2 << 20, 'a'));
    f.model.moveTo(TextDocumentModel::BlockSize + 10, false);
    // The caret stands 10 characters after the break, which is column 11. Counted from the start
    // of the document it would be BlockSize + 11.
    EXPECT_EQ(f.model.caretColumn(), 11);
}

TEST(TextDocumentModelTest, TabsEndAtTheNextMultipleOfFourAndWideCharactersTakeTwoCells) {
    // cellAfter is the cell just behind the character at index unit. A tab at cell 3 ends at 4,
    // and a tab at cell 4 fills four cells and ends at 8. A control character takes one cell.
    const struct {
        QString text;
        int unit;
        int cellAfter;
    } cases[] = {
        {QStringLiteral("\tX"), 0, 4},     {QStringLiteral("abc\tX"), 3, 4},
        {QStringLiteral("abcd\tX"), 4, 8}, {QStringLiteral("a\u4E2Db"), 1, 3},
        {QStringLiteral("\u0001x"), 0, 1}, {QString::fromUcs4(U"\U0001F600x"), 0, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        const std::vector<qint32> cells = TextDocumentModel::cellsOf(c.text);
        // A character outside the basic plane takes two UTF-16 units, so the position behind it is
        // two entries further on.
        const int next = c.text[c.unit].isHighSurrogate() ? c.unit + 2 : c.unit + 1;
        EXPECT_EQ(cells[size_t(next)], c.cellAfter);
    }
    // The low half of a pair takes no cell of its own.
    const std::vector<qint32> pair = TextDocumentModel::cellsOf(QString::fromUcs4(U"\U0001F600"));
    // The result has one entry more than the text has units. Both halves of the pair start at cell
    // 0, and the extra last entry gives the total width of 2.
    EXPECT_EQ(pair, (std::vector<qint32>{0, 0, 2}));
}

TEST(TextDocumentModelTest, ALoneCarriageReturnStaysInTheRowAndTheLineBreakIsLineFeed) {
    // No line feed occurs here, so the text is one row and lineBreak() falls back to a plain line
    // feed.
    Fixture f("one\rtwo\rthree");
    EXPECT_EQ(f.model.lineBreak(), QStringLiteral("\n"));
    EXPECT_EQ(f.texts(), QStringList{QStringLiteral("one\rtwo\rthree")});
    Fixture crlf("one\r\ntwo");
    EXPECT_EQ(crlf.model.lineBreak(), QStringLiteral("\r\n"));
    EXPECT_EQ(crlf.texts(), (QStringList{QStringLiteral("one"), QStringLiteral("two")}));
    // The first line break decides for the whole file: a plain line feed comes first here, so the
    // later CRLF does not count.
    Fixture first("\nnext\r\n");
    EXPECT_EQ(first.model.lineBreak(), QStringLiteral("\n"));
    // The size is passed because the bytes contain zeros, at which a plain string would end. The
    // search has to read two-byte characters, since the CR and LF bytes are not next to each
    // other.
    Fixture wide(QByteArray("a\0\r\0\n\0", 6), QStringLiteral("utf-16-le"));
    EXPECT_EQ(wide.model.lineBreak(), QStringLiteral("\r\n"));
}

TEST(TextDocumentModelTest, WrappingAtTwoColumnsKeepsWideCharactersWhole) {
    // A wide character that does not fit moves to the next row whole: after "a" one of the two
    // cells is free, so that cell stays empty. With one column a row still takes one wide
    // character, or wrapping could not go forward.
    const struct {
        QString text;
        int columns;
        QStringList rows;
    } cases[] = {
        {QStringLiteral("abc"), 2, {QStringLiteral("ab"), QStringLiteral("c")}},
        {QStringLiteral("\u4E2Da"), 2, {QStringLiteral("\u4E2D"), QStringLiteral("a")}},
        {QStringLiteral("a\u4E2D"), 2, {QStringLiteral("a"), QStringLiteral("\u4E2D")}},
        {QStringLiteral("\u4E2D\u4E2D"), 1, {QStringLiteral("\u4E2D"), QStringLiteral("\u4E2D")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        Fixture f(c.text.toUtf8(), QStringLiteral("utf-8"), false, true);
        f.model.setWrapColumns(c.columns);
        EXPECT_EQ(f.texts(), c.rows);
        const auto& rows = f.model.visibleRows();
        EXPECT_EQ(rows[0].lineNumber, std::optional<qint64>(1));
        // A wrapped part is not the start of a line, so it has no number even though a line index
        // is present.
        EXPECT_EQ(rows[1].lineNumber, std::nullopt);
        EXPECT_FALSE(rows[1].row.startsLine());
    }
}

TEST(TextDocumentModelTest, AClickPastAWrappedRowEndKeepsTheCaretAtThatEnd) {
    Fixture f("abcd");
    f.model.setWrapColumns(2);
    f.rows();
    // Row 0 holds "ab", so a click at cell 5 is cut back to the end of that row, offset 2. Row 1
    // starts at the same offset.
    const qint64 hit = f.model.offsetAt(0, 5.0);
    EXPECT_EQ(hit, 2);
    // Offset 2 alone does not tell the two places apart. The last argument asks for the end of the
    // earlier row, so the caret is drawn behind "b" and not in front of "c".
    f.model.moveTo(hit, false, true);
    f.rows();
    EXPECT_EQ(f.model.caretCell(), (CaretCellPosition{0, 2}));
    // The same offset reached from the left is drawn at the start of the next row.
    f.model.moveTo(1, false);
    f.model.moveRight(false, false);
    EXPECT_EQ(f.model.caret(), 2);
    f.rows();
    EXPECT_EQ(f.model.caretCell(), (CaretCellPosition{1, 0}));
}

TEST(TextDocumentModelTest, HomeGoesToTheIndentAndThenToTheRowStart) {
    // The second line starts at byte 2 and has four spaces, so its text starts at 6. Home goes to
    // 6 first and then switches between 2 and 6.
    Fixture f("x\n    foo bar");
    f.model.moveToEnd(false);
    f.model.moveToRowStart(false);
    EXPECT_EQ(f.model.caret(), 6);
    f.model.moveToRowStart(false);
    EXPECT_EQ(f.model.caret(), 2);
    f.model.moveToRowStart(false);
    EXPECT_EQ(f.model.caret(), 6);
    // A continuation row of a wrapped line goes to its own start.
    f.model.setWrapColumns(8);
    // At eight columns the first row of the line is "    foo ", from byte 2 to 10, and "bar"
    // starts the next row at 10.
    f.model.moveToEnd(false);
    f.model.moveToRowStart(false);
    EXPECT_EQ(f.model.caret(), 10);
}

TEST(TextDocumentModelTest, CarriageReturnLineFeedIsOneCharacter) {
    Fixture f("ab\r\ncd");
    // The CR is at byte 2 and the LF at 3. A step from 4 goes to 2 and back without stopping
    // between them, and Backspace and Delete remove both bytes, so no lone half is left behind.
    f.model.moveTo(4, false);
    f.model.moveLeft(false, false);
    EXPECT_EQ(f.model.caret(), 2);
    f.model.moveRight(false, false);
    EXPECT_EQ(f.model.caret(), 4);
    f.model.backspace();
    EXPECT_EQ(f.content(), QByteArray("abcd"));
    EXPECT_EQ(f.model.caret(), 2);
    Fixture g("ab\r\ncd");
    g.model.moveTo(2, false);
    g.model.deleteForward();
    EXPECT_EQ(g.content(), QByteArray("abcd"));
}

TEST(TextDocumentModelTest, TwoTypedWordsUndoInTwoSteps) {
    Fixture f({});
    f.typeEach(QStringLiteral("hello world"));
    EXPECT_EQ(f.content(), QByteArray("hello world"));
    // A typed space ends the step it belongs to, so "hello " and "world" are two steps. Undo and
    // redo also put the caret back, here at offset 6.
    f.model.undo();
    EXPECT_EQ(f.content(), QByteArray("hello "));
    EXPECT_EQ(f.model.caret(), 6);
    f.model.undo();
    EXPECT_EQ(f.content(), QByteArray());
    f.model.redo();
    EXPECT_EQ(f.content(), QByteArray("hello "));
    EXPECT_EQ(f.model.caret(), 6);
    // A caret move in between starts a new step.
    Fixture g({});
    g.typeEach(QStringLiteral("ab"));
    // The two moves bring the caret back to offset 2. The offset is the same as before, yet "cd"
    // must not join the step of "ab".
    g.model.moveLeft(false, false);
    g.model.moveRight(false, false);
    g.typeEach(QStringLiteral("cd"));
    g.model.undo();
    EXPECT_EQ(g.content(), QByteArray("ab"));
}

TEST(TextDocumentModelTest, NewLineKeepsTheIndentationInTheFilesLineBreak) {
    // The new line takes the file's CRLF and a copy of the tab and the two spaces. The caret ends
    // behind the copied indentation, ready for typing.
    Fixture f("x\r\n\t  code");
    f.model.moveToEnd(false);
    EXPECT_TRUE(f.model.newLine());
    EXPECT_EQ(f.content(), QByteArray("x\r\n\t  code\r\n\t  "));
    EXPECT_EQ(f.model.caret(), f.model.length());
}

TEST(TextDocumentModelTest, PastedLineEndsBecomeTheFilesLineBreak) {
    // The pasted text mixes both kinds of line end. They are unified to the break of the target
    // file, so a paste does not leave the file with mixed ends.
    const QString pasted = QStringLiteral("a\nb\r\nc");
    Fixture crlf("x\r\ny");
    crlf.model.moveToEnd(false);
    EXPECT_TRUE(crlf.model.paste(pasted));
    EXPECT_EQ(crlf.content(), QByteArray("x\r\nya\r\nb\r\nc"));
    Fixture lf("x\ny");
    lf.model.moveToEnd(false);
    EXPECT_TRUE(lf.model.paste(pasted));
    EXPECT_EQ(lf.content(), QByteArray("x\nya\nb\nc"));
    // A paste is one undo step of its own.
    lf.model.undo();
    EXPECT_EQ(lf.content(), QByteArray("x\ny"));
}

TEST(TextDocumentModelTest, TextTheEncodingCannotHoldRaisesTheEncodingTextAndChangesNothing) {
    test::LanguageScope english("en");
    Fixture f("abc", QStringLiteral("latin-1"));
    f.model.moveToEnd(false);
    QSignalSpy errors(&f.model, &TextDocumentModel::errorRaised);
    // Latin-1 has no euro sign. The text is refused before the document changes, so the content
    // and the caret at 3 stay as they were.
    EXPECT_FALSE(f.model.type(QStringLiteral("\u20AC")));
    EXPECT_EQ(f.content(), QByteArray("abc"));
    EXPECT_EQ(f.model.caret(), 3);
    EXPECT_EQ(lastError(errors),
              QStringLiteral("Could not encode the text using the file's saved encoding: latin-1"));
    EXPECT_TRUE(f.model.type(QStringLiteral("\u00E9")));
    EXPECT_EQ(f.content(), QByteArray("abc\xE9"));
}

TEST(TextDocumentModelTest, CopyStopsAtSixtyFourMebibytes) {
    test::LanguageScope english("en");
    // The text is plain ASCII, where one byte is one character, so the length of the copied text
    // can be compared with the limit directly. A selection of exactly the limit is still allowed,
    // and one byte more is refused.
    Fixture f(QByteArray(TextDocumentModel::CopyLimit + 1, 'a'));
    QSignalSpy errors(&f.model, &TextDocumentModel::errorRaised);
    f.model.select(0, TextDocumentModel::CopyLimit);
    const std::optional<QString> copied = f.model.copyText();
    ASSERT_TRUE(copied.has_value());
    EXPECT_EQ(copied->size(), TextDocumentModel::CopyLimit);
    EXPECT_TRUE(errors.isEmpty());
    f.model.select(0, TextDocumentModel::CopyLimit + 1);
    EXPECT_FALSE(f.model.copyText().has_value());
    EXPECT_EQ(lastError(errors), QStringLiteral("The selection is too large to copy (limit: %1).")
                                     .arg(PreviewSizeFormat::format(TextDocumentModel::CopyLimit)));
    // A cut over the limit deletes nothing.
    EXPECT_FALSE(f.model.cutText([](const QString&) { return true; }).has_value());
    EXPECT_EQ(f.model.length(), TextDocumentModel::CopyLimit + 1);
}

TEST(TextDocumentModelTest, CutDeletesOnlyOnceTheClipboardTookTheText) {
    Fixture f("hello world");
    f.model.select(0, 5);
    // The callback reports whether the clipboard took the text. On false the selection stays in
    // the document, since deleting it would lose the text.
    EXPECT_FALSE(f.model.cutText([](const QString&) { return false; }).has_value());
    EXPECT_EQ(f.content(), QByteArray("hello world"));
    QString placed;
    EXPECT_EQ(f.model.cutText([&](const QString& text) {
        placed = text;
        return true;
    }),
              std::optional<QString>(QStringLiteral("hello")));
    EXPECT_EQ(placed, QStringLiteral("hello"));
    EXPECT_EQ(f.content(), QByteArray(" world"));
    // Read-only: copies without deleting, and every edit is refused.
    Fixture r("hello", QStringLiteral("utf-8"), true);
    r.model.selectAll();
    // A cut in a read-only document still returns the text, so a value from cutText() does not
    // prove that something was deleted.
    EXPECT_TRUE(r.model.cutText([](const QString&) { return true; }).has_value());
    EXPECT_FALSE(r.model.type(QStringLiteral("x")));
    EXPECT_FALSE(r.model.paste(QStringLiteral("x")));
    EXPECT_FALSE(r.model.newLine());
    r.model.backspace();
    r.model.deleteForward();
    EXPECT_EQ(r.content(), QByteArray("hello"));
}

TEST(TextDocumentModelTest, AnEditAboveTheTopRowShiftsItByTheSizeDifference) {
    QByteArray bytes;
    for (int i = 0; i < 100; ++i)
        bytes += "line " + QByteArray::number(i) + "\n";
    // The lines differ in length, so the expected offsets are searched in the bytes and not worked
    // out from the row number.
    Fixture f(bytes);
    f.model.setVisibleRowCount(10);
    f.model.scrollRows(50);
    const qint64 top = f.model.topRow().start;
    EXPECT_EQ(top, bytes.indexOf("line 50\n"));
    f.model.moveTo(0, false);
    // Moving the caret to 0 brought the start of the text into view, so the view is scrolled down
    // again before text is typed above it.
    f.model.scrollRows(50);
    f.model.type(QStringLiteral("abc"));
    // The caret stayed far above, so the top row keeps its text.
    f.model.scrollToOffset(top + 3);
    EXPECT_EQ(f.model.topRow().start, top + 3);
    // Five bytes become one, so the top row moves back by 4. The edit goes straight to the
    // document, which shows that the model follows changes it did not make itself.
    f.document.replace(10, 5, "x", EditGroup::None);
    EXPECT_EQ(f.model.topRow().start, top + 3 - 4);
    // An edit that removes the top row's start moves it to the edit offset.
    const qint64 now = f.model.topRow().start;
    // The removed range runs from 2 bytes before the top row's start to 4 bytes behind it. The old
    // start no longer exists, so the top must become the row that contains the edit offset.
    f.document.replace(now - 2, 6, {}, EditGroup::None);
    EXPECT_LE(f.model.topRow().start, now - 2);
    EXPECT_GT(f.model.topRow().nextStart, now - 2);
}

TEST(TextDocumentModelTest, ScrollingStopsWithTheLastRowAtTheBottom) {
    Fixture shortText("a\nb\nc");
    // Three rows fit into the default view, so there is nothing to scroll and the top stays at 0.
    shortText.model.scrollRows(5);
    EXPECT_EQ(shortText.model.topRow().start, 0);
    QByteArray bytes;
    for (int i = 0; i < 100; ++i)
        bytes += QByteArray::number(i) + "\n";
    Fixture f(bytes);
    f.model.setVisibleRowCount(10);
    f.model.scrollRows(1000);
    // 101 rows (the last one empty): the top of the last page is row 91.
    EXPECT_EQ(f.model.topRow().start, bytes.indexOf("91\n"));
    // The scroll range is measured in bytes, not in rows: its maximum is the start offset of the
    // top row of the last page.
    EXPECT_EQ(f.model.scrollMaximum(), f.model.topRow().start);
    f.model.scrollRows(-3);
    EXPECT_EQ(f.model.topRow().start, bytes.indexOf("88\n"));
    f.model.scrollToOffset(bytes.size());
    EXPECT_EQ(f.model.topRow().start, bytes.indexOf("91\n"));
    // An offset inside a row is taken back to the start of that row, here from the "2" of "42" to
    // its "4".
    f.model.scrollToOffset(bytes.indexOf("42\n") + 1);
    EXPECT_EQ(f.model.topRow().start, bytes.indexOf("42\n"));
}

TEST(TextDocumentModelTest, VerticalMovesKeepTheGoalCellAndStopAtTheEnds) {
    Fixture f("abcdef\nab\nabcdef");
    // The rows start at 0, 7 and 10. Up from the first row goes to the start of the text, and down
    // from the last row goes to its end.
    f.model.moveTo(5, false);
    f.model.moveUp(false);
    EXPECT_EQ(f.model.caret(), 0);
    f.model.moveTo(5, false);
    f.model.moveDown(false);
    // The goal is cell 5, but "ab" ends at 7 + 2 = 9. The goal is kept through the short row, so
    // the next move reaches 10 + 5 = 15 and not cell 2.
    EXPECT_EQ(f.model.caret(), 9);
    f.model.moveDown(false);
    EXPECT_EQ(f.model.caret(), 15);
    f.model.moveDown(false);
    EXPECT_EQ(f.model.caret(), f.model.length());
    f.model.moveTo(5, false, false);
    // With true the move extends the selection, so the anchor stays at 5 while the caret goes on.
    f.model.moveDown(true);
    EXPECT_EQ(f.model.anchor(), 5);
    EXPECT_TRUE(f.model.hasSelection());
}

TEST(TextDocumentModelTest, MovingTheCaretDownKeepsItInView) {
    QByteArray bytes;
    for (int i = 0; i < 100; ++i)
        bytes += QByteArray::number(i) + "\n";
    Fixture f(bytes);
    f.model.setVisibleRowCount(10);
    for (int i = 0; i < 12; ++i)
        f.model.moveDown(false);
    // Row 12 is the last whole row: the top is row 3.
    EXPECT_EQ(f.model.topRow().start, bytes.indexOf("3\n"));
    f.model.moveToStart(false);
    EXPECT_EQ(f.model.topRow().start, 0);
    // A page is one row less than the visible count, so with ten rows the caret goes from row 0 to
    // row 9.
    f.model.pageDown(false);
    EXPECT_EQ(f.model.caret(), bytes.indexOf("9\n"));
}

TEST(TextDocumentModelTest, WordStepsAndDoubleAndTripleClicks) {
    // "foo_bar" covers bytes 0 to 7, the spaces 7 to 9, "baz" 9 to 12 and the comma 12 to 13. The
    // underscore belongs to the word.
    Fixture f("foo_bar  baz, qux\nnext");
    // A word step to the right also skips the spaces behind the word, from 0 to 9. From there it
    // stops at the comma, because punctuation is a group of its own.
    f.model.moveRight(false, true);
    EXPECT_EQ(f.model.caret(), 9);
    f.model.moveRight(false, true);
    EXPECT_EQ(f.model.caret(), 12);
    f.model.moveLeft(false, true);
    EXPECT_EQ(f.model.caret(), 9);
    f.model.selectWordAt(2);
    EXPECT_EQ(f.model.selectionStart(), 0);
    EXPECT_EQ(f.model.selectionEnd(), 7);
    // The offset lies on the first of two spaces, so the run of spaces is selected and not the
    // word before it.
    f.model.selectWordAt(7);
    EXPECT_EQ(f.model.selectionStart(), 7);
    EXPECT_EQ(f.model.selectionEnd(), 9);
    f.model.selectWordAt(12);
    EXPECT_EQ(f.model.selectionEnd() - f.model.selectionStart(), 1);
    // The selected row includes its line break: the text ends at 17 and the selection at 18, where
    // "next" starts.
    f.model.selectRowAt(3);
    EXPECT_EQ(f.model.selectionStart(), 0);
    EXPECT_EQ(f.model.selectionEnd(), 18);
}

TEST(TextDocumentModelTest, InvalidBytesInEveryEncodingDecodeAsReplacementCharacters) {
    const struct {
        const char* encoding;
        QByteArray bytes;
    } cases[] = {
        {"utf-8", QByteArray("a\xFF\xC3z")},
        {"utf-8-sig", QByteArray("\xEF\xBB\xBF"
                                 "a\xFFz")},
        {"utf-16", QByteArray("\xFF\xFE"
                              "a\0\x00\xDCz\0",
                              8)},
        {"utf-16-le", QByteArray("a\0\x00\xDCz\0", 6)},
        {"utf-16-le-sig", QByteArray("\xFF\xFE"
                                     "a\0\x00\xDCz\0",
                                     8)},
        {"utf-16-be", QByteArray("\0a\xDC\x00\0z", 6)},
        {"utf-16-be-sig", QByteArray("\xFE\xFF\0a\xDC\x00\0z", 8)},
        {"latin-1", QByteArray("a\x81z")},
        {"cp1250", QByteArray("a\x98z")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.encoding);
        Fixture f(c.bytes, QString::fromLatin1(c.encoding));
        const auto& rows = f.rows();
        ASSERT_EQ(rows.size(), 1);
        const QString& text = rows[0].text;
        EXPECT_TRUE(text.startsWith(QLatin1Char('a'))) << text.toStdString();
        EXPECT_TRUE(text.endsWith(QLatin1Char('z'))) << text.toStdString();
        // Byte offsets count from the row's start and the last one closes the row. Replacement
        // characters must not upset this, as one of them can stand for a different number of bytes
        // than its own encoded form.
        EXPECT_EQ(rows[0].byteOffsets->back(), rows[0].row.contentEnd - rows[0].row.start);
        // Stepping over the whole row stays on character boundaries and ends at the end.
        int steps = 0;
        f.model.moveToStart(false);
        // The limit of 20 ends the loop if a step does not move the caret, so a fault shows as a
        // failed check and not as a hang.
        while (f.model.caret() < f.model.length() && steps < 20) {
            f.model.moveRight(false, false);
            ++steps;
        }
        EXPECT_EQ(f.model.caret(), f.model.length());
        EXPECT_LE(steps, text.size());
    }
}

TEST(TextDocumentModelTest, RowsWaitForTheirPagesAndAppearAfterDataArrives) {
    test::ensureShellTestApplication();
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("text.txt"));
    QByteArray bytes;
    for (int i = 0; i < 100000; ++i)
        bytes += "row " + QByteArray::number(i) + "\n";
    {
        // The inner scope closes the file and so writes out its buffer before the source opens the
        // same path.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    ByteDocument document(std::make_shared<FileByteSource>(path), 64);
    TextDocumentModel model(
        &document, TextCodec::forName(QStringLiteral("utf-8")), [] { return std::shared_ptr<LineIndex>(); },
        true);
    // More rows than the first pages read at the start hold.
    model.setVisibleRowCount(20000);
    QSignalSpy arrived(&model, &TextDocumentModel::dataArrived);
    // This first call returns the rows whose pages are already there. It has to give some of them,
    // but fewer than the 20001 that a full view holds: the 20000 rows asked for and one more.
    const qsizetype first = model.getVisibleRows().size();
    EXPECT_GT(first, 0);
    EXPECT_LT(first, 20001);
    // The rows asked for their pages themselves: that read and this one may overlap, so
    // this one can end while the pages the rows wait for are still on their way.
    QElapsedTimer waited;
    waited.start();
    // Each round waits for one prefetch and builds the rows again. The ten seconds bound the loop,
    // and the size check below then reports a read that did not finish.
    do
        model.prefetchAsync().waitForFinished();
    while (model.getVisibleRows().size() < 20001 && waited.elapsed() < 10000);
    // The arrival is told on this thread, once its event loop runs.
    QB_WAIT_TRUE(!arrived.isEmpty(), 10000);
    const auto& rows = model.getVisibleRows();
    ASSERT_EQ(rows.size(), 20001);
    // The callback returns no line index, so the rows have text but no numbers.
    EXPECT_EQ(rows[0].lineNumber, std::nullopt);
    EXPECT_EQ(rows[15000].text, QStringLiteral("row 15000"));
    document.dispose();
}

TEST(TextDocumentModelTest, AFileShortenedWhileOpenShowsWhatIsLeftWithoutHanging) {
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("text.txt"));
    QByteArray bytes;
    for (int i = 0; i < 20000; ++i)
        bytes += "row " + QByteArray::number(i) + "\n";
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    ByteDocument document(std::make_shared<FileByteSource>(path), 64);
    TextDocumentModel model(
        &document, TextCodec::forName(QStringLiteral("utf-8")), [] { return std::shared_ptr<LineIndex>(); },
        true);
    // The file shrinks behind the open source, while the document was set up with the full length.
    // The end of the document now lies where the file has no bytes left.
    ASSERT_TRUE(QFile::resize(path, 100));
    model.moveToEnd(false);
    model.prefetchAsync().waitForFinished();
    const auto& rows = model.getVisibleRows();
    EXPECT_LE(rows.size(), TextDocumentModel::DefaultVisibleRowCount + 1);
    // A row must not claim more decoded bytes than lie between its start and its content end, even
    // where the read came back short.
    for (const VisibleTextRow& row : rows)
        EXPECT_LE(row.byteOffsets->back(), row.row.contentEnd - row.row.start);
    model.selectAll();
    const std::optional<QString> copied = model.copyText();
    // Copying the whole selection still gives a result. Its length is bounded by the original
    // size, as the missing part may not add text.
    ASSERT_TRUE(copied.has_value());
    EXPECT_LE(copied->size(), bytes.size());
    document.dispose();
}

TEST(TextDocumentModelTest, ChangingTheWrapWidthRebuildsTheRowsOnce) {
    Fixture f(QByteArray(50, 'a') + "\nb");
    f.rows();
    EXPECT_EQ(f.model.maxCellCount(), 50);
    QSignalSpy changed(&f.model, &TextDocumentModel::changed);
    // A negative width means no wrapping, like 0. That is already the state of a new model, so
    // nothing is rebuilt and no signal is sent.
    f.model.setWrapColumns(-3);
    EXPECT_TRUE(changed.isEmpty());
    f.model.setWrapColumns(20);
    EXPECT_EQ(changed.size(), 1);
    // Fifty characters at a width of 20 give rows of 20, 20 and 10, and "b" follows on a row of
    // its own.
    EXPECT_EQ(f.texts(), (QStringList{QString(20, QLatin1Char('a')), QString(20, QLatin1Char('a')),
                                      QString(10, QLatin1Char('a')), QStringLiteral("b")}));
    f.model.setWrapColumns(0);
    EXPECT_EQ(f.texts().size(), 2);
    // Without wrapping the widest row is the full line again, so the cell count returns to 50 and
    // does not stay at the wrapped 20.
    EXPECT_EQ(f.model.maxCellCount(), 50);
}

} // namespace
