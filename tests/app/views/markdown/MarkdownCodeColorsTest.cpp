/*
 * Checks how fenced code gets its colours and how pictures named in Markdown are found, loaded and
 * sized. Both arrive later than the request: a first call to the colour or image store may return
 * nothing, and a later one returns the result once background work is done. The tests therefore
 * poll with a time limit, and ask for the visible lines again before they look at elements.
 * Pictures are made on the spot in the fixture's folder, and syntax definitions come from the
 * source tree.
 */
#include "MarkdownViewFixture.h"

#include "app/views/markdown/MarkdownCodeColors.h"
#include "app/views/markdown/MarkdownImages.h"
#include "core/scheduling/BlockingWorkPool.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QSignalSpy>
#include <QThreadPool>
#include <sys/stat.h>

using namespace qb;
using namespace qb::test;

namespace {

// The macro is joined to the path as adjacent string literals, so it must itself expand to a
// quoted string.
const QString kShippedFolder = QStringLiteral(QB_SOURCE_ROOT "/src/app/syntax");

// Makes a picture with ImageMagick.
bool convert(const QStringList& arguments) {
    QProcess process;
    process.start(QStringLiteral("convert"), arguments);
    return process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

class MarkdownCodeColorsTest : public MarkdownViewFixture {
protected:
    // Collects the distinct text colours of one line. Black counts as uncoloured and is taken out,
    // so an empty set means that the line has no highlighting. Names are put in upper case to give
    // a single spelling.
    QSet<QString> colours(int lineNumber) {
        QSet<QString> found;
        for (const auto& element : textView().visualLine(lineNumber)->elements()) {
            if (element->isText())
                found.insert(element->style().foreground.color().name().toUpper());
        }
        found.remove(QStringLiteral("#000000"));
        return found;
    }
    // Passed as the user's own syntax folder. The tests put nothing in it, so the definitions they
    // use are the shipped ones.
    QTemporaryDir userSyntax;
};

TEST(MarkdownCodeColorsNamesTest, FenceWordsLookUpTheirBlockFileNames) {
    struct Case {
        QString word;
        std::optional<QString> name;
    };
    // Case is ignored and known aliases map to a file ending, as "node" does to "block.js". Other
    // words become the ending themselves, as with "rust". Words with a slash, backslash or colon
    // give no name, which keeps path syntax out of the file name.
    const std::vector<Case> cases = {
        {QStringLiteral("Python"), QStringLiteral("block.py")},
        {QStringLiteral("python3"), QStringLiteral("block.py")},
        {QStringLiteral("node"), QStringLiteral("block.js")},
        {QStringLiteral("C#"), QStringLiteral("block.cs")},
        {QStringLiteral("c"), QStringLiteral("block.h")},
        {QStringLiteral("rust"), QStringLiteral("block.rust")},
        {QStringLiteral("../x"), std::nullopt},
        {QStringLiteral("a\\b"), std::nullopt},
        {QStringLiteral("c:x"), std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MarkdownCodeColors::fileNameFor(c.word), c.name) << c.word.toStdString();
}

TEST_F(MarkdownCodeColorsTest, RealDefinitionsAreLookedUpOncePerLanguage) {
    ensureShellTestApplication();
    MarkdownCodeColors codes;
    QSignalSpy changed(&codes, &MarkdownCodeColors::changed);
    // Before the folders are set there is nowhere to look, so the request returns nothing and is
    // not counted as a lookup.
    EXPECT_FALSE(codes.tokens(1, QStringLiteral("python"), QStringLiteral("x = 1\n")).has_value());
    EXPECT_EQ(codes.lookupCount(), 0);
    codes.setDirectories(kShippedFolder, userSyntax.path());
    EXPECT_EQ(changed.count(), 1);
    // These requests start the work and their results are ignored. "Python" and "python" must
    // share one lookup, and "../x" must not cause one.
    codes.tokens(1, QStringLiteral("Python"), QStringLiteral("def f():\n    return 1\n"));
    codes.tokens(5, QStringLiteral("python"), QStringLiteral("import os\n"));
    codes.tokens(9, QStringLiteral("../x"), QStringLiteral("x\n"));
    QB_WAIT_TRUE(
        codes.tokens(1, QStringLiteral("python"), QStringLiteral("def f():\n    return 1\n")).has_value() &&
            codes.tokens(5, QStringLiteral("python"), QStringLiteral("import os\n")).has_value(),
        20000);
    EXPECT_EQ(codes.lookupCount(), 1);
    EXPECT_FALSE(
        codes.tokens(1, QStringLiteral("python"), QStringLiteral("def f():\n    return 1\n"))->isEmpty());
    // "python3" leads to the same block file name as "python" but still costs a lookup of its own,
    // so the count goes from 1 to 2.
    codes.tokens(1, QStringLiteral("python3"), QStringLiteral("pass\n"));
    QB_WAIT_TRUE(codes.tokens(1, QStringLiteral("python3"), QStringLiteral("pass\n")).has_value(), 20000);
    EXPECT_EQ(codes.lookupCount(), 2);
    // Leaves time for a late lookup or result to turn up before checking that "../x" still has
    // neither.
    QTest::qWait(50);
    EXPECT_FALSE(codes.tokens(9, QStringLiteral("../x"), QStringLiteral("x\n")).has_value());
    EXPECT_EQ(codes.lookupCount(), 2);
}

TEST_F(MarkdownCodeColorsTest, EditingACodeBlockKeepsItsColoursUntilTheNewAnalysis) {
    view->codeColors().setDirectories(kShippedFolder, userSyntax.path());
    show(QStringLiteral("```python\ndef f():\n    return 1\n```\n\nend"), 6);
    QB_WAIT_TRUE(colours(2).size() >= 1 && colours(3).size() >= 1, 20000);
    // Let any late announcement of the first analysis arrive before the edit is watched.
    QTest::qWait(300);
    const QSet<QString> before = colours(3);
    QSignalSpy changed(&view->codeColors(), &MarkdownCodeColors::changed);
    // Column 12 is the end of "    return 1", so the line becomes "    return 10". It still holds
    // a keyword and a number, which is why the set of colours is expected to be equal both before
    // and after the new analysis.
    document().insert(offsetOf(3, 12), QStringLiteral("0"));
    textView().visibleVisualLines();
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(colours(3), before);
    EXPECT_FALSE(colours(2).isEmpty());
    QB_WAIT_TRUE(changed.count() > 0, 20000);
    textView().visibleVisualLines();
    EXPECT_EQ(colours(3), before);
}

TEST_F(MarkdownCodeColorsTest, FenceLabelAndBlockWithoutLanguageStayUncoloured) {
    view->codeColors().setDirectories(kShippedFolder, userSyntax.path());
    show(QStringLiteral("```\ndef f():\n```\n\nend"), 5);
    // There is no event to wait for when nothing should happen, so the test gives an unwanted
    // analysis 200 ms to show itself.
    QTest::qWait(200);
    textView().visibleVisualLines();
    EXPECT_TRUE(colours(2).isEmpty());
}

TEST_F(MarkdownCodeColorsTest, PercentEscapedImagePathFindsTheFileWithASpace) {
    ASSERT_TRUE(QDir(folder.path()).mkpath(QStringLiteral("pics")));
    ASSERT_TRUE(convert({QStringLiteral("-size"), QStringLiteral("40x30"), QStringLiteral("xc:blue"),
                         folder.filePath(QStringLiteral("pics/My Photo.png"))}));
    // Relative paths are joined to the note's folder after percent decoding, so "%20" matches the
    // space in the file name. Web addresses give no path, absolute paths stay as they are and file
    // URLs lose their scheme.
    EXPECT_EQ(view->images().resolve(QStringLiteral("pics/My%20Photo.png")),
              folder.filePath(QStringLiteral("pics/My Photo.png")));
    EXPECT_EQ(view->images().resolve(QStringLiteral("https://example.com/a.png")), std::nullopt);
    EXPECT_EQ(view->images().resolve(QStringLiteral("/etc/x.png")), QStringLiteral("/etc/x.png"));
    EXPECT_EQ(view->images().resolve(QStringLiteral("file:///tmp/y.png")), QStringLiteral("/tmp/y.png"));
    show(QStringLiteral("![a](pics/My%20Photo.png)\nend"), 2);
    // The comma expression rebuilds the visible lines before each test of the condition, and its
    // parentheses keep the macro from splitting it into two arguments. An inline object with no
    // icon element left means that the picture itself is in place.
    QB_WAIT_TRUE((textView().visibleVisualLines(), elementsOfType<InlineObjectElement>(1).size() == 1 &&
                                                       elementsOfType<MarkdownImageIconElement>(1).empty()),
                 20000);
    EXPECT_EQ(elementsOfType<InlineObjectElement>(1).front()->inlineMetrics()->width, 40);
}

TEST_F(MarkdownCodeColorsTest, WideImageIsHeldAtTwoThousandFourHundredAndFitsTheView) {
    const QString path = folder.filePath(QStringLiteral("wide.png"));
    ASSERT_TRUE(
        convert({QStringLiteral("-size"), QStringLiteral("4800x1000"), QStringLiteral("xc:green"), path}));
    show(QStringLiteral("![w](wide.png)\nend"), 2);
    QB_WAIT_TRUE(view->images().get(path).has_value(), 30000);
    // 4800 by 1000 is halved to 2400 by 500, which keeps the proportions. The bitmap is checked
    // too, so the stored pixels are reduced and not just the reported size.
    EXPECT_EQ(view->images().get(path)->width, 2400);
    EXPECT_EQ(view->images().get(path)->height, 500);
    EXPECT_EQ(view->images().get(path)->bitmap.width(), 2400);
    QB_WAIT_TRUE((textView().visibleVisualLines(), elementsOfType<InlineObjectElement>(1).size() == 1 &&
                                                       elementsOfType<MarkdownImageIconElement>(1).empty()),
                 20000);
    const InlineMetrics metrics = *elementsOfType<InlineObjectElement>(1).front()->inlineMetrics();
    // The room for a picture is the view's width less the text's left edge and 16 pixels. The
    // height follows the 2400 to 500 ratio: with 480 pixels available it would be 100.
    const qreal available = textView().width() - textView().textLeft() - 16;
    EXPECT_DOUBLE_EQ(metrics.width, available);
    EXPECT_DOUBLE_EQ(metrics.ascent, available * 500 / 2400);
}

TEST_F(MarkdownCodeColorsTest, WidthHintLimitsTheImageAndZeroKeepsItsWidth) {
    ASSERT_TRUE(convert({QStringLiteral("-size"), QStringLiteral("300x100"), QStringLiteral("xc:red"),
                         folder.filePath(QStringLiteral("a.png"))}));
    show(QStringLiteral("![a|64](a.png)\n![a|0](a.png)\nend"), 3);
    QB_WAIT_TRUE((textView().visibleVisualLines(), elementsOfType<InlineObjectElement>(1).size() == 1 &&
                                                       elementsOfType<InlineObjectElement>(2).size() == 1 &&
                                                       elementsOfType<MarkdownImageIconElement>(1).empty()),
                 20000);
    // The picture is 300 wide. The hint 64 narrows it, while 0 sets no limit and leaves 300.
    EXPECT_EQ(elementsOfType<InlineObjectElement>(1).front()->inlineMetrics()->width, 64);
    EXPECT_EQ(elementsOfType<InlineObjectElement>(2).front()->inlineMetrics()->width, 300);
}

TEST_F(MarkdownCodeColorsTest, FifosAndOversizedFilesAreNeverRead) {
    const QString fifo = folder.filePath(QStringLiteral("pipe.png"));
    // Opening a FIFO for reading normally blocks until something opens it for writing, and nothing
    // does here. A decode that simply opened the path would hang the test.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    EXPECT_EQ(MarkdownImages::decode(fifo, {}), std::nullopt);
    const QString big = folder.filePath(QStringLiteral("big.png"));
    QFile file(big);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // One byte over the limit is the smallest size that must be refused. Resizing sets the length
    // without writing picture data.
    ASSERT_TRUE(file.resize(MarkdownImages::maxFileSize + 1));
    file.close();
    EXPECT_EQ(MarkdownImages::decode(big, {}), std::nullopt);
    EXPECT_EQ(MarkdownImages::decode(folder.filePath(QStringLiteral("none.png")), {}), std::nullopt);
}

TEST_F(MarkdownCodeColorsTest, DisposingWhileALargeImageDecodesRaisesNoChange) {
    const QString path = folder.filePath(QStringLiteral("large.png"));
    // The picture is this large so that decoding is still under way when the view is disposed.
    ASSERT_TRUE(convert(
        {QStringLiteral("-size"), QStringLiteral("6000x4000"), QStringLiteral("gradient:red-blue"), path}));
    show(QStringLiteral("![l](large.png)\nend"), 2);
    QSignalSpy changed(&view->images(), &MarkdownImages::changed);
    // Confirms that a load is really pending; otherwise the checks after dispose() would pass
    // without testing anything.
    ASSERT_EQ(view->images().pendingLoads(), 1);
    view->dispose();
    // First the worker has to finish, then the event loop runs for a while so that a notification
    // it had queued would be delivered and counted.
    BlockingWorkPool::instance()->waitForDone();
    QTest::qWait(100);
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(view->images().get(path), std::nullopt);
    view.reset();
    // Runs the event loop once more after the view is destroyed, so that a late delivery to it
    // would happen inside this test.
    QTest::qWait(50);
}

} // namespace
