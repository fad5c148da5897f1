/*
 * Checks the text document without any widget: text kept character for character, line lookup,
 * undo and redo, change reports, versions, snapshots and the mapping of offsets through a change.
 * After edits, the line table is compared with that of a new document built from the resulting
 * text. Lines are numbered from 1, offsets count UTF-16 units from 0, and a line's endOffset
 * leaves out its delimiter.
 */
#include "app/views/editor/TextDocument.h"

#include "core/Exception.h"

#include <QSignalSpy>
#include <QtConcurrent>
#include <gtest/gtest.h>

using namespace qb;

namespace {

// Every kind of character that other editor widgets rewrite or cut at.
QString trickyText() {
    // Makes 7 lines: CR LF, CR and LF end the first three, the closing CR LF, CR and CR LF end
    // three more, and the last is empty. The Unicode separators and the NUL in between end none.
    return QStringLiteral("a\r\nb\rc\nd") + QChar(0x00A0) + QChar(0x2028) + QChar(0x2029) + QChar(0x0085) +
           QChar(0) + QStringLiteral("e\U0001F600f\r\n\r\r\n");
}

QList<TextLine> allLines(const TextDocument& document) {
    QList<TextLine> lines;
    for (int n = 1; n <= document.lineCount(); ++n)
        lines.append(document.lineByNumber(n));
    return lines;
}

// Lines of a document built from scratch: what incremental updates must agree with.
QList<TextLine> freshLines(const QString& text) {
    return allLines(TextDocument(text));
}

TEST(TextDocumentTest, TextComesBackExactlyAndTypingThenUndoingRestoresIt) {
    TextDocument document(trickyText());
    EXPECT_EQ(document.text(), trickyText());
    EXPECT_EQ(document.lineCount(), 7);

    for (const QString& typed : {QStringLiteral("x"), QStringLiteral("\n"), QStringLiteral("\r")}) {
        // Each insertion is marked as mergeable, so breakMerge is what keeps it a step of its own.
        // The "\r" goes in front of the "\n" of the round before, and the two join into one line
        // end.
        document.insert(3, typed, true);
        document.undoStack().breakMerge();
    }
    document.remove(2, 1); // splits the CR LF pair of line 1
    EXPECT_EQ(allLines(document), freshLines(document.text()));
    // The initial text is no undo step, so undoing all the way stops there and not at an empty
    // document.
    while (document.undoStack().canUndo())
        document.undo();
    EXPECT_EQ(document.text(), trickyText());
    EXPECT_EQ(allLines(document), freshLines(trickyText()));
}

TEST(TextDocumentTest, LineEndsAreCrLfAndCrLfOnly) {
    struct Case {
        QString text;
        QList<std::pair<qsizetype, int>> lines; // offset, delimiter length
    };
    // A CR pairs only with an LF directly after it: "\n\r" is two line ends, and "\r\r\n\n" is a
    // CR, a CR LF and an LF, which makes four lines with an empty last one at 4.
    const QList<Case> cases{
        {QString(), {{0, 0}}},
        {QStringLiteral("a\r\nb"), {{0, 2}, {3, 0}}},
        {QStringLiteral("a\n\rb"), {{0, 1}, {2, 1}, {3, 0}}},
        {QStringLiteral("\r\r\n\n"), {{0, 1}, {1, 2}, {3, 1}, {4, 0}}},
        {QStringLiteral("a") + QChar(0x2028) + QChar(0x0085) + QStringLiteral("b"), {{0, 0}}},
    };
    for (const Case& c : cases) {
        TextDocument document(c.text);
        // A wrong count has to end the test here, since the loop indexes c.lines by line number.
        ASSERT_EQ(document.lineCount(), c.lines.size()) << c.text.toStdString();
        for (int n = 1; n <= document.lineCount(); ++n) {
            const TextLine line = document.lineByNumber(n);
            EXPECT_EQ(line.offset, c.lines[n - 1].first);
            EXPECT_EQ(line.delimiterLength, c.lines[n - 1].second);
            EXPECT_EQ(document.lineByOffset(line.offset), line);
            EXPECT_EQ(document.lineByOffset(line.endOffset() + line.delimiterLength - (line.delimiterLength ? 1 : 0)).number, n);
        }
    }
}

TEST(TextDocumentTest, IncrementalLineUpdatesMatchARescan) {
    // Edits at and around CR LF pairs, where a replace can join or split a line end.
    struct Edit {
        const char* text;
        qsizetype offset;
        qsizetype length;
        const char* inserted;
    };
    // The first row joins a CR and a new LF into one line end, the second puts the LF before the
    // CR and gets two. Removing the x of "a\rx\nb" joins a pair that was apart.
    const QList<Edit> edits{
        {"a\rb", 2, 0, "\n"},        {"a\rb", 1, 0, "\n"},       {"a\r\nb", 2, 0, "x"},
        {"a\r\nb", 1, 1, ""},        {"a\rx\nb", 2, 1, ""},      {"one\ntwo\nthree", 2, 8, "\r"},
        {"one\ntwo\nthree", 0, 13, ""}, {"", 0, 0, "x\r\ny\rz\n"}, {"a\r", 2, 0, "\n"},
        {"a\n\n\nb", 1, 3, "\r\n\r"},
    };
    for (const Edit& e : edits) {
        TextDocument document(QString::fromLatin1(e.text));
        document.replace(e.offset, e.length, QString::fromLatin1(e.inserted));
        EXPECT_EQ(allLines(document), freshLines(document.text())) << e.text << " + " << e.inserted;
    }
}

TEST(TextDocumentTest, ReplaceReportsTheChangeAndRefusesOffsetsOutsideTheText) {
    TextDocument document(QStringLiteral("hello world"));
    QSignalSpy spy(&document, &TextDocument::changed);
    document.replace(6, 5, QStringLiteral("there"));
    ASSERT_EQ(spy.count(), 1);
    const auto change = spy.at(0).at(0).value<TextChange>();
    EXPECT_EQ(change, (TextChange{6, QStringLiteral("world"), QStringLiteral("there")}));
    // The text is 11 long. Offset 12 is past its end, and 10 + 2 reaches 12 too; both are refused
    // without changing the text.
    EXPECT_THROW(document.replace(12, 0, QStringLiteral("x")), ArgumentException);
    EXPECT_THROW(document.replace(10, 2, QString()), ArgumentException);
    EXPECT_EQ(document.text(), QStringLiteral("hello there"));
}

TEST(TextDocumentTest, VersionsListTheChangesBetweenThemOnlyWithinOneDocument) {
    TextDocument document(QStringLiteral("abc"));
    TextDocument other(QStringLiteral("abc"));
    const TextVersion start = document.version();
    document.insert(1, QStringLiteral("X"));
    const TextVersion middle = document.version();
    document.remove(0, 1);
    const auto changes = start.changesTo(document.version());
    ASSERT_EQ(changes.size(), 2);
    EXPECT_EQ(changes[0], (TextChange{1, QString(), QStringLiteral("X")}));
    // A change's offset refers to the text at the time it was made: here "a" is taken from "aXbc".
    EXPECT_EQ(changes[1], (TextChange{0, QStringLiteral("a"), QString()}));
    EXPECT_EQ(middle.changesTo(document.version()).size(), 1);
    // Asked from the newer version to the older one, the list is empty.
    EXPECT_TRUE(document.version().changesTo(start).isEmpty());
    EXPECT_TRUE(start.belongsToSameDocumentAs(document.version()));
    EXPECT_FALSE(start.belongsToSameDocumentAs(other.version()));
    EXPECT_LT(start.compareAge(middle), 0);
}

TEST(TextDocumentTest, TypingMergesIntoOneUndoStepUntilTheCaretMovesOrAGroupEnds) {
    TextDocument document;
    for (const QChar c : QStringLiteral("abc"))
        document.insert(document.textLength(), QString(c), true);
    document.undoStack().breakMerge();
    document.insert(3, QStringLiteral("d"), true);
    document.remove(3, 1); // a Backspace does not merge into typed insertions
    // One step for "abc", one for "d" after the break, and one for the removal.
    EXPECT_EQ(document.undoStack().undoCount(), 3);

    document.undoStack().beginGroup();
    document.insert(0, QStringLiteral("<"));
    // The "<" has already shifted the text, so 4 is the end of "<abc".
    document.insert(4, QStringLiteral(">"));
    document.undoStack().endGroup();
    EXPECT_EQ(document.text(), QStringLiteral("<abc>"));
    document.undo();
    EXPECT_EQ(document.text(), QStringLiteral("abc"));
    // These two undo the removal, giving "abcd", and then the insertion of "d".
    document.undo();
    document.undo();
    EXPECT_EQ(document.text(), QStringLiteral("abc"));
    document.undo();
    EXPECT_EQ(document.text(), QString());
    document.redo();
    EXPECT_EQ(document.text(), QStringLiteral("abc"));
}

TEST(TextDocumentTest, SnapshotStaysFrozenWhileTheDocumentChangesOnAnotherThread) {
    TextDocument document(QStringLiteral("one\ntwo"));
    const TextSnapshot snapshot = document.snapshot();
    auto future = QtConcurrent::run([snapshot] { return snapshot.lineByNumber(2); });
    document.replace(0, 3, QStringLiteral("zero\r\nand"));
    EXPECT_EQ(future.result(), (TextLine{2, 4, 3, 0}));
    EXPECT_EQ(snapshot.text(), QStringLiteral("one\ntwo"));
    EXPECT_EQ(snapshot.version().changesTo(document.version()).size(), 1);
}

TEST(TextDocumentTest, ChangeMapsOffsetsAsAnchors) {
    // The change turns 2 to 4 into 2 to 5. Offset 1 lies before it and stays; 3 lies in the
    // removed part and goes to the end, 5, or to the start, 2; 6 moves by 3 - 2 to 7.
    const TextChange change{2, QStringLiteral("ab"), QStringLiteral("xyz")};
    EXPECT_EQ(change.mapOffset(1), 1);
    EXPECT_EQ(change.mapOffset(3), 5);
    EXPECT_EQ(change.mapOffset(3, AnchorMovement::BeforeInsertion), 2);
    EXPECT_EQ(change.mapOffset(6), 7);
    // With nothing removed, an offset right at the insertion point moves behind the new text, 2 +
    // 2 = 4, unless asked to stay before it.
    const TextChange insertion{2, QString(), QStringLiteral("xy")};
    EXPECT_EQ(insertion.mapOffset(2), 4);
    EXPECT_EQ(insertion.mapOffset(2, AnchorMovement::BeforeInsertion), 2);
}

} // namespace
