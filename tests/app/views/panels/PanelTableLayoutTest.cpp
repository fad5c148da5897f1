/*
 * Pins down the numbers the panel is drawn with: column positions, row height, cell text, derived
 * colors, tile sizes and icon outlines. The table layout holds widths, fonts and colors and raises
 * one changed signal for each setter call that alters something, so those tests count signals as
 * well as values. Colors, tile metrics and icon paths are computed without a layout and are tested
 * by direct calls. Most expectations are exact, so a change in rounding or margins shows up here.
 */
#include "app/views/panels/PanelTableLayout.h"
#include "PanelTestApplication.h"
#include "app/views/panels/IconPathParser.h"
#include "app/views/panels/PanelColors.h"
#include "app/views/panels/PanelFileIcons.h"
#include "app/views/panels/PanelIconMetrics.h"
#include "app/views/panels/PanelRowPainter.h"
#include "app/views/panels/TopBarIcons.h"

#include <QFontMetricsF>
#include <QSignalSpy>
#include <gtest/gtest.h>

namespace qb {
namespace {

// Font metrics need a running GUI application, so it is ensured once before the first test of this
// suite. The tests below that use plain TEST do without it.
class PanelTableLayoutTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { test::ensurePanelTestApplication(); }
};

TEST_F(PanelTableLayoutTest, StartsWithTheDefaultColumns) {
    PanelTableLayout layout;
    EXPECT_EQ(layout.columnWidths(), (QList<int>{320, 110, 170, 120}));
    // Each offset is the sum of the widths before it: 320, then 320 + 110 = 430, then 430 + 170 =
    // 600. The last width brings the total to 720.
    EXPECT_EQ(layout.columnOffsets(), (QList<double>{0, 320, 430, 600}));
    EXPECT_EQ(layout.totalWidth(), 720);
    EXPECT_EQ(layout.rowHeight(), 22);
    EXPECT_EQ(layout.cursorFrameBrush(), QColor(0xFF, 0x8C, 0x00));
}

// A size or a time too wide for its cell is never cut to a prefix that reads as another
// value; names are trimmed with a trailing ellipsis as before.
TEST_F(PanelTableLayoutTest, ACellShownWholeIsItsTextOrTheEllipsisAlone) {
    PanelTableLayout layout;
    const QFontMetricsF metrics(layout.normalFont());
    const QString size = QStringLiteral("524288000 B");
    // The exact width of the text is the boundary: with this much room it is still shown whole,
    // with one pixel less it no longer fits. Measuring it here keeps the cases independent of the
    // installed font.
    const double fits = metrics.horizontalAdvance(size);
    struct Case {
        const char* name;
        double room;
        bool whole;
        QString shown;
    };
    const Case cases[] = {
        {"a size with room is whole", fits, true, size},
        {"a size without room is the ellipsis", fits - 1, true, QStringLiteral("\u2026")},
        {"a name without room is trimmed", fits - 1, false,
         metrics.elidedText(size, Qt::ElideRight, fits - 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PanelRowPainter::shownText(metrics, size, c.room, c.whole), c.shown);
    }
    // Shows what the whole flag prevents: without it the cut text still begins with digits and
    // could pass for a smaller size.
    EXPECT_TRUE(
        PanelRowPainter::shownText(metrics, size, fits - 1, false).startsWith(QStringLiteral("5242")));
}

TEST_F(PanelTableLayoutTest, ColumnAtFindsTheColumnUnderX) {
    PanelTableLayout layout;
    const struct {
        double x;
        std::optional<int> column;
    } cases[] = {{319.9, 0}, {320, 1}, {0, 0}, {719.9, 3}, {720, std::nullopt}, {-0.1, std::nullopt}};
    for (const auto& c : cases) {
        EXPECT_EQ(layout.columnAt(c.x), c.column) << c.x;
    }
}

TEST_F(PanelTableLayoutTest, ColumnWidthsOfTheWrongCountOrUnchangedRaiseNothing) {
    PanelTableLayout layout;
    QSignalSpy changed(&layout, &PanelTableLayout::changed);
    // The first three lists have the wrong number of widths and are dropped whole; the last equals
    // the current widths.
    for (const QList<int>& widths :
         {QList<int>{}, QList<int>{1, 2, 3}, QList<int>{1, 2, 3, 4, 5}, QList<int>{320, 110, 170, 120}}) {
        layout.setColumnWidths(widths);
    }
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(layout.totalWidth(), 720);

    // A valid change raises the signal once and recomputes the offsets: 100, 100 + 50 = 150, 150 +
    // 24 = 174, with a total of 200.
    layout.setColumnWidths({100, 50, 24, 26});
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(layout.columnOffsets(), (QList<double>{0, 100, 150, 174}));
    EXPECT_EQ(layout.totalWidth(), 200);
}

TEST_F(PanelTableLayoutTest, RowHeightIsTheTextHeightPlusPositiveSpacing) {
    PanelTableLayout layout;
    QSignalSpy changed(&layout, &PanelTableLayout::changed);
    // Negative spacing counts as zero, so rows never become lower than their text.
    layout.setFont(QStringLiteral("DejaVu Sans"), 12, -3);
    EXPECT_GT(layout.textHeight(), 10);
    // The text height is rounded up to a whole number, which keeps row positions on whole pixels
    // when the spacing is whole too.
    EXPECT_EQ(layout.textHeight(), std::ceil(layout.textHeight()));
    EXPECT_EQ(layout.rowHeight(), layout.textHeight());
    layout.setFont(QStringLiteral("DejaVu Sans"), 12, 4);
    EXPECT_EQ(layout.rowHeight(), layout.textHeight() + 4);
    EXPECT_EQ(layout.boldFont().weight(), QFont::Bold);
    EXPECT_EQ(changed.count(), 2);
}

TEST_F(PanelTableLayoutTest, ColorsDeriveCursorAndSelectionFromTheTheme) {
    PanelTableLayout layout;
    QSignalSpy changed(&layout, &PanelTableLayout::changed);
    const QColor accent(0x00, 0x78, 0xD7);
    layout.setColors(Qt::white, accent, Qt::black, QColor(0, 0, 0, 0x19), QColor(0, 0, 0, 0x33));
    // All five colors arrive in one call, so listeners hear of one change.
    EXPECT_EQ(changed.count(), 1);
    // The cursor is 30 percent accent over the background. Red is 255 * 0.7 = 178.5, which rounds
    // to the even 178, and blue is 178.5 + 215 * 0.3 = 243.
    EXPECT_EQ(layout.cursorBrush(), PanelColors::blend(Qt::white, accent, 0.3));
    // 255 * 0.7 + 0x78 * 0.3 = 214.5 rounds to even 214.
    EXPECT_EQ(layout.cursorBrush(), QColor(178, 214, 243));
    const QColor selectionAccent = PanelColors::darker(accent, 130);
    EXPECT_EQ(layout.selectionAccentBrush(), selectionAccent);
    EXPECT_EQ(layout.selectionBrush(), PanelColors::blend(Qt::white, selectionAccent, 0.16));
    // The cursor frame keeps its default orange whatever the theme colors are.
    EXPECT_EQ(layout.cursorFrameBrush(), QColor(0xFF, 0x8C, 0x00));
    EXPECT_EQ(layout.headerBrush(), QColor(0, 0, 0, 0x19));
}

// At one half the channels come to 0.5, 1.5 and 127.5, which round to the even 0, 2 and 128. The
// alpha of both inputs is ignored.
TEST(PanelColorsTest, BlendIsOpaqueAndRoundsHalvesToEven) {
    EXPECT_EQ(PanelColors::blend(QColor(0, 0, 0, 10), QColor(1, 3, 255, 0), 0.5), QColor(0, 2, 128, 255));
}

TEST(PanelColorsTest, SelectionAccentDarkensOnLightAndBrightensOnDark) {
    const QColor accent(0x00, 0x78, 0xD7);
    const QColor onLight = PanelColors::selectionAccent(Qt::white, accent);
    // The accent's value is 215 / 255 = 0.843, and dividing by 1.3 gives about 0.649; the hue must
    // not move.
    EXPECT_NEAR(onLight.valueF(), accent.valueF() / 1.3, 0.01);
    EXPECT_NEAR(onLight.hsvHueF(), accent.hsvHueF(), 0.01);

    const QColor onDark = PanelColors::selectionAccent(Qt::black, accent);
    // 0xD7/255 * 1.5 = 1.2647: value capped at 1, saturation loses the overflow.
    EXPECT_NEAR(onDark.valueF(), 1.0, 0.01);
    // The accent is fully saturated, so the excess of 0.2647 brings it down to about 0.735.
    EXPECT_NEAR(onDark.hsvSaturationF(), accent.hsvSaturationF() - 0.2647, 0.01);
    // Lightness is the mean of the largest and smallest channel: (200 + 10) / 2 = 105.
    EXPECT_EQ(PanelColors::lightness(QColor(10, 200, 100)), 105);
}

TEST(PanelIconMetricsTest, TileSizesFollowTheIconSize) {
    const struct {
        PanelIconSize size;
        double tileWidth;
        double heightWithout;
        double heightWith;
    } cases[] = {{PanelIconSize::VerySmall, 64, 65, 78},    {PanelIconSize::Small, 72, 75, 95},
                 {PanelIconSize::Medium, 92, 92, 124},      {PanelIconSize::Large, 128, 130, 177},
                 {PanelIconSize::VeryLarge, 176, 159, 226}, {static_cast<PanelIconSize>(42), 92, 92, 124}};
    // The last case casts 42, which is no known size, and expects the Medium numbers. The flag
    // only adds height: Medium grows from 92 to 124.
    for (const auto& c : cases) {
        EXPECT_EQ(PanelIconMetrics::forIconSize(c.size, false).tileWidth(), c.tileWidth);
        EXPECT_EQ(PanelIconMetrics::forIconSize(c.size, false).tileHeight(16), c.heightWithout);
        EXPECT_EQ(PanelIconMetrics::forIconSize(c.size, true).tileHeight(16), c.heightWith);
    }
}

TEST(PanelIconMetricsTest, BoundsStayPositiveInNarrowTiles) {
    const PanelIconMetrics metrics;
    // Margins of 6 on both sides would leave 10 - 12 = -2, so the width is held at 1.
    EXPECT_EQ(metrics.imageBounds(10), QRectF(6, 9, 1, 76));
    EXPECT_EQ(metrics.captionBounds(92, 124, 85, 16), QRectF(6, 87, 80, 32));
    // The frame ends at 3 + 104 = 107, which is 87 + 16 + 4. In the next check 87 + 32 + 4 = 123
    // would pass the tile's height of 100, so the frame stops at 99.
    EXPECT_EQ(metrics.frameBounds(92, 124, 87, 16), QRectF(3, 3, 86, 104));
    EXPECT_EQ(metrics.frameBounds(92, 100, 87, 32), QRectF(3, 3, 86, 96));
}

TEST(IconPathParserTest, ParsesTheIconShapes) {
    EXPECT_EQ(PanelFileIcons::folder().boundingRect(), QRectF(2, 5, 20, 15));
    EXPECT_EQ(PanelFileIcons::file().boundingRect(), QRectF(5, 2, 15, 20));
    // Even-odd filling leaves the folded corner and the clock face open.
    EXPECT_TRUE(PanelFileIcons::file().contains(QPointF(8, 12)));
    EXPECT_FALSE(PanelFileIcons::file().contains(QPointF(15, 8)));
    const QPainterPath& clock = TopBarIcons::history();
    EXPECT_NEAR(clock.boundingRect().left(), 2.5, 0.01);
    EXPECT_NEAR(clock.boundingRect().right(), 21.5, 0.01);
    // The first point lies on the rim, the second in the open face, and the third is filled again
    // inside it.
    EXPECT_TRUE(clock.contains(QPointF(12, 3.5)));
    EXPECT_FALSE(clock.contains(QPointF(8, 12)));
    EXPECT_TRUE(clock.contains(QPointF(12, 10)));
    EXPECT_NEAR(TopBarIcons::cloud().boundingRect().bottom(), 19, 0.01);
    // Comparing addresses proves that the same shared path is returned, not an equal copy. An
    // unknown content value falls back to the files icon.
    EXPECT_EQ(&TopBarIcons::forContent(static_cast<PanelContent>(9)), &TopBarIcons::filesContent());
    EXPECT_EQ(&TopBarIcons::forContent(PanelContent::Terminals), &TopBarIcons::terminalsContent());
    // Path text the parser cannot use yields an empty path.
    EXPECT_TRUE(IconPathParser::parse(QStringLiteral("Q1 2")).isEmpty());
}

} // namespace
} // namespace qb
