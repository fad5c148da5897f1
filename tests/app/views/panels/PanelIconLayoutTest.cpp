/*
 * Checks the geometry of the icon view and what its tiles show. The layout tests give
 * PanelIconLayout a viewport, metrics and a tile count through measure, then read rectangles,
 * offsets and ranges from it. The painter tests fill PanelRowState values by hand and ask
 * PanelTilePainter for labels, icons, image bounds and caption lines, so no list widget is
 * involved.
 */
#include "app/views/panels/PanelIconLayout.h"
#include "PanelTestApplication.h"
#include "app/views/panels/PanelFileIcons.h"
#include "app/views/panels/PanelTableLayout.h"
#include "app/views/panels/PanelTilePainter.h"
#include "app/views/panels/TopBarIcons.h"

#include <gtest/gtest.h>
#include <limits>

namespace qb {
namespace {

const PanelIconMetrics mediumWithoutImages = PanelIconMetrics::forIconSize(PanelIconSize::Medium, false);

TEST(PanelIconLayoutTest, TilesAreNeverStretched) {
    PanelIconLayout grid;
    grid.measure(400, 300, mediumWithoutImages, 16, 10);
    EXPECT_EQ(grid.rowPitch(), 92);
    // 400 / 92 gives 4 whole columns; the 32 units left over stay empty instead of widening the
    // tiles.
    EXPECT_EQ(grid.columns(), 4);
    EXPECT_EQ(grid.itemWidth(), 92);
    // Tile 5 is 1 * 4 + 1, so it sits in row 1 and column 1, one tile size from each edge.
    EXPECT_EQ(grid.tileRect(5), QRectF(92, 92, 92, 92));
    // Ten tiles in 4 columns take 3 rows, the last one holding only tiles 8 and 9.
    EXPECT_EQ(grid.extentHeight(), 3 * 92);
    EXPECT_EQ(grid.indexAt(390, 10), -1); // the 32 units left over
    EXPECT_EQ(grid.indexAt(100, 100), 5);
    // The rows end at 276, so y 280 would be row 3 and index 13 of only 10 tiles.
    EXPECT_EQ(grid.indexAt(100, 280), -1); // past the last tile
    EXPECT_EQ(grid.pageTiles(), 4 * 3);

    grid.measure(50, 300, mediumWithoutImages, 16, 10);
    // A viewport narrower than a tile still gets one column, and the tile shrinks to fit.
    EXPECT_EQ(grid.columns(), 1);
    EXPECT_EQ(grid.itemWidth(), 50);
}

TEST(PanelIconLayoutTest, UnboundedHeightCountsAs600AndEmptyHasNoExtent) {
    PanelIconLayout grid;
    grid.measure(400, std::numeric_limits<double>::infinity(), mediumWithoutImages, 16, 0);
    EXPECT_EQ(grid.viewportHeight(), 600);
    EXPECT_EQ(grid.pageTiles(), 4 * 6);
    EXPECT_EQ(grid.extentHeight(), 0);
    EXPECT_EQ(grid.offset(), 0);
    // Without tiles there is nothing to scroll, so the offset stays 0 and no change is reported.
    EXPECT_FALSE(grid.setOffset(50));
}

TEST(PanelIconLayoutTest, ScrollingIntoViewAndTheRealisedRange) {
    PanelIconLayout grid;
    grid.measure(400, 200, mediumWithoutImages, 16, 100000);
    EXPECT_EQ(grid.firstRealized(), 0);
    EXPECT_EQ(grid.endRealized(), 16); // rows 0 and 1 visible, two more below

    EXPECT_TRUE(grid.scrollIntoView(99999));
    // The last tile's row sits at the bottom of the viewport.
    EXPECT_EQ(grid.offset(), grid.extentHeight() - 200);
    // Tile rectangles are relative to the viewport, with the offset already taken off, so the
    // bottom is the viewport height.
    EXPECT_EQ(grid.tileRect(99999).bottom(), 200);
    EXPECT_EQ(grid.endRealized(), 100000);
    EXPECT_LE(grid.endRealized() - grid.firstRealized(), 6 * 4);

    EXPECT_TRUE(grid.scrollIntoView(40));
    // Tile 40 lies far above the viewport, so its row, 40 / 4 = 10, is brought just to the top
    // edge.
    EXPECT_EQ(grid.offset(), 10 * 92); // row of tile 40 at the top
    // Tile 41 shares row 10 and already shows, and -1 is no tile; neither moves the offset.
    EXPECT_FALSE(grid.scrollIntoView(41));
    EXPECT_FALSE(grid.scrollIntoView(-1));
}

// The application is created once for the suite, because Qt needs one before fonts can be
// measured.
class PanelTilePainterTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { test::ensurePanelTestApplication(); }

    static PanelRowState fileRow(const QString& name, bool dir = false) {
        PanelRowState row;
        row.entry = FileEntry{};
        row.entry->name = name;
        row.entry->fileType = dir ? FileType::Directory : FileType::File;
        return row;
    }
};

TEST_F(PanelTilePainterTest, ExtensionLabels) {
    // Only the part after the last dot counts. A leading dot is enough to give a label, while a
    // name ending in a dot gives none.
    const struct {
        const char* name;
        const char* label;
    } cases[] = {
        {"archive.tar.gz", "GZ"}, {".bashrc", "BASHRC"}, {"README", ""}, {"photo.jpeg", "JPEG"}, {"x.", ""}};
    for (const auto& c : cases) {
        EXPECT_EQ(PanelTilePainter::extensionLabel(QString::fromUtf8(c.name)), QString::fromUtf8(c.label))
            << c.name;
    }
}

TEST_F(PanelTilePainterTest, IconsAndCaptionsOfSummaryRows) {
    PanelRowState root;
    root.isSummary = true;
    PanelRowState parent = root;
    parent.isParent = true;
    EXPECT_EQ(PanelTilePainter::captionText(root), QStringLiteral("/"));
    // Addresses are compared, so iconGeometry has to return the shared geometry itself and not a
    // copy.
    EXPECT_EQ(&PanelTilePainter::iconGeometry(root), &PanelFileIcons::folder());
    EXPECT_EQ(PanelTilePainter::captionText(parent), QStringLiteral(".."));
    EXPECT_EQ(&PanelTilePainter::iconGeometry(parent), &TopBarIcons::root());
    EXPECT_EQ(&PanelTilePainter::iconGeometry(fileRow(QStringLiteral("a"), true)), &PanelFileIcons::folder());
    EXPECT_EQ(&PanelTilePainter::iconGeometry(fileRow(QStringLiteral("a"))), &PanelFileIcons::file());
}

TEST_F(PanelTilePainterTest, ThumbnailsFillTheImageAreaAndLongNamesWrapAndTrim) {
    const PanelIconMetrics metrics = PanelIconMetrics::forIconSize(PanelIconSize::Medium, true);
    const PanelRowState row = fileRow(QStringLiteral("tiny.png"));
    // 16 x 16 is enlarged to the 80 x 76 image area's limiting side.
    EXPECT_EQ(PanelTilePainter::graphicBounds(metrics, row, 92, QSize(16, 16)), QRectF(8, 9, 76, 76));

    PanelTableLayout layout;
    layout.setFont(QStringLiteral("DejaVu Sans"), 12, 0);
    // The height is taken from the font, so exactly two lines fit whatever font is found.
    const QRectF caption(6, 90, 80, 2 * layout.textHeight());
    const PanelRowState longName =
        fileRow(QStringLiteral("a very long file name that cannot fit in two lines.txt"));
    double height = 0;
    const QStringList lines = PanelTilePainter::captionLines(metrics, layout, longName, caption, &height);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[1].endsWith(QChar(0x2026)));
    EXPECT_GT(height, layout.textHeight());
    const QStringList large =
        PanelTilePainter::captionLines(PanelIconMetrics::forIconSize(PanelIconSize::Large, true), layout,
                                       longName, QRectF(6, 90, 80, 3 * layout.textHeight()));
    EXPECT_EQ(large.size(), 3);
}

} // namespace
} // namespace qb
