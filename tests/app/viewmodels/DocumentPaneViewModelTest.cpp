/*
 * Exercises the pane that shows one document session either as text or as hex bytes. The tests
 * open sessions from memory or from files, then drive the pane through its two models, go-to,
 * search and dispose. Positions are byte offsets in both presentations, which is how a selection
 * passes from one to the other. Line numbers work only after the session has built its line index,
 * and seq, sed and wc provide independent answers to compare with.
 */
#include "app/viewmodels/DocumentPaneViewModel.h"

#include "core/Exception.h"
#include "core/documents/ByteDocument.h"
#include "core/documents/FileDocumentSession.h"
#include "core/documents/LineIndex.h"
#include "core/filesystems/LocalFileSystem.h"
#include "core/loc/Loc.h"
#include "core/preview/PreviewSizeFormat.h"

#include "app/ShellTestApplication.h"
#include "support/LanguageScope.h"
#include "support/QtWait.h"

#include "app/viewmodels/Task.h"
#include <QFile>
#include <QLocale>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <atomic>
#include <gtest/gtest.h>

using namespace qb;

namespace {

class DocumentPaneViewModelTest : public ::testing::Test {
protected:
    struct ApplicationFirst {
        ApplicationFirst() { test::ensureShellTestApplication(); }
    } application_;
    test::LanguageScope english_{"en"};

    // A null encoding opens the session without a codec, which leaves the pane no way to show
    // text.
    std::shared_ptr<FileDocumentSession> open(const QByteArray& bytes, const char* encoding = "utf-8") {
        return FileDocumentSession::openBytes(
            bytes, encoding ? TextCodec::forName(QString::fromLatin1(encoding)) : nullptr);
    }
    std::shared_ptr<FileDocumentSession> openFile(const QString& path, const char* encoding = "utf-8") {
        return FileDocumentSession::openLocalFile(std::make_shared<LocalFileSystem>(), path,
                                                  TextCodec::forName(QString::fromLatin1(encoding)));
    }
    // Runs the event loop until the go-to task ends. An empty result means the caret moved;
    // otherwise the result is the message for the user.
    static std::optional<QString> goTo(DocumentPaneViewModel& pane, const QString& input) {
        return QCoro::waitFor(pane.goToAsync(input));
    }

    QTemporaryDir folder_;
};

TEST_F(DocumentPaneViewModelTest, ASessionWithoutACodecStartsInHexAndStaysThere) {
    auto session = open("\x00\x01\x02", nullptr);
    DocumentPaneViewModel pane(session, true, true, true);
    EXPECT_EQ(pane.textModel(), nullptr);
    EXPECT_TRUE(pane.showHex());
    EXPECT_FALSE(pane.isTextShown());
    // Without a text model there is nothing to change to, so the request is ignored.
    pane.setShowHex(false);
    EXPECT_TRUE(pane.showHex());
    EXPECT_EQ(pane.goToTitle(), QStringLiteral("Go to Offset"));
    EXPECT_THROW(DocumentPaneViewModel(nullptr, true, true, true), ArgumentNullException);
    // Text not allowed: hex only, even with a codec.
    DocumentPaneViewModel hexOnly(open("abc"), false, false, true);
    EXPECT_EQ(hexOnly.textModel(), nullptr);
    EXPECT_TRUE(hexOnly.isModeVisible());
    EXPECT_EQ(hexOnly.modeText(), QStringLiteral("OVR"));
    // The hex model starts out overwriting, so the first toggle turns inserting on.
    hexOnly.hexModel()->toggleOverwrite();
    EXPECT_EQ(hexOnly.modeText(), QStringLiteral("INS"));
}

// The literal is split before the b because b is a hex digit and would otherwise be read as part
// of the escape in front of it.
TEST_F(DocumentPaneViewModelTest, SwitchingPresentationsKeepsTheSelectionOnCharacterBoundaries) {
    // "a" then "é" (two bytes) then "b".
    DocumentPaneViewModel pane(open("a\xC3\xA9"
                                    "b"),
                               false, true, true);
    ASSERT_NE(pane.textModel(), nullptr);
    EXPECT_TRUE(pane.isTextShown());
    EXPECT_TRUE(pane.modeText().isEmpty());
    // The arguments are a start and a length: 3 bytes from offset 1 cover the two-byte character
    // and the b, so the selection ends at 4.
    pane.textModel()->select(1, 3);
    pane.setShowHex(true);
    EXPECT_EQ(pane.hexModel()->selectionStart(), 1);
    EXPECT_EQ(pane.hexModel()->selectionEnd(), 4);
    EXPECT_EQ(pane.hexModel()->caret(), 4);
    pane.setShowHex(false);
    EXPECT_EQ(pane.textModel()->selectionStart(), 1);
    EXPECT_EQ(pane.textModel()->selectionEnd(), 4);
    // A hex selection that ends inside the two-byte character comes back shortened.
    pane.setShowHex(true);
    // These two bytes end at offset 2, between the two halves of the character at 1 and 2, so the
    // end moves back to 1.
    pane.hexModel()->select(0, 2);
    pane.setShowHex(false);
    EXPECT_EQ(pane.textModel()->selectionStart(), 0);
    EXPECT_EQ(pane.textModel()->selectionEnd(), 1);
}

// The file holds the numbers 1 to 200000, one on each line, so the text of a line is its own line
// number and a wrong target shows at once.
TEST_F(DocumentPaneViewModelTest, GroupedLineNumbersGoToTheLineSedPrints) {
    const QString path = folder_.filePath(QStringLiteral("numbers.txt"));
    QProcess seq;
    seq.setStandardOutputFile(path);
    seq.start(QStringLiteral("seq"), {QStringLiteral("1"), QStringLiteral("200000")});
    ASSERT_TRUE(seq.waitForFinished(10000));
    QProcess sed;
    sed.start(QStringLiteral("sed"), {QStringLiteral("-n"), QStringLiteral("1000p"), path});
    ASSERT_TRUE(sed.waitForFinished(10000));
    const QString expected = QString::fromLatin1(sed.readAllStandardOutput()).trimmed();
    // Stops here if the tools did not give the expected reference, since the checks below would
    // then prove nothing.
    ASSERT_EQ(expected, QStringLiteral("1000"));

    auto session = openFile(path);
    DocumentPaneViewModel pane(session, true, true, true);
    // Asked before the index counts.
    EXPECT_EQ(
        goTo(pane, QStringLiteral("1000")),
        std::optional<QString>(QStringLiteral("Lines are still being counted. Try again in a moment.")));
    EXPECT_EQ(pane.textModel()->caret(), 0);
    EXPECT_EQ(pane.lineCountText(), QStringLiteral("counting\u2026"));
    EXPECT_EQ(pane.goToPrompt(), QStringLiteral("Line number (lines are still being counted):"));
    // The spy is attached before the count starts, so that no signal is missed.
    QSignalSpy lines(&pane, &DocumentPaneViewModel::linesChanged);
    session->startLineIndex({}).waitForFinished();
    EXPECT_GE(lines.size(), 2);
    // As wc -l counts: the file ends with a line feed, after which no line follows.
    EXPECT_EQ(pane.lineCountText(), QStringLiteral("200000"));
    EXPECT_EQ(pane.goToPrompt(), QStringLiteral("Line number (1–200000):"));

    for (const QString& input :
         {QStringLiteral("1 000"), QStringLiteral("1\u00A0000"), QStringLiteral(" 1000 ")}) {
        SCOPED_TRACE(input.toStdString());
        // Goes back to the start first; otherwise the caret left by the previous input would let a
        // go-to that does nothing pass.
        pane.textModel()->moveToStart(false);
        EXPECT_EQ(goTo(pane, input), std::nullopt);
        // The position text groups digits by the current locale, so the expected number is
        // formatted the same way.
        EXPECT_EQ(pane.positionText(), QStringLiteral("Line %1, column 1").arg(QLocale().toString(1000)));
        const qint64 caret = pane.textModel()->caret();
        // Four bytes from the caret are the whole line, 1000, which must equal what sed printed.
        pane.textModel()->select(caret, 4);
        EXPECT_EQ(pane.textModel()->copyText(), std::optional<QString>(expected));
    }
    // A line past the end moves nothing and says so; the last line is there.
    for (const char* input : {"999999", "200001"}) {
        SCOPED_TRACE(input);
        pane.textModel()->moveToStart(false);
        EXPECT_EQ(
            goTo(pane, QString::fromLatin1(input)),
            std::optional<QString>(
                QStringLiteral("There is no line %1 in this file; its last line is 200000.").arg(input)));
        EXPECT_EQ(pane.textModel()->caret(), 0);
    }
    EXPECT_EQ(goTo(pane, QStringLiteral("200000")), std::nullopt);
    EXPECT_EQ(pane.positionText(), QStringLiteral("Line %1, column 1").arg(QLocale().toString(200000)));
    // Lines start at 1, so zero is refused, and so are signs. The message quotes the input without
    // its surrounding spaces.
    for (const QString& input :
         {QStringLiteral("-5"), QStringLiteral("0"), QStringLiteral("abc"), QStringLiteral("+3 ")}) {
        SCOPED_TRACE(input.toStdString());
        EXPECT_EQ(goTo(pane, input),
                  std::optional<QString>(QStringLiteral("Invalid value: ") + input.trimmed()));
    }
    // The task is not awaited, so this passes only if the call itself throws.
    EXPECT_THROW((void)pane.goToAsync(QString()), ArgumentNullException);
}

TEST_F(DocumentPaneViewModelTest, TheLineCountIsWhatWcCountsWithALastLineWithoutALineFeed) {
    QByteArray thousand;
    for (int i = 1; i <= 1000; ++i)
        thousand += "line " + QByteArray::number(i) + "\n";
    // The UTF-16 entries give their length explicitly, because a QByteArray made from a plain
    // literal would end at the first zero byte. A byte-order mark with nothing after it counts as
    // no line.
    const struct {
        const char* name;
        QByteArray bytes;
        const char* encoding;
        qint64 lines;
    } cases[] = {
        {"three lines", "one\ntwo\nthree\n", "utf-8", 3},
        {"three lines, the last without a line feed", "one\ntwo\nthree", "utf-8", 3},
        {"1,000 lines", thousand, "utf-8", 1000},
        {"a letter", "a", "utf-8", 1},
        {"a line feed", "\n", "utf-8", 1},
        {"two empty lines", "\n\n", "utf-8", 2},
        {"CR LF lines", "one\r\ntwo\r\n", "utf-8", 2},
        {"a lone CR ends no line", "one\rtwo", "utf-8", 1},
        {"a byte-order mark alone", "\xEF\xBB\xBF", "utf-8-sig", 0},
        {"UTF-16 with a line feed last",
         QByteArray("\xFF\xFE"
                    "a\0\n\0b\0\n\0",
                    10),
         "utf-16-le-sig", 2},
        {"UTF-16 without",
         QByteArray("\xFF\xFE"
                    "a\0\n\0b\0",
                    8),
         "utf-16-le-sig", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = folder_.filePath(QStringLiteral("lines.txt"));
        {
            // The inner block closes the file, which flushes the bytes to disk before wc and the
            // session read them.
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            ASSERT_EQ(file.write(c.bytes), c.bytes.size());
        }
        // What wc -l says, and one more for a last line that lacks its line feed.
        QProcess wc;
        // Reading from standard input makes wc print the bare number, without a file name that
        // would spoil the conversion.
        wc.setStandardInputFile(path);
        wc.start(QStringLiteral("wc"), {QStringLiteral("-l")});
        ASSERT_TRUE(wc.waitForFinished(10000));
        const qint64 counted = wc.readAllStandardOutput().trimmed().toLongLong();
        // The byte-order mark takes two bytes in UTF-16 and three in UTF-8. It is not text, so a
        // file with nothing else has no unfinished last line.
        const qint64 bom = QByteArray(c.encoding).endsWith("-sig")
                               ? (QByteArray(c.encoding).startsWith("utf-16") ? 2 : 3)
                               : 0;
        // A last line lacks its line feed if there is content after the mark and the file does not
        // end with the line feed of its encoding. In the last case wc counts 1, the b after it is
        // unfinished, and the expected number is 2.
        const bool unterminated =
            c.bytes.size() > bom &&
            !c.bytes.endsWith(c.bytes.startsWith("\xFF\xFE") ? QByteArray("\n\0", 2) : QByteArray("\n"));
        // Checks the table itself against wc before the pane is compared with the table.
        ASSERT_EQ(c.lines, counted + (unterminated ? 1 : 0));

        auto session = openFile(path, c.encoding);
        DocumentPaneViewModel pane(session, true, true, true);
        session->startLineIndex({}).waitForFinished();
        EXPECT_EQ(pane.lineCount(), std::optional<qint64>(c.lines));
        EXPECT_EQ(pane.lineCountText(), QString::number(c.lines));
        // The next case truncates and rewrites the same file, so the pane and the session it owns
        // are disposed of first.
        pane.dispose();
    }
}

TEST_F(DocumentPaneViewModelTest, OffsetsInDecimalAndHexPlaceTheHexCaret) {
    DocumentPaneViewModel pane(open(QByteArray(100, 'x')), false, true, true);
    pane.setShowHex(true);
    EXPECT_EQ(pane.goToTitle(), QStringLiteral("Go to Offset"));
    // The inputs all mean 31, which is 1 * 16 + 15. A 0x prefix or an h suffix selects hex in
    // either case, and digits without them are decimal.
    for (const QString& input : {QStringLiteral("0x1F"), QStringLiteral("0X1f"), QStringLiteral("1Fh"),
                                 QStringLiteral("1fh"), QStringLiteral("31")}) {
        SCOPED_TRACE(input.toStdString());
        pane.hexModel()->place(0, false);
        EXPECT_EQ(goTo(pane, input), std::nullopt);
        EXPECT_EQ(pane.hexModel()->caret(), 31);
    }
    // An offset past the end is no error, unlike a line past the end: the caret stops at 100,
    // behind the last byte.
    EXPECT_EQ(goTo(pane, QStringLiteral("5000")), std::nullopt);
    EXPECT_EQ(pane.hexModel()->caret(), 100);
    // Refused are a prefix or suffix without digits, a sign, a value that does not fit qint64 and
    // a letter that is no hex digit.
    for (const QString& input : {QStringLiteral("0x"), QStringLiteral("h"), QStringLiteral("-1"),
                                 QStringLiteral("0xFFFFFFFFFFFFFFFF"), QStringLiteral("1g")}) {
        SCOPED_TRACE(input.toStdString());
        EXPECT_EQ(goTo(pane, input), std::optional<QString>(QStringLiteral("Invalid value: ") + input));
    }
    EXPECT_EQ(DocumentPaneViewModel::parseOffset(QStringLiteral("0")), std::optional<qint64>(0));
    EXPECT_THROW(DocumentPaneViewModel::parseOffset(QString()), ArgumentNullException);
    EXPECT_TRUE(pane.positionText().startsWith(QStringLiteral("Offset: 0x64 (100)")));
}

TEST_F(DocumentPaneViewModelTest, AHexQueryThatDoesNotParseAnswersAtOnceWithoutSearching) {
    DocumentPaneViewModel pane(open("abc abc"), true, true, true);
    // Atomic, so that the number holds whichever thread delivers the reports.
    std::atomic<int> reports{0};
    const auto count = [&](const SearchProgress&) { ++reports; };
    auto invalid = pane.searchAsync(QStringLiteral("zz"), true, count, CancellationToken());
    // The task must be finished before the event loop has run at all, and -1 tells a query that
    // does not parse from one without matches.
    EXPECT_TRUE(invalid.isReady());
    EXPECT_EQ(QCoro::waitFor(std::move(invalid)), -1);
    EXPECT_EQ(reports.load(), 0);
    // The result is the number of matches, not an offset: bytes 62 63 are bc, found at 1 and at 5.
    // The text query below also gives 2, since ABC matches both abc.
    EXPECT_EQ(QCoro::waitFor(pane.searchAsync(QStringLiteral("62 63"), true, count, CancellationToken())), 2);
    EXPECT_EQ(QCoro::waitFor(pane.searchAsync(QStringLiteral("ABC"), false, count, CancellationToken())), 2);
    EXPECT_GT(reports.load(), 0);
    EXPECT_THROW((void)pane.searchAsync(QString(), false, count, CancellationToken()), ArgumentNullException);
    // Without a codec the query is searched as UTF-8.
    DocumentPaneViewModel binary(open("\x01z\xC3\xA9z", nullptr), true, true, true);
    EXPECT_EQ(QCoro::waitFor(binary.searchAsync(QStringLiteral("\u00E9"), false, count, CancellationToken())),
              1);
}

TEST_F(DocumentPaneViewModelTest, AMatchIsSelectedInTheShownPresentation) {
    DocumentPaneViewModel pane(open("hello world"), true, true, true);
    // A match is given as an offset and a length, so 6 and 5 select 6 to 11. The search origin is
    // then the end of the match.
    QCoro::waitFor(pane.selectMatchAsync(6, 5));
    EXPECT_EQ(pane.textModel()->selectionStart(), 6);
    EXPECT_EQ(pane.textModel()->selectionEnd(), 11);
    EXPECT_EQ(pane.searchOrigin(), 11);
    pane.setShowHex(true);
    QCoro::waitFor(pane.selectMatchAsync(0, 5));
    EXPECT_EQ(pane.hexModel()->selectionStart(), 0);
    EXPECT_EQ(pane.hexModel()->selectionEnd(), 5);
    EXPECT_EQ(pane.searchOrigin(), 5);
}

TEST_F(DocumentPaneViewModelTest, SelectionTextsBelowAndFromOneKibibyte) {
    // A default-constructed QLocale is a copy of the current default, which is put back at the end
    // because the default applies to the whole process.
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    EXPECT_EQ(DocumentPaneViewModel::selectionText(1023), QStringLiteral("Selected: 1,023 B"));
    EXPECT_EQ(DocumentPaneViewModel::selectionText(1024),
              QStringLiteral("Selected: ") + PreviewSizeFormat::format(1024));
    DocumentPaneViewModel pane(open(QByteArray(2000, 'a')), true, true, true);
    // 1023 bytes is the largest selection still written as an exact number of bytes; the comma
    // comes from the locale set above.
    pane.textModel()->select(0, 1023);
    EXPECT_TRUE(pane.positionText().endsWith(QStringLiteral("    Selected: 1,023 B")))
        << pane.positionText().toStdString();
    QLocale::setDefault(saved);
}

TEST_F(DocumentPaneViewModelTest, ContentChangesAndErrorsOfTheModelsReachThePane) {
    DocumentPaneViewModel pane(open("abc", "latin-1"), false, true, true);
    QSignalSpy content(&pane, &DocumentPaneViewModel::contentChanged);
    QSignalSpy errors(&pane, &DocumentPaneViewModel::errorRaised);
    EXPECT_TRUE(pane.textModel()->type(QStringLiteral("x")));
    EXPECT_EQ(content.size(), 1);
    // Latin-1 has no euro sign, so typing it fails and the model's error must come out of the
    // pane's own signal, with the message as second argument.
    EXPECT_FALSE(pane.textModel()->type(QStringLiteral("\u20AC")));
    ASSERT_EQ(errors.size(), 1);
    EXPECT_EQ(errors.last().at(1).toString(),
              QStringLiteral("Could not encode the text using the file's saved encoding: latin-1"));
}

TEST_F(DocumentPaneViewModelTest, DisposeDisposesAnOwnedSessionOnly) {
    const QString path = folder_.filePath(QStringLiteral("a.txt"));
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("abc");
    }
    auto kept = openFile(path);
    {
        // The last argument says whether the pane owns the session; with false, the session must
        // stay readable after the pane is gone.
        DocumentPaneViewModel pane(kept, true, true, false);
        pane.dispose();
    }
    EXPECT_EQ(kept->document()->toArray(), QByteArray("abc"));
    auto owned = openFile(path);
    DocumentPaneViewModel pane(owned, true, true, true);
    pane.dispose();
    // Reading a disposed session throws, which shows that the pane disposed of the one it owned.
    EXPECT_ANY_THROW(owned->document()->toArray());
    // No pane owns this session, so the test disposes of it itself.
    kept->dispose();
}

} // namespace
