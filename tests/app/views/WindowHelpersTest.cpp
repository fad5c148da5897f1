/*
 * Checks the helpers around top-level windows: fitting sizes, placing dialogs, finding the last
 * line of a log, parsing file filters, redrawing stale surfaces, dragging by the background and
 * following the language. Calculations on plain values run as tables or direct calls, while tests
 * that build widgets use a fixture that first makes sure the application exists. The surface tests
 * replace the platform's windowing with a fake, set its answers and read back its redraw count.
 * Redraws come through the event loop, so those tests wait with a time limit before they compare.
 */
#include "app/views/ConversationLog.h"
#include "app/views/DialogWindows.h"
#include "app/views/LanguageChange.h"
#include "app/views/MacOsSurfaceGuard.h"
#include "app/views/StorageProviderFileSave.h"
#include "app/views/WindowBackgroundDrag.h"
#include "app/views/WindowSizing.h"
#include "core/Exception.h"

#include "app/ShellTestApplication.h"

#include "support/LanguageScope.h"
#include "support/QtWait.h"

#include <gtest/gtest.h>

#include <QPlainTextEdit>
#include <QTest>
#include <QWidget>

#include <limits>

using namespace qb;

namespace {

// NaN is unequal even to itself, so it can stand among a table's inputs but not in its expected
// column.
const double notANumber = std::numeric_limits<double>::quiet_NaN();

// A windowing object whose surface answer the test sets, counting redraw requests.
class FakeWindowing : public IMacOsWindowing {
public:
    // An empty value means that the state of the surface is unknown, which is different from
    // false, a stale surface.
    std::optional<bool> upToDate;
    int redraws = 0;
    // A value of 0 or more overrides upToDate. With 3 the surface is stale after 0, 1 and 2
    // redraws and current from the third on; -1 switches this off.
    int staleUntilRedraws = -1; // the surface catches up after this many redraws

    bool attachToParentSpace(QWidget*) override { return false; }
    std::optional<bool> isSurfaceUpToDate(QWidget*) override {
        if (staleUntilRedraws >= 0)
            return redraws >= staleUntilRedraws;
        return upToDate;
    }
    void requestRedraw(QWidget*) override { ++redraws; }
    bool enableWindowList() override { return false; }
    void setWindowListTitle(QWidget*, const QString&) override {}
};

class WindowHelpersTest : public ::testing::Test {
protected:
    void SetUp() override { test::ensureShellTestApplication(); }
};

} // namespace

// A size above the limit shrinks to available minus margin, but not below the minimum: 1200 in
// 1000 gives 952, or 980 when the minimum is 980. A smaller size is not enlarged. If the available
// space is NaN, zero or less than the margin, the current size stays. A NaN current size becomes
// the limit, and a NaN minimum does not count.
TEST(WindowSizingFitTest, FitsOneDimension) {
    const struct {
        double current, available, minimum, margin, expected;
    } cases[] = {
        {800, 1000, 300, 48, 800}, {1200, 1000, 300, 48, 952},        {1200, 1000, 980, 48, 980},
        {1200, 40, 300, 48, 1200}, {notANumber, 1000, 300, 48, 952},  {1200, notANumber, 300, 48, 1200},
        {1200, 0, 300, 48, 1200},  {1200, 1000, notANumber, 48, 952}, {1392, 1440, 0, 48, 1392},
        {1600, 1440, 0, 48, 1392}, // a 2880-pixel screen at scale 2
    };
    for (const auto& c : cases)
        EXPECT_EQ(WindowSizing::fit(c.current, c.available, c.minimum, c.margin), c.expected)
            << c.current << " in " << c.available << " min " << c.minimum;
}

TEST_F(WindowHelpersTest, ClampToScreenShrinksAnOversizedWindowToTheWorkingArea) {
    QWidget window;
    window.setMinimumSize(100, 100);
    window.resize(100000, 100000);
    WindowSizing::clampToScreen(&window);
    const QRect area = window.screen()->availableGeometry();
    // The 48 pixels are taken once from each dimension, not once per side, so a working area 1440
    // wide leaves 1392.
    EXPECT_EQ(window.width(), area.width() - 48);
    EXPECT_EQ(window.height(), area.height() - 48);

    window.resize(300, 200);
    WindowSizing::clampToScreen(&window);
    EXPECT_EQ(window.size(), QSize(300, 200));
    EXPECT_THROW(WindowSizing::clampToScreen(nullptr), ArgumentNullException);
}

// The result is the offset just after the last line feed, or 0 without one. "one\ntwo\nthree"
// gives 4 + 4 = 8. For "a\n" the last line is empty and the caret goes to the end of the text,
// offset 2.
TEST(ConversationLogTest, CaretGoesToTheStartOfTheLastLine) {
    const struct {
        const char* text;
        int caret;
    } cases[] = {{"a\nb", 2}, {"a\n", 2}, {"", 0}, {"abc", 0}, {"one\ntwo\nthree", 8}};
    for (const auto& c : cases)
        EXPECT_EQ(ConversationLog::lastLineStart(QString::fromLatin1(c.text)), c.caret) << c.text;
}

TEST_F(WindowHelpersTest, ScrollToLastLineMovesTheCaret) {
    QPlainTextEdit box;
    box.setPlainText(QStringLiteral("first\nsecond\nthird"));
    ConversationLog::scrollToLastLine(&box);
    // "first" and "second" take 6 and 7 characters with their line feeds, so "third" starts at 13.
    EXPECT_EQ(box.textCursor().position(), 13);
    EXPECT_THROW(ConversationLog::scrollToLastLine(nullptr), ArgumentNullException);
}

// Entries are separated by ";;", and the label keeps its bracketed patterns.
TEST(ParseQtFilterTest, SplitsLabelsAndPatterns) {
    using Type = StorageProviderFileSave::FileType;
    const auto types =
        StorageProviderFileSave::parseQtFilter(QStringLiteral("Text files (*.txt *.log);;All files (*)"));
    ASSERT_EQ(types.size(), 2);
    // The extra parentheses keep the macro from splitting the braced value at its commas.
    EXPECT_EQ(types[0], (Type{QStringLiteral("Text files (*.txt *.log)"), {"*.txt", "*.log"}}));
    EXPECT_EQ(types[1], (Type{QStringLiteral("All files (*)"), {"*"}}));

    // Blanks around an entry are trimmed, and the empty entry inside ";;;;" is dropped. Without a
    // proper pair of brackets an entry matches everything, so "Reversed )x(" keeps its whole text
    // as the label and gets "*".
    const auto odd = StorageProviderFileSave::parseQtFilter(QStringLiteral(" Plain ;;;;Reversed )x( "));
    ASSERT_EQ(odd.size(), 2);
    EXPECT_EQ(odd[0], (Type{QStringLiteral("Plain"), {"*"}}));
    EXPECT_EQ(odd[1], (Type{QStringLiteral("Reversed )x("), {"*"}}));
    EXPECT_THROW(StorageProviderFileSave::parseQtFilter(QString()), ArgumentNullException);
}

// The dot is part of the match: ".csv" counts although nothing stands before it, while "csv" does
// not.
TEST(ParseQtFilterTest, CsvNamesIgnoreCase) {
    EXPECT_TRUE(StorageProviderFileSave::isCsvName(QStringLiteral("results.CSV")));
    EXPECT_TRUE(StorageProviderFileSave::isCsvName(QStringLiteral(".csv")));
    EXPECT_FALSE(StorageProviderFileSave::isCsvName(QStringLiteral("csv")));
    EXPECT_FALSE(StorageProviderFileSave::isCsvName(QStringLiteral("failed_files.txt")));
}

TEST_F(WindowHelpersTest, SurfaceGuardRedrawsAStaleSurfaceAtMostSixtyTimesPerEpisode) {
    // Declared before the window, so it is destroyed after it and the pointer given to the guard
    // stays valid for the window's whole life.
    FakeWindowing windowing;
    windowing.upToDate = false;
    QWidget window;
    auto* guard = MacOsSurfaceGuard::attach(&window, &windowing);
    // A second attach returns the existing guard. Two guards on one window would both count their
    // redraws here and spoil the limit of 60.
    EXPECT_EQ(MacOsSurfaceGuard::attach(&window, &windowing), guard);
    window.show();
    QB_WAIT_TRUE(!guard->probePending() && windowing.redraws >= 60, 30000);
    // The wait above also ends when the count has passed 60. This pause gives a surplus redraw
    // time to arrive before the exact comparison.
    QTest::qWait(60);
    EXPECT_EQ(windowing.redraws, 60);

    // A resize begins a new episode with its own 60 redraws, so the total goes from 60 to 120
    // although the surface has stayed stale throughout.
    window.resize(window.width() + 10, window.height());
    QB_WAIT_EQ(windowing.redraws, 120, 30000);
}

TEST_F(WindowHelpersTest, SurfaceGuardStopsWhenTheSurfaceCatchesUpAndIgnoresUnknown) {
    FakeWindowing windowing;
    windowing.staleUntilRedraws = 3;
    QWidget window;
    auto* guard = MacOsSurfaceGuard::attach(&window, &windowing);
    window.show();
    // Both conditions are needed: a count of 3 with a probe still pending could yet grow.
    QB_WAIT_TRUE(windowing.redraws == 3 && !guard->probePending(), 30000);

    FakeWindowing unknown; // no Metal layer: never redrawn
    QWidget other;
    auto* otherGuard = MacOsSurfaceGuard::attach(&other, &unknown);
    other.show();
    QB_WAIT_TRUE(!otherGuard->probePending(), 30000);
    EXPECT_EQ(unknown.redraws, 0);
    EXPECT_THROW(MacOsSurfaceGuard::attach(nullptr, &windowing), ArgumentNullException);
    EXPECT_THROW(MacOsSurfaceGuard::attach(&window, nullptr), ArgumentNullException);
}

TEST_F(WindowHelpersTest, BackgroundDragOnlyForFramelessWindowsAndTheLeftMouseButton) {
    QWidget framed;
    QWidget frameless(nullptr, Qt::FramelessWindowHint);
    // A move needs a frameless window, the left button and true as the last argument. Each refused
    // case differs from the accepted one in a single point.
    EXPECT_FALSE(WindowBackgroundDrag::startsMove(&framed, Qt::LeftButton, true));
    EXPECT_TRUE(WindowBackgroundDrag::startsMove(&frameless, Qt::LeftButton, true));
    EXPECT_FALSE(WindowBackgroundDrag::startsMove(&frameless, Qt::RightButton, true));
    EXPECT_FALSE(WindowBackgroundDrag::startsMove(&frameless, Qt::LeftButton, false));
    WindowBackgroundDrag::attach(&frameless);
    // Attaching twice must leave one drag object, as the count of children shows.
    WindowBackgroundDrag::attach(&frameless);
    EXPECT_EQ(frameless.findChildren<WindowBackgroundDrag*>().size(), 1);
}

TEST_F(WindowHelpersTest, PrepareRequiresBothWindows) {
    QWidget owner;
    QWidget dialog;
    EXPECT_THROW(DialogWindows::prepare(nullptr, &dialog), ArgumentNullException);
    EXPECT_THROW(DialogWindows::prepare(&owner, nullptr), ArgumentNullException);
    DialogWindows::prepare(&owner, &dialog);
    // Preparing a dialog also attaches a surface guard to it, which find() then returns.
    EXPECT_NE(MacOsSurfaceGuard::find(&dialog), nullptr);
}

// A dialog has its place over the owner before it is first shown, so the window
// manager gets it with the window; one the caller placed keeps its place.
TEST_F(WindowHelpersTest, PrepareCentresTheDialogOverItsOwnerBeforeItShows) {
    QWidget owner;
    owner.setGeometry(100, 80, 600, 400);
    owner.show();
    // The expected place comes from the owner's frame geometry, which is dependable once the
    // window is on screen.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&owner));
    QWidget dialog(&owner, Qt::Dialog);
    dialog.resize(200, 100);
    DialogWindows::prepare(&owner, &dialog);
    EXPECT_TRUE(dialog.testAttribute(Qt::WA_Moved));
    // Half of the 200 by 100 dialog is taken from the owner's centre, which gives the dialog's top
    // left corner.
    EXPECT_EQ(dialog.pos(), owner.frameGeometry().center() - QPoint(100, 50));
    QWidget placed(&owner, Qt::Dialog);
    placed.resize(200, 100);
    // move() sets WA_Moved, the mark of an explicitly placed widget, before prepare() sees the
    // dialog.
    placed.move(5, 6);
    DialogWindows::prepare(&owner, &placed);
    EXPECT_EQ(placed.pos(), QPoint(5, 6));
}

// In the first case QRect::center() of the owner is (639, 389), and taking off half of 520 by 188
// gives (379, 295). An owner hanging off the left would put the dialog at a negative x, which
// becomes 0. One below the bottom is held at 800 - 300 = 500. A dialog that cannot fit keeps its
// top left corner in the area.
TEST(DialogPlacementTest, CentredOverTheOwnerAndHeldInTheWorkingArea) {
    const QRect area(0, 0, 1280, 800);
    const struct {
        const char* name;
        QRect owner;
        QSize size;
        QPoint place;
    } cases[] = {
        {"over the owner", QRect(40, 0, 1200, 780), QSize(520, 188), QPoint(379, 295)},
        {"an owner hanging off the left", QRect(-900, 100, 1000, 600), QSize(400, 200), QPoint(0, 299)},
        {"an owner below the bottom", QRect(100, 700, 600, 400), QSize(300, 300), QPoint(249, 500)},
        {"a dialog larger than the area", QRect(0, 0, 1280, 800), QSize(1400, 900), QPoint(0, 0)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DialogWindows::placeOver(c.owner, c.size, area), c.place) << c.name;
}

TEST_F(WindowHelpersTest, LanguageChangeRetextsOnceForEveryChangeInTheNewLanguage) {
    test::LanguageScope english("en");
    QObject owner;
    QStringList seen;
    // The callback reads the language itself, so the list shows that the new language is already
    // set when it runs. Setting "de" a second time is no change and adds nothing.
    LanguageChange::follow(&owner, [&seen] { seen.append(Loc::instance().language()); });
    Loc::instance().setLanguage(QStringLiteral("de"));
    Loc::instance().setLanguage(QStringLiteral("de"));
    Loc::instance().setLanguage(QStringLiteral("fr"));
    EXPECT_EQ(seen, QStringList({QStringLiteral("de"), QStringLiteral("fr")}));
    // A window that cuts its connections to the catalog hears no more.
    QObject::disconnect(&Loc::instance(), nullptr, &owner, nullptr);
    Loc::instance().setLanguage(QStringLiteral("es"));
    EXPECT_EQ(seen.size(), 2);
}

TEST_F(WindowHelpersTest, LanguageChangeEndsWithItsOwner) {
    test::LanguageScope english("en");
    int runs = 0;
    auto owner = std::make_unique<QObject>();
    LanguageChange::follow(owner.get(), [&runs] { ++runs; });
    Loc::instance().setLanguage(QStringLiteral("de"));
    // Destroying the owner ends the following without an explicit disconnect: the change to "fr"
    // no longer raises the count.
    owner.reset();
    Loc::instance().setLanguage(QStringLiteral("fr"));
    EXPECT_EQ(runs, 1);
    EXPECT_THROW(LanguageChange::follow(nullptr, [] {}), ArgumentNullException);
}
