/*
 * Checks the find model in its two forms: over a text handed to it with setDocumentText, where
 * results are there as soon as the call returns, and over an attached pane, where the search runs
 * on and the test must wait for isSearching to fall. Expected offsets come from small literals,
 * from generated bytes searched independently, or from grep on a large file. The first fixture
 * supplies the application, the language and panes built from bytes. The second adds the wiring
 * from the model's selection requests back to the pane, so that typing letter by letter moves a
 * real caret, which in turn decides where the next query starts.
 */
#include "app/viewmodels/TextSearchViewModel.h"

#include "app/viewmodels/DocumentPaneViewModel.h"
#include "core/Exception.h"
#include "core/documents/ByteDocument.h"
#include "core/documents/FileDocumentSession.h"
#include "core/filesystems/LocalFileSystem.h"

#include "app/ShellTestApplication.h"
#include "support/LanguageScope.h"
#include "support/QtWait.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace qb;

namespace {

// Members are constructed in declaration order, so application_ has to stay first: the application
// then exists before the language scope and before any test body creates a model or a pane.
class TextSearchViewModelTest : public ::testing::Test {
protected:
    struct ApplicationFirst {
        ApplicationFirst() { test::ensureShellTestApplication(); }
    } application_;
    // The tests compare whole display texts, so the language is pinned to English for as long as
    // the fixture lives.
    test::LanguageScope english_{"en"};

    // Builds a pane straight from bytes, with no file behind it. Tests that type into the pane
    // must pass readOnly as false.
    std::unique_ptr<DocumentPaneViewModel> pane(const QByteArray& bytes, bool readOnly = true) {
        return std::make_unique<DocumentPaneViewModel>(
            FileDocumentSession::openBytes(bytes, TextCodec::forName(QStringLiteral("utf-8"))), readOnly,
            true, true);
    }
    // Needed after each query on an attached pane, because setQuery returns while the search is
    // still going. The 60 seconds are a ceiling for slow machines, not an expected duration.
    void waitForSearch(TextSearchViewModel& model) { QB_WAIT_TRUE(!model.isSearching(), 60000); }

    QTemporaryDir folder_;
};

TEST_F(TextSearchViewModelTest, AnEmptyQueryShowsZeroOfZeroWithNavigationDisabled) {
    TextSearchViewModel model;
    EXPECT_EQ(model.countText(), QStringLiteral("0 / 0"));
    EXPECT_FALSE(model.hasMatches());
    EXPECT_EQ(model.modeIndex(), 0);
    EXPECT_EQ(model.modes(), (QStringList{QStringLiteral("Text"), QStringLiteral("Bytes (hex)")}));
    // QString() is a null string, which is rejected with an exception just as a null document is.
    EXPECT_THROW(model.setDocumentText(QString()), ArgumentNullException);
    EXPECT_THROW(model.attachDocument(nullptr), ArgumentNullException);
}

TEST_F(TextSearchViewModelTest, EqualCharactersMatchWithoutOverlapAndNavigationWraps) {
    TextSearchViewModel model;
    QSignalSpy selections(&model, &TextSearchViewModel::selectionRequested);
    model.setDocumentText(QStringLiteral("aaaa"));
    // After a match the search resumes behind it: in "aaaa" the hits are 0 and 2, and the
    // overlapping one at 1 is not reported.
    model.setQuery(QStringLiteral("aa"));
    ASSERT_EQ(model.matches().size(), 2);
    EXPECT_EQ(model.matches()[0], (SearchMatch{0, 2}));
    EXPECT_EQ(model.matches()[1], (SearchMatch{2, 2}));
    EXPECT_EQ(model.countText(), QStringLiteral("1 / 2"));
    // Two matches make both wraps visible: forward goes from index 0 to 1 and back to 0, then
    // backward from 0 to 1, whose offset 2 is the last selection requested.
    model.selectMatch(+1);
    EXPECT_EQ(model.currentIndex(), 1);
    model.selectMatch(+1);
    EXPECT_EQ(model.currentIndex(), 0);
    model.selectMatch(-1);
    EXPECT_EQ(model.currentIndex(), 1);
    EXPECT_EQ(model.countText(), QStringLiteral("2 / 2"));
    EXPECT_EQ(selections.last().at(0).toLongLong(), 2);
}

TEST_F(TextSearchViewModelTest, EditorModeSelectsTheFirstMatchIgnoringCase) {
    TextSearchViewModel model;
    QSignalSpy selections(&model, &TextSearchViewModel::selectionRequested);
    model.setDocumentText(QStringLiteral("Word one\nmore text\nWORD two"));
    model.setQuery(QStringLiteral("word"));
    EXPECT_EQ(model.matches().size(), 2);
    // Two matches are found, at 0 and 19, yet only the first is requested as a selection.
    ASSERT_EQ(selections.size(), 1);
    EXPECT_EQ(selections[0].at(0).toLongLong(), 0);
    // A changed text searches again and selects the first match again.
    model.setDocumentText(QStringLiteral("no match, then word"));
    EXPECT_EQ(model.matches().size(), 1);
    EXPECT_EQ(selections.last().at(0).toLongLong(), 15);
    EXPECT_FALSE(model.isByteModeAvailable());
}

TEST_F(TextSearchViewModelTest, DocumentModeCountsLikeGrepAndSelectsFromTheCaretWhileSearching) {
    // 200 MiB of ASCII lines with the word every few kilobytes, in any case.
    const QString path = folder_.filePath(QStringLiteral("big.txt"));
    {
        // The enclosing block closes the file, and so flushes it, before grep and the session read
        // it.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        QByteArray block;
        // The block ends with the first line that reaches 1 MiB, so 200 copies give slightly more
        // than 200 MiB. As 197 is odd, its multiples alternate between even, which adds three hits
        // (two of them touching), and odd, which adds one in mixed case.
        for (int i = 0; block.size() < (1 << 20); ++i) {
            block += "some ordinary text of a line, number " + QByteArray::number(i) + "\n";
            if (i % 197 == 0)
                block += i % 2 ? "the NeedleWord is here\n" : "needleword and needlewordneedleword\n";
        }
        for (int i = 0; i < 200; ++i)
            ASSERT_EQ(file.write(block), block.size());
    }
    // grep gives an independent count: -o prints each hit on its own line, so wc -l counts hits
    // and not lines, and touching hits count separately. LC_ALL=C makes it compare plain bytes.
    // The path travels as $1, with the extra "sh" filling $0, so it needs no quoting inside the
    // command.
    QProcess grep;
    grep.setProcessEnvironment([] {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
        return environment;
    }());
    grep.start(QStringLiteral("sh"),
               {QStringLiteral("-c"), QStringLiteral("grep -o -i -F needleword \"$1\" | wc -l"),
                QStringLiteral("sh"), path});
    ASSERT_TRUE(grep.waitForFinished(120000));
    const qint64 expected = grep.readAllStandardOutput().trimmed().toLongLong();
    // A missing grep or unreadable output would also give 0, and the comparisons below would then
    // prove nothing.
    ASSERT_GT(expected, 0);

    auto session = FileDocumentSession::openLocalFile(std::make_shared<LocalFileSystem>(), path,
                                                      TextCodec::forName(QStringLiteral("utf-8")));
    DocumentPaneViewModel document(std::move(session), true, true, true);
    const qint64 caret = 150ll << 20;
    // A selection of length 0 just places the caret, 150 MiB into the file. It has to be finished
    // before the query is set, because the search takes its starting point from the caret.
    QCoro::waitFor(document.selectMatchAsync(caret, 0));
    TextSearchViewModel model;
    model.attachDocument(&document);
    bool selectedWhileSearching = false;
    qint64 firstSelected = -1;
    QStringList counters;
    QObject::connect(&model, &TextSearchViewModel::countTextChanged,
                     [&] { counters.append(model.countText()); });
    QObject::connect(&model, &TextSearchViewModel::selectionRequested, [&](qint64 offset, qint64) {
        // Keeps only the first request, and notes at that moment whether the search was still
        // running; afterwards this could no longer be told.
        if (firstSelected < 0) {
            firstSelected = offset;
            selectedWhileSearching = model.isSearching();
        }
    });
    model.setQuery(QStringLiteral("NEEDLEWORD"));
    waitForSearch(model);
    // Each block holds about 250 hits, so the file has about 50,000. That stays below the maximum,
    // which is why isLimited must be false further down.
    EXPECT_EQ(model.matches().size(), std::min<qint64>(expected, DocumentPaneViewModel::MaximumMatches));
    EXPECT_TRUE(selectedWhileSearching);
    EXPECT_GE(firstSelected, caret);
    // Hits lie roughly 8 KiB apart, so the first one at or after the caret must come well within
    // the next 1 MiB.
    EXPECT_LT(firstSelected, caret + (1 << 20));
    const bool percentShown = std::any_of(counters.begin(), counters.end(), [](const QString& text) {
        return text.contains(QStringLiteral("searching\u2026")) && text.endsWith(QStringLiteral("%)"));
    });
    EXPECT_TRUE(percentShown);
    EXPECT_FALSE(model.isLimited());
    // Hits before the caret are counted too, so the selected one has a high position and not 1.
    EXPECT_EQ(model.countText(), QStringLiteral("%1 / %2").arg(model.currentIndex() + 1).arg(expected));
}

TEST_F(TextSearchViewModelTest, ReportsOfADocumentSearchReachTheCounterInBatchesNotPerStep) {
    // 64 steps of 1 MiB, the word about 16 times in each.
    QByteArray bytes;
    bytes.reserve(64 << 20);
    for (int i = 0; bytes.size() < (64 << 20); ++i) {
        // A line is 44 bytes or slightly more, so 1500 of them take about 66,000 bytes, which
        // gives about 16 hits per MiB.
        bytes += "a line of ordinary text, ";
        bytes += i % 1500 == 0 ? "with the needle in it\n" : "with nothing in it\n";
    }
    const qsizetype expected = bytes.count("needle");
    auto document = pane(bytes);
    TextSearchViewModel model;
    model.attachDocument(document.get());
    int countersWhileSearching = 0;
    int selections = 0;
    QObject::connect(&model, &TextSearchViewModel::countTextChanged, [&] {
        if (model.isSearching())
            ++countersWhileSearching;
    });
    QObject::connect(&model, &TextSearchViewModel::selectionRequested, [&] { ++selections; });
    QElapsedTimer elapsed;
    elapsed.start();
    model.setQuery(QStringLiteral("needle"));
    waitForSearch(model);
    // The allowance grows with the measured time, so a slow machine that runs through more
    // intervals may also show more counters.
    const qint64 batches = elapsed.elapsed() / TextSearchViewModel::ReportInterval.count();
    // Besides one batch per interval: the counter of the start, the batch that selects and
    // the rest that the search's end hands over.
    EXPECT_LE(countersWhileSearching, batches + 3);
    EXPECT_EQ(selections, 1);
    EXPECT_EQ(model.currentIndex(), 0);
    EXPECT_EQ(model.matches().size(), expected);
    EXPECT_EQ(model.countText(), QStringLiteral("1 / %1").arg(expected));
}

TEST_F(TextSearchViewModelTest, AWordFoundAHundredAndFiftyThousandTimesStopsAtTheLimit) {
    QByteArray bytes;
    // 150,000 hits exceed the maximum of 100,000: the list stops there, and the counter marks the
    // total as open with a plus sign.
    for (int i = 0; i < 150000; ++i)
        bytes += "hit ";
    auto document = pane(bytes);
    TextSearchViewModel model;
    model.attachDocument(document.get());
    model.setQuery(QStringLiteral("hit"));
    waitForSearch(model);
    EXPECT_EQ(model.matches().size(), DocumentPaneViewModel::MaximumMatches);
    EXPECT_TRUE(model.isLimited());
    EXPECT_EQ(model.countText(), QStringLiteral("1 / 100000+"));
}

TEST_F(TextSearchViewModelTest, MatchesBeforeTheCaretWrapToTheFirstWhenTheSearchEnds) {
    auto document = pane("find me, then nothing more at all");
    // With the caret at the end, the one hit at offset 0 lies before it. It may be selected only
    // once the search has found nothing behind the caret, and then exactly once.
    document->textModel()->moveToEnd(false);
    TextSearchViewModel model;
    QSignalSpy selections(&model, &TextSearchViewModel::selectionRequested);
    model.attachDocument(document.get());
    model.setQuery(QStringLiteral("find"));
    waitForSearch(model);
    ASSERT_EQ(selections.size(), 1);
    EXPECT_EQ(selections[0].at(0).toLongLong(), 0);
    EXPECT_EQ(model.countText(), QStringLiteral("1 / 1"));
}

TEST_F(TextSearchViewModelTest, AnEditMakesTheResultsStaleAndNextSearchesAgain) {
    auto document = pane("one two one", false);
    TextSearchViewModel model;
    model.attachDocument(document.get());
    // The edit reaches the model through this connection; without it the old offsets would still
    // be taken as current.
    QObject::connect(document.get(), &DocumentPaneViewModel::contentChanged, &model,
                     &TextSearchViewModel::documentContentChanged);
    model.setQuery(QStringLiteral("one"));
    waitForSearch(model);
    EXPECT_EQ(model.matches().size(), 2);
    document->textModel()->moveToEnd(false);
    document->textModel()->type(QStringLiteral(" one"));
    EXPECT_TRUE(model.isStale());
    EXPECT_EQ(model.countText(), QStringLiteral("Content changed \u2014 Next searches again"));
    // In the stale state hasMatches stays true although the list is empty, because Next still has
    // something to do: it starts a new search.
    EXPECT_TRUE(model.hasMatches());
    EXPECT_TRUE(model.matches().isEmpty());
    // Does not step through the old results but searches "one two one one" afresh, hence three
    // matches.
    model.selectMatch(+1);
    waitForSearch(model);
    EXPECT_FALSE(model.isStale());
    EXPECT_EQ(model.matches().size(), 3);
}

// The find bar as the windows wire it: each selection the model asks for lands in the
// pane (after its pages are loaded), and so moves the caret, as for the user.
class FindAsYouTypeTest : public TextSearchViewModelTest {
protected:
    void SetUp() override {
        // 3 MiB of ordinary lines full of the query's letters, in several search steps,
        // with the word itself far from the start and then every 40 lines.
        for (int i = 0; bytes_.size() < (3 << 20); ++i) {
            // Each of these lines is 64 bytes and has "ne" at offset 1 but nowhere "nee". "N" and
            // "NE" therefore match at the very start, and the third letter has to jump to the
            // first NEEDLE, at 5001 * 64 + 14 = 320,078.
            bytes_ += "one line of plain text, nothing else: the end, done, gone, seen\n";
            if (i >= 5000 && i % 40 == 0)
                bytes_ += "here lies the NEEDLE of line " + QByteArray::number(i) + "\n";
        }
        // Lowercased once for occurrence(). The bytes are ASCII, so offsets in both arrays agree.
        lower_ = bytes_.toLower();
        document_ = pane(bytes_);
        model_.attachDocument(document_.get());
        QObject::connect(&model_, &TextSearchViewModel::selectionRequested, document_.get(),
                         [this](qint64 offset, qint64 length) {
                             // The load and selection are not awaited here; query() polls the
                             // pane's selection until they have taken effect.
                             auto selecting = document_->selectMatchAsync(offset, length);
                             (void)selecting;
                         });
    }
    // The n-th occurrence (0-based) of the word in the file, ignoring case, at or after from.
    qint64 occurrence(const QByteArray& word, qint64 from = 0, int n = 0) const {
        // Gives -1 when there are fewer occurrences than asked for. Each step continues behind the
        // previous word, so hits don't overlap, as in the model.
        qint64 at = lower_.indexOf(word.toLower(), from);
        while (n-- > 0 && at >= 0)
            at = lower_.indexOf(word.toLower(), at + word.size());
        return at;
    }
    // Sets the query and waits until its search ended and its match is selected in the pane.
    void query(const QString& text) {
        model_.setQuery(text);
        waitForSearch(model_);
        // Guards the index into matches() below. A failed ASSERT leaves only this helper, so
        // callers check HasFatalFailure() themselves.
        ASSERT_GE(model_.currentIndex(), 0) << text.toStdString();
        const SearchMatch match = model_.matches()[model_.currentIndex()];
        QB_WAIT_TRUE(document_->textModel()->selectionStart() == match.offset &&
                         document_->textModel()->selectionEnd() == match.offset + match.length,
                     30000);
    }
    // Types the letters one at a time, as the user does, each after the last one's match showed.
    void type(const QString& letters) {
        for (const QChar letter : letters) {
            query(model_.query() + letter);
            if (HasFatalFailure())
                return;
        }
    }
    qint64 selected() const { return document_->textModel()->selectionStart(); }

    QByteArray bytes_;
    QByteArray lower_;
    // Declared before model_ and so destroyed after it: the model is attached to this pane through
    // a plain pointer.
    std::unique_ptr<DocumentPaneViewModel> document_;
    TextSearchViewModel model_;
};

TEST_F(FindAsYouTypeTest, TheLettersOfOneQueryRefineOneSearchFromWhereItBegan) {
    const qint64 expected = bytes_.count("NEEDLE");
    type(QStringLiteral("NEEDLE"));
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(selected(), occurrence("needle"));
    EXPECT_EQ(model_.currentIndex(), 0);
    EXPECT_EQ(model_.countText(), QStringLiteral("1 / %1").arg(expected));
    // Backspace is part of the same query: the match stays where it is.
    query(QStringLiteral("NEEDL"));
    EXPECT_EQ(selected(), occurrence("needle"));
    // As in the editor mode, over the text of the file held in memory.
    TextSearchViewModel editor;
    // Latin-1 maps each byte to one character, so the editor's character offsets can be compared
    // with byte offsets.
    editor.setDocumentText(QString::fromLatin1(bytes_));
    for (const QChar letter : QStringLiteral("NEEDLE"))
        editor.setQuery(editor.query() + letter);
    EXPECT_EQ(editor.matches().value(editor.currentIndex()).offset, occurrence("needle"));
}

TEST_F(FindAsYouTypeTest, ANewQueryStartsWhereTheUserIsNow) {
    type(QStringLiteral("NEE"));
    ASSERT_FALSE(HasFatalFailure());
    // The user moves the caret: the next letter searches from there.
    const qint64 place = occurrence("needle", 0, 10) + 3;
    document_->textModel()->moveTo(place, false);
    type(QStringLiteral("D"));
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(selected(), occurrence("need", place));
    // Enter goes to the next match and ends the query: the next letter starts at it.
    model_.selectMatch(+1);
    // One further than the match just selected, so the thirteenth occurrence.
    const qint64 next = occurrence("need", place, 1);
    QB_WAIT_TRUE(selected() == next, 30000);
    type(QStringLiteral("L"));
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(selected(), next);
    // An emptied query ends it too; the same word typed again finds the match shown.
    model_.setQuery(QString());
    type(QStringLiteral("NEEDLE"));
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(selected(), next);
}

TEST_F(TextSearchViewModelTest, HexModeOnlyWhileThePaneShowsHex) {
    // The literal is split because a hex escape takes in all hex digits that follow: without the
    // break, "c" and "d" would become part of \x02. The bytes 01 02 are at offset 2.
    auto document = pane("ab\x01\x02"
                         "cd");
    document->setShowHex(true);
    TextSearchViewModel model;
    model.attachDocument(document.get());
    EXPECT_TRUE(model.isByteModeAvailable());
    model.setModeIndex(1);
    model.setQuery(QStringLiteral("01 02"));
    waitForSearch(model);
    ASSERT_EQ(model.matches().size(), 1);
    EXPECT_EQ(model.matches()[0], (SearchMatch{2, 2}));
    model.setQuery(QStringLiteral("0x1"));
    waitForSearch(model);
    EXPECT_TRUE(model.isInvalidHex());
    EXPECT_EQ(model.countText(), QStringLiteral("Type bytes in hex, e.g. 4A 6F"));
    EXPECT_FALSE(model.hasMatches());
    // A pane that shows text while mode 1 was chosen: back to text, mode box hidden.
    document->setShowHex(false);
    // As hex this query would be the single byte CD, which the pane lacks. The one match shows
    // that attaching again switched to text mode and searched for the letters.
    model.setQuery(QStringLiteral("cd"));
    model.attachDocument(document.get());
    EXPECT_FALSE(model.isByteModeAvailable());
    EXPECT_EQ(model.modeIndex(), 0);
    waitForSearch(model);
    EXPECT_EQ(model.matches().size(), 1);
}

} // namespace
