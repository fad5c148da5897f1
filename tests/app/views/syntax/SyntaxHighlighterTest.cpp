/*
 * Runs the syntax highlighter against a real, shown text editor and reads the results back from
 * the tokens and from the colours of the visual lines in view. The fixture counts statusChanged
 * signals, and that count is how tests tell that a pass ended, that exactly one more followed, or
 * that none ran. Tests of timing pass in a manual scheduler, whose virtual time moves only when
 * advanced, while tokenising still needs real event loop time. The remaining tests check, without
 * an editor, how changed token ranges are computed, how the definitions folder is chosen and that
 * a null editor is refused.
 */
#include "app/ShellTestApplication.h"
#include "support/ManualDelayScheduler.h"
#include "support/QtWait.h"

#include "app/views/editor/TextArea.h"
#include "app/views/editor/TextDocument.h"
#include "app/views/editor/TextEditor.h"
#include "app/views/editor/TextView.h"
#include "app/views/editor/VisualLine.h"
#include "app/views/syntax/SyntaxHighlighter.h"

#include "core/Exception.h"

#include <QDir>
#include <QFile>
#include <QPalette>
#include <QSet>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace qb;
using namespace qb::test;
using namespace std::chrono_literals;

namespace {

// The definitions are read from the source tree named at build time, so the tests exercise the
// shipped files themselves and not a copy.
const QString kShippedFolder = QStringLiteral(QB_SOURCE_ROOT "/src/app/syntax");

const QString kCSource = QStringLiteral("#include <stdio.h>\n"
                                        "// greet the world\n"
                                        "int main(void) {\n"
                                        "    const char* text = \"hello\";\n"
                                        "    return printf(\"%s\\n\", text) > 0 ? 0 : 1;\n"
                                        "}\n");

// Base and text are set explicitly, so the choice between light and dark does not depend on the
// desktop the tests run on.
QPalette darkPalette() {
    QPalette palette;
    palette.setColor(QPalette::Base, QColor(0x1B, 0x1B, 0x1B));
    palette.setColor(QPalette::Text, QColor(0xF0, 0xF0, 0xF0));
    return palette;
}

QPalette lightPalette() {
    QPalette palette;
    palette.setColor(QPalette::Base, Qt::white);
    palette.setColor(QPalette::Text, Qt::black);
    return palette;
}

class SyntaxHighlighterTest : public ::testing::Test {
protected:
    // Declared first so that the application exists before any other member, and before SetUp
    // creates the first widget.
    struct ApplicationFirst {
        ApplicationFirst() { ensureShellTestApplication(); }
    } applicationFirst;

    void SetUp() override {
        ASSERT_TRUE(userFolder.isValid());
        editor = std::make_unique<TextEditor>();
        editor->setPalette(lightPalette());
        editor->resize(640, 400);
        editor->show();
    }

    // The highlighter works on a raw pointer to the editor, so it has to go first.
    void TearDown() override {
        highlighter.reset();
        editor.reset();
    }

    // Without a scheduler argument the highlighter is given null. The connection is made before
    // any load starts, so no status is missed, and it ends when the highlighter is destroyed.
    void makeHighlighter(IDelayScheduler* scheduler = nullptr) {
        highlighter = std::make_unique<SyntaxHighlighter>(editor.get(), scheduler);
        QObject::connect(highlighter.get(), &SyntaxHighlighter::statusChanged, [this] { ++statusCount; });
    }

    // Starts the load and returns once the catalog answered and the first pass ran.
    void load(const QString& fileName) {
        // The task is kept in a local so that it lives through the wait. The count is never reset,
        // so this wait only proves something for the first load of a test; later passes need a
        // count taken beforehand.
        auto task = highlighter->loadAsync(fileName, kShippedFolder, userFolder.path());
        QB_WAIT_TRUE(statusCount > 0 && !highlighter->isRunning(), 20000);
    }

    // The foreground colours drawn on the lines in view.
    QSet<QString> drawnColours() {
        // Collects only colours that differ from the palette's text colour, so an empty set means
        // plain text. QColor::name() gives lower-case digits, hence the upper-casing: #6a737d is
        // stored as #6A737D, the form the tests compare with.
        QSet<QString> colours;
        const QString plain = editor->palette().color(QPalette::Text).name();
        for (VisualLine* line : editor->textView()->visibleVisualLines()) {
            for (const auto& element : line->elements()) {
                const QString name = element->style().foreground.color().name();
                if (name != plain)
                    colours.insert(name.toUpper());
            }
        }
        return colours;
    }

    QTemporaryDir userFolder;
    std::unique_ptr<TextEditor> editor;
    std::unique_ptr<SyntaxHighlighter> highlighter;
    int statusCount = 0;
};

TEST_F(SyntaxHighlighterTest, ShippedCDefinitionColoursACFileWithSeveralStyles) {
    editor->setText(kCSource);
    makeHighlighter();
    load(QStringLiteral("hello.c"));
    EXPECT_EQ(highlighter->definitionName(), QStringLiteral("C/C++"));
    EXPECT_FALSE(highlighter->limited());
    EXPECT_TRUE(highlighter->errorText().isEmpty()) << highlighter->errorText().toStdString();
    // The folder reported is the user's one, even though the definition in use came from the
    // shipped folder.
    EXPECT_EQ(highlighter->definitionsFolder(), userFolder.path());
    const QSet<QString> colours = drawnColours();
    EXPECT_GE(colours.size(), 3) << QStringList(colours.values()).join(u' ').toStdString();
    // The comment line is drawn in the comment colour of the light theme.
    const auto& comment = editor->textView()->visualLine(2)->elements();
    ASSERT_FALSE(comment.empty());
    EXPECT_EQ(comment.front()->style().foreground.color(), QColor(QStringLiteral("#6A737D")));
}

TEST_F(SyntaxHighlighterTest, UnknownExtensionStaysPlainAndStartsNoPass) {
    editor->setText(kCSource);
    makeHighlighter();
    // Load waits for a status, so this also shows that a file without a definition still reports
    // one instead of leaving the caller waiting.
    load(QStringLiteral("notes.unknownext"));
    EXPECT_EQ(highlighter->definition(), nullptr);
    EXPECT_FALSE(highlighter->colorizer().hasTokens());
    EXPECT_TRUE(drawnColours().isEmpty());
}

TEST_F(SyntaxHighlighterTest, TenKeystrokesDuringOnePassGiveExactlyOneFurtherPass) {
    ManualDelayScheduler scheduler;
    QString large;
    // Stops at the first length above waitLength, which is enough to make a pass wait on the
    // scheduler before it tokenises.
    while (large.size() <= SyntaxHighlighter::waitLength)
        large += kCSource;
    editor->setText(large);
    makeHighlighter(&scheduler);
    auto task = highlighter->loadAsync(QStringLiteral("big.c"), kShippedFolder, userFolder.path());
    // The first pass of a large text waits on the scheduler.
    QB_WAIT_TRUE(highlighter->isRunning() && scheduler.pendingCount() > 0, 20000);
    // The ten keys are split around the advance: five fall into the delay before tokenising, five
    // come after the delay has been released. Both kinds must merge into the same single further
    // pass.
    for (int i = 0; i < 5; ++i)
        editor->textArea()->replaceSelection(QStringLiteral("x"), true);
    scheduler.advance(150ms);
    for (int i = 0; i < 5; ++i)
        editor->textArea()->replaceSelection(QStringLiteral("y"), true);
    // The first pass still reports once although its text is outdated by now.
    QB_WAIT_EQ(statusCount, 1, 20000);
    // The one further pass waits again, then tokenises the text with all ten keys.
    QB_WAIT_TRUE(scheduler.pendingCount() > 0, 20000);
    scheduler.advance(150ms);
    QB_WAIT_TRUE(!highlighter->isRunning(), 20000);
    EXPECT_EQ(statusCount, 2);
    // Moves virtual time far beyond the delay and then gives the event loop real time, so a third
    // pass would show up either as a status or as a pending delay.
    scheduler.advance(1000ms);
    QTest::qWait(100);
    EXPECT_EQ(statusCount, 2);
    EXPECT_EQ(scheduler.pendingCount(), 0u);
}

TEST_F(SyntaxHighlighterTest, TwoMillionCharactersAreHighlightedAndOneMoreIsLimited) {
    // The four characters subtracted are the two comment marks of two characters each, so the text
    // is exactly limitLength long: for two million, 1,999,996 letters plus 4.
    const QString comment =
        QStringLiteral("/*") + QString(int(SyntaxHighlighter::limitLength) - 4, u'a') + QStringLiteral("*/");
    ASSERT_EQ(comment.size(), SyntaxHighlighter::limitLength);
    editor->setText(comment);
    makeHighlighter();
    load(QStringLiteral("long.c"));
    EXPECT_FALSE(highlighter->limited());
    // The whole text is one block comment, so it must come back as a single token spanning all of
    // it. The assertion also guards the call to front().
    ASSERT_EQ(highlighter->colorizer().tokens().size(), 1);
    EXPECT_EQ(highlighter->colorizer().tokens().front().length, SyntaxHighlighter::limitLength);

    const int before = statusCount;
    // One character past the limit. The edit itself starts the next pass without another load, and
    // the count taken before tells its status from the first one.
    editor->document()->insert(comment.size(), QStringLiteral(" "));
    QB_WAIT_TRUE(statusCount > before && !highlighter->isRunning(), 20000);
    EXPECT_TRUE(highlighter->limited());
    EXPECT_FALSE(highlighter->colorizer().hasTokens());
    EXPECT_TRUE(drawnColours().isEmpty());
}

TEST_F(SyntaxHighlighterTest, RuleMatchingEmptyTextGivesTheLimitedStatusWithoutColours) {
    QFile file(userFolder.filePath(QStringLiteral("empty-match.json")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The pattern matches any run of b, even an empty one, after an a. In "ab ac" it finds "b" at
    // offset 1, but at offset 4, after the second a, it matches nothing at all, and that empty
    // match is what ends the pass as limited.
    file.write(R"({"version": 1, "name": "Broken", "extensions": [".zz"],
                  "styles": {"s": {"light": "#112233", "dark": "#445566"}},
                  "rules": [{"pattern": "(?<=a)b*", "style": "s"}]})");
    // Closing flushes the definition to disk before the load reads the folder.
    file.close();
    editor->setText(QStringLiteral("ab ac"));
    makeHighlighter();
    load(QStringLiteral("file.zz"));
    EXPECT_EQ(highlighter->definitionName(), QStringLiteral("Broken"));
    EXPECT_TRUE(highlighter->limited());
    EXPECT_FALSE(highlighter->colorizer().hasTokens());
    EXPECT_TRUE(drawnColours().isEmpty());
}

TEST_F(SyntaxHighlighterTest, SelectAllAndPasteDropTheOldColoursAtOnce) {
    editor->setText(kCSource);
    makeHighlighter();
    load(QStringLiteral("hello.c"));
    ASSERT_FALSE(drawnColours().isEmpty());
    editor->textArea()->selectAll();
    editor->textArea()->replaceSelection(QStringLiteral("// new text\nint x;\n"));
    // No event loop ran: the colours went with the replaced text itself.
    EXPECT_TRUE(highlighter->colorizer().current(*editor->document()).isEmpty());
    EXPECT_TRUE(drawnColours().isEmpty());
    // Only now does the event loop run, and the pass started by the edit colours the new text.
    QB_WAIT_TRUE(!drawnColours().isEmpty() && !highlighter->isRunning(), 20000);
}

TEST_F(SyntaxHighlighterTest, ColoursFollowTypingBeforeTheNextPass) {
    editor->setText(QStringLiteral("int value = 42;\n"));
    makeHighlighter();
    load(QStringLiteral("a.c"));
    const QList<SyntaxToken> before = highlighter->colorizer().current(*editor->document());
    ASSERT_FALSE(before.isEmpty());
    // No event loop runs between the insert and the next read, so the shift comes from mapping the
    // stored tokens through the edit: "int" moves from 0 to 3 with its length still 3.
    editor->document()->insert(0, QStringLiteral("   "));
    const QList<SyntaxToken> mapped = highlighter->colorizer().current(*editor->document());
    ASSERT_EQ(mapped.size(), before.size());
    for (qsizetype i = 0; i < mapped.size(); ++i) {
        EXPECT_EQ(mapped[i].start, before[i].start + 3);
        EXPECT_EQ(mapped[i].length, before[i].length);
    }
    // Typing inside "value" keeps the tokens on both sides where they were.
    editor->document()->insert(7, QStringLiteral("zz"));
    const QList<SyntaxToken> inside = highlighter->colorizer().current(*editor->document());
    EXPECT_EQ(inside.front().start, 3); // "int"
    EXPECT_EQ(inside.last().start, mapped.last().start + 2);
}

TEST_F(SyntaxHighlighterTest, ThemeSwitchRecoloursWithoutAPass) {
    editor->setText(kCSource);
    makeHighlighter();
    load(QStringLiteral("hello.c"));
    const int passes = statusCount;
    ASSERT_TRUE(drawnColours().contains(QStringLiteral("#6A737D")));
    editor->setPalette(darkPalette());
    // Read straight after the palette change, before the event loop runs, so the switch must take
    // effect within setPalette itself. The tokens stay and only their colours are chosen anew.
    EXPECT_TRUE(highlighter->colorizer().isDark());
    EXPECT_FALSE(highlighter->isRunning());
    const QSet<QString> dark = drawnColours();
    EXPECT_TRUE(dark.contains(QStringLiteral("#8B949E")));
    EXPECT_FALSE(dark.contains(QStringLiteral("#6A737D")));
    // Gives a wrongly queued pass the chance to run and raise the count.
    QTest::qWait(50);
    EXPECT_EQ(statusCount, passes);
}

TEST_F(SyntaxHighlighterTest, ClosingDuringAPassRaisesNoStatusAfterwards) {
    ManualDelayScheduler scheduler;
    QString large;
    while (large.size() <= SyntaxHighlighter::waitLength)
        large += kCSource;
    editor->setText(large);
    makeHighlighter(&scheduler);
    auto task = highlighter->loadAsync(QStringLiteral("big.c"), kShippedFolder, userFolder.path());
    QB_WAIT_TRUE(highlighter->isRunning() && scheduler.pendingCount() > 0, 20000);
    scheduler.advance(150ms); // the pass now tokenises on a worker
    highlighter->dispose();
    EXPECT_FALSE(highlighter->isRunning());
    // An edit after dispose must not start a pass. The waits that follow cover both sources of a
    // late status: a worker finishing in real time and a delay ending in virtual time.
    editor->document()->insert(0, QStringLiteral("x"));
    QTest::qWait(300);
    scheduler.advance(1000ms);
    QTest::qWait(50);
    EXPECT_EQ(statusCount, 0);
    EXPECT_FALSE(highlighter->colorizer().hasTokens());
}

TEST_F(SyntaxHighlighterTest, DestroyingDuringAPassIsQuiet) {
    editor->setText(kCSource);
    makeHighlighter();
    auto task = highlighter->loadAsync(QStringLiteral("hello.c"), kShippedFolder, userFolder.path());
    // The load has only just started and its task is still held here, so whatever completes later
    // must cope with the highlighter being gone. The editor lives on, and its empty transformer
    // list shows that the colorizer was taken out.
    highlighter.reset();
    QTest::qWait(200);
    EXPECT_EQ(statusCount, 0);
    EXPECT_TRUE(editor->textView()->lineTransformers().empty());
}

TEST(SyntaxColorizerRangeTest, ChangedRangeCoversOnlyTheTokensThatDiffer) {
    const SyntaxStyle a{QStringLiteral("#000001"), QStringLiteral("#000002")};
    const SyntaxStyle b{QStringLiteral("#000003"), QStringLiteral("#000004")};
    struct Case {
        QList<SyntaxToken> before;
        QList<SyntaxToken> after;
        std::optional<std::pair<qsizetype, qsizetype>> range;
    };
    // Ranges run from the first differing token's start to the furthest end on either side, with
    // equal tokens at the front and back left out. In the third case b grows from 5..7 to 5..9
    // between two unchanged neighbours, which gives 5 to 9. A token that only changes style counts
    // as different, and equal lists give no range.
    const std::vector<Case> cases = {
        {{}, {}, std::nullopt},
        {{{0, 3, a}, {5, 2, b}}, {{0, 3, a}, {5, 2, b}}, std::nullopt},
        {{{0, 3, a}, {5, 2, b}, {9, 1, a}}, {{0, 3, a}, {5, 4, b}, {9, 1, a}}, std::make_pair(5, 9)},
        {{{0, 3, a}}, {{0, 3, a}, {4, 2, b}}, std::make_pair(4, 6)},
        {{{0, 3, a}, {4, 2, b}}, {{4, 2, b}}, std::make_pair(0, 3)},
        {{{0, 3, a}}, {{0, 3, b}}, std::make_pair(0, 3)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SyntaxColorizer::changedRange(c.before, c.after), c.range);
}

TEST(SyntaxHighlighterStaticTest, DefaultDirectoryPrefersTheBundleResources) {
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    QDir(root.path()).mkpath(QStringLiteral("MacOS"));
    // Neither candidate folder exists yet, so the answer is the folder beside the program,
    // returned without being created.
    EXPECT_EQ(SyntaxHighlighter::defaultDirectory(root.filePath(QStringLiteral("MacOS"))),
              root.filePath(QStringLiteral("MacOS/syntax")));
    // Once Resources/syntax exists next to the program's own folder, it wins.
    QDir(root.path()).mkpath(QStringLiteral("Resources/syntax"));
    EXPECT_EQ(SyntaxHighlighter::defaultDirectory(root.filePath(QStringLiteral("MacOS"))),
              root.filePath(QStringLiteral("Resources/syntax")));
}

TEST(SyntaxHighlighterStaticTest, DefaultDirectoryFindsTheInstalledDefinitions) {
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    QDir(root.path()).mkpath(QStringLiteral("bin"));
    QDir(root.path()).mkpath(QStringLiteral("share/quillbarrow/syntax"));
    // The installed location is found relative to the program: one level up from bin, then down
    // into share.
    EXPECT_EQ(SyntaxHighlighter::defaultDirectory(root.filePath(QStringLiteral("bin"))),
              root.filePath(QStringLiteral("share/quillbarrow/syntax")));
    // Definitions beside the program (a build folder, a release tree) come first.
    QDir(root.path()).mkpath(QStringLiteral("bin/syntax"));
    EXPECT_EQ(SyntaxHighlighter::defaultDirectory(root.filePath(QStringLiteral("bin"))),
              root.filePath(QStringLiteral("bin/syntax")));
}

TEST(SyntaxHighlighterStaticTest, MissingEditorIsRefused) {
    ensureShellTestApplication();
    try {
        SyntaxHighlighter highlighter(nullptr);
        // Reached only if the constructor accepts null. Another exception type is not caught here,
        // so it fails the test as well.
        FAIL();
    } catch (const ArgumentNullException& error) {
        // The message must name the offending argument, not merely be of the right type.
        EXPECT_NE(QString::fromUtf8(error.what()).indexOf(QStringLiteral("editor")), -1);
    }
}

} // namespace
