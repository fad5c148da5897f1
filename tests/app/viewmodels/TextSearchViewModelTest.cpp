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

class TextSearchViewModelTest : public ::testing::Test {
protected:
    struct ApplicationFirst {
        ApplicationFirst() { test::ensureShellTestApplication(); }
    } application_;
    test::LanguageScope english_{"en"};

    std::unique_ptr<DocumentPaneViewModel> pane(const QByteArray& bytes, bool readOnly = true) {
        return std::make_unique<DocumentPaneViewModel>(
            FileDocumentSession::openBytes(bytes, TextCodec::forName(QStringLiteral("utf-8"))), readOnly,
            true, true);
    }
    void waitForSearch(TextSearchViewModel& model) { QB_WAIT_TRUE(!model.isSearching(), 60000); }

    QTemporaryDir folder_;
};

TEST_F(TextSearchViewModelTest, AnEmptyQueryShowsZeroOfZeroWithNavigationDisabled) {
    TextSearchViewModel model;
    EXPECT_EQ(model.countText(), QStringLiteral("0 / 0"));
    EXPECT_FALSE(model.hasMatches());
    EXPECT_EQ(model.modeIndex(), 0);
    EXPECT_EQ(model.modes(), (QStringList{QStringLiteral("Text"), QStringLiteral("Bytes (hex)")}));
    EXPECT_THROW(model.setDocumentText(QString()), ArgumentNullException);
    EXPECT_THROW(model.attachDocument(nullptr), ArgumentNullException);
}

TEST_F(TextSearchViewModelTest, EqualCharactersMatchWithoutOverlapAndNavigationWraps) {
    TextSearchViewModel model;
    QSignalSpy selections(&model, &TextSearchViewModel::selectionRequested);
    model.setDocumentText(QStringLiteral("aaaa"));
    model.setQuery(QStringLiteral("aa"));
    ASSERT_EQ(model.matches().size(), 2);
    EXPECT_EQ(model.matches()[0], (SearchMatch{0, 2}));
    EXPECT_EQ(model.matches()[1], (SearchMatch{2, 2}));
    EXPECT_EQ(model.countText(), QStringLiteral("1 / 2"));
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
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        QByteArray block;
        for (int i = 0; block.size() < (1 << 20); ++i) {
            block += "some ordinary text of a line, number " + QByteArray::number(i) + "\n";
            if (i % 197 == 0)
                block += i % 2 ? "the NeedleWord is here\n" : "needleword and needlewordneedleword\n";
        }
        for (int i = 0; i < 200; ++i)
            ASSERT_EQ(file.write(block), block.size());
    }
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
    ASSERT_GT(expected, 0);

    auto session = FileDocumentSession::openLocalFile(std::make_shared<LocalFileSystem>(), path,
                                                      TextCodec::forName(QStringLiteral("utf-8")));
    DocumentPaneViewModel document(std::move(session), true, true, true);
    const qint64 caret = 150ll << 20;
    QCoro::waitFor(document.selectMatchAsync(caret, 0));
    TextSearchViewModel model;
    model.attachDocument(&document);
    bool selectedWhileSearching = false;
    qint64 firstSelected = -1;
    QStringList counters;
    QObject::connect(&model, &TextSearchViewModel::countTextChanged,
                     [&] { counters.append(model.countText()); });
    QObject::connect(&model, &TextSearchViewModel::selectionRequested, [&](qint64 offset, qint64) {
        if (firstSelected < 0) {
            firstSelected = offset;
            selectedWhileSearching = model.isSearching();
        }
    });
    model.setQuery(QStringLiteral("NEEDLEWORD"));
    waitForSearch(model);
    EXPECT_EQ(model.matches().size(), std::min<qint64>(expected, DocumentPaneViewModel::MaximumMatches));
    EXPECT_TRUE(selectedWhileSearching);
    EXPECT_GE(firstSelected, caret);
    EXPECT_LT(firstSelected, caret + (1 << 20));
    const bool percentShown = std::any_of(counters.begin(), counters.end(), [](const QString& text) {
        return text.contains(QStringLiteral("searching\u2026")) && text.endsWith(QStringLiteral("%)"));
    });
    EXPECT_TRUE(percentShown);
    EXPECT_FALSE(model.isLimited());
    EXPECT_EQ(model.countText(), QStringLiteral("%1 / %2").arg(model.currentIndex() + 1).arg(expected));
}

TEST_F(TextSearchViewModelTest, ReportsOfADocumentSearchReachTheCounterInBatchesNotPerStep) {
    // 64 steps of 1 MiB, the word about 16 times in each.
    QByteArray bytes;
    bytes.reserve(64 << 20);
    for (int i = 0; bytes.size() < (64 << 20); ++i) {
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
    QObject::connect(document.get(), &DocumentPaneViewModel::contentChanged, &model,
                     &TextSearchViewModel::documentContentChanged);
    model.setQuery(QStringLiteral("one"));
    waitForSearch(model);
    EXPECT_EQ(model.matches().size(), 2);
    document->textModel()->moveToEnd(false);
    document->textModel()->type(QStringLiteral(" one"));
    EXPECT_TRUE(model.isStale());
    EXPECT_EQ(model.countText(), QStringLiteral("Content changed \u2014 Next searches again"));
    EXPECT_TRUE(model.hasMatches());
    EXPECT_TRUE(model.matches().isEmpty());
    model.selectMatch(+1);
    waitForSearch(model);
    EXPECT_FALSE(model.isStale());
    EXPECT_EQ(model.matches().size(), 3);
}

TEST_F(TextSearchViewModelTest, HexModeOnlyWhileThePaneShowsHex) {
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
    model.setQuery(QStringLiteral("cd"));
    model.attachDocument(document.get());
    EXPECT_FALSE(model.isByteModeAvailable());
    EXPECT_EQ(model.modeIndex(), 0);
    waitForSearch(model);
    EXPECT_EQ(model.matches().size(), 1);
}

} // namespace
