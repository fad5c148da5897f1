/*
 * Checks the figures and English sentences shown for a directory that is to fill a disc of a
 * chosen capacity. A usage value carries the capacity, the spare bytes, a scanning flag and an
 * estimate that may be absent. Percentage, free and excess bytes are computed from these, and the
 * one-line text and the tool tip are then built on top. Whether an estimate exists and whether a
 * scan is running together decide which wording appears.
 */
#include "core/burning/DiscTemplateTexts.h"
#include "core/burning/DiscPresets.h"
#include "core/burning/DiscTemplateUsage.h"
#include "core/loc/ByteUnits.h"
#include "support/LanguageScope.h"

#include <gtest/gtest.h>

namespace qb {
namespace {

// Without a used value the estimate stays unset, which differs from an estimate of 0 bytes.
// Otherwise it holds 2 files, 1 directory and the same number for data and image bytes, so both
// byte lines of the tool tip show one figure.
DiscTemplateUsage usageOf(qint64 capacity, std::optional<qint64> used, qint64 spare = 0,
                          bool scanning = false) {
    DiscTemplateUsage usage;
    usage.directoryPath = QStringLiteral("/data/disc");
    usage.discTemplate = DiscTemplate{QStringLiteral("custom"), capacity};
    if (used)
        usage.estimate = DiscImageEstimate{2, 1, *used, *used};
    usage.scanning = scanning;
    usage.spareBytes = spare;
    return usage;
}

class DiscTemplateTextsTest : public ::testing::Test {
protected:
    // Lives as long as the fixture, so each test compares its texts under English.
    test::LanguageScope english{"en"};
};

TEST_F(DiscTemplateTextsTest, BluRaySpareAreas) {
    const DiscPreset bd = *DiscPresets::find(QStringLiteral("bd-25"));
    DiscTemplateUsage usage;
    usage.directoryPath = QStringLiteral("/data/disc");
    usage.discTemplate = DiscTemplate::fromPreset(bd);
    usage.spareBytes = DiscPresets::spareBytesFor(bd.id, true);
    // The spare area comes off the nominal capacity: 25,025,314,816 - 805,306,368 =
    // 24,220,008,448.
    EXPECT_EQ(usage.capacityBytes(), 24220008448LL);
    const QStringList on = DiscTemplateTexts::toolTip(usage).split(QLatin1Char('\n'));
    // With no estimate and no scan running there are no lines about contents. The third line
    // explains the spare area and goes away once the spare is 0.
    ASSERT_EQ(on.size(), 3);
    EXPECT_EQ(on.at(0), QStringLiteral("Disc template: /data/disc"));
    EXPECT_EQ(on.at(1), QStringLiteral("Disc capacity: 24 220 008 448 B"));
    EXPECT_TRUE(on.at(2).contains(QStringLiteral("nominal capacity: 25 025 314 816 B")))
        << on.at(2).toStdString();

    usage.spareBytes = DiscPresets::spareBytesFor(bd.id, false);
    EXPECT_EQ(usage.capacityBytes(), 25025314816LL);
    const QStringList off = DiscTemplateTexts::toolTip(usage).split(QLatin1Char('\n'));
    ASSERT_EQ(off.size(), 2);
    EXPECT_EQ(off.at(1), QStringLiteral("Disc capacity: 25 025 314 816 B"));
}

TEST_F(DiscTemplateTextsTest, DisplayNames) {
    // The id finds its preset whatever the case. An id without a preset gets the general name, and
    // the capacity of 1 plays no part.
    EXPECT_EQ(DiscTemplateTexts::displayName(DiscTemplate{QStringLiteral("CD-700"), 1}),
              QStringLiteral("CD-R 700 MB"));
    EXPECT_EQ(DiscTemplateTexts::displayName(DiscTemplate{QStringLiteral("my-disc"), 1}),
              QStringLiteral("Disc template"));
}

TEST_F(DiscTemplateTextsTest, ComputedValues) {
    struct Case {
        qint64 capacity;
        std::optional<qint64> used;
        qint64 spare;
        int percent;
        bool overflow;
        qint64 free;
        qint64 excess;
    };
    // The capacity behind these figures never drops below 0. With 100 bytes and a spare of 150 it
    // is 0, so one used byte is an excess of 1, not 51. At capacity 0 the percentage is 0, which
    // avoids a division by zero, and the overflow flag still tells the two such cases apart. A
    // missing estimate counts as nothing used.
    const Case cases[] = {
        {3, 1, 0, 33, false, 2, 0},      {100, 150, 0, 150, true, 0, 50},
        {100, 100, 0, 100, false, 0, 0}, {100, 0, 100, 0, false, 0, 0},
        {100, 1, 150, 0, true, 0, 1},    {100, std::nullopt, 0, 0, false, 100, 0},
    };
    for (const Case& c : cases) {
        const DiscTemplateUsage usage = usageOf(c.capacity, c.used, c.spare);
        EXPECT_EQ(usage.usedPercent(), c.percent) << usage.toString().toStdString();
        EXPECT_EQ(usage.isOverflow(), c.overflow) << usage.toString().toStdString();
        EXPECT_EQ(usage.freeBytes(), c.free) << usage.toString().toStdString();
        EXPECT_EQ(usage.excessBytes(), c.excess) << usage.toString().toStdString();
    }
    EXPECT_EQ(usageOf(100, 0, 100).capacityBytes(), 0);
    // Far past the capacity the percentage stops at the largest 32-bit value.
    EXPECT_EQ(usageOf(1, 100000000000LL).usedPercent(), 2147483647);
}

TEST_F(DiscTemplateTextsTest, Lines) {
    EXPECT_EQ(DiscTemplateTexts::line(usageOf(3, 1)),
              QStringLiteral("Disc template: 1 B of 3 B (33%) · 2 B free"));
    EXPECT_EQ(DiscTemplateTexts::line(usageOf(100, 150)),
              QStringLiteral("Disc template: 150 B of 100 B (150%) · over by 50 B"));
    EXPECT_EQ(DiscTemplateTexts::line(usageOf(100, 100)),
              QStringLiteral("Disc template: 100 B of 100 B (100%) · 0 B free"));
    // Without an estimate the scanning flag separates "not known yet" from "could not be found
    // out".
    EXPECT_EQ(DiscTemplateTexts::line(usageOf(100, std::nullopt, 0, true)),
              QStringLiteral("Disc template: calculating used space…"));
    EXPECT_EQ(DiscTemplateTexts::line(usageOf(100, std::nullopt, 0, false)),
              QStringLiteral("Disc template: could not calculate used space"));
    // An earlier estimate stays visible during a new scan, and the trailing dots mark it as
    // provisional.
    EXPECT_EQ(DiscTemplateTexts::line(usageOf(3, 1, 0, true)),
              QStringLiteral("Disc template: 1 B of 3 B (33%) · 2 B free …"));
}

TEST_F(DiscTemplateTextsTest, ToolTipLines) {
    const QStringList scanning =
        DiscTemplateTexts::toolTip(usageOf(1000, std::nullopt, 10, true)).split(QLatin1Char('\n'));
    // Title, capacity, the line for the spare bytes and the scan notice; the contents lines need
    // an estimate.
    ASSERT_EQ(scanning.size(), 4);
    EXPECT_EQ(scanning.at(3), QStringLiteral("Still calculating…"));

    const QStringList over = DiscTemplateTexts::toolTip(usageOf(100, 150)).split(QLatin1Char('\n'));
    // With no spare bytes that line is missing, and the estimate adds contents, size on disc and
    // the verdict.
    ASSERT_EQ(over.size(), 5);
    EXPECT_EQ(over.at(2), QStringLiteral("Contents: 2 files, 1 folder — 150 B in total"));
    EXPECT_EQ(over.at(3),
              QStringLiteral("On the disc, with its file system: 150 B — the same as the “Burn to "
                             "Disc” window counts"));
    EXPECT_EQ(over.at(4), QStringLiteral("Over by: 50 B"));
    const QStringList fits = DiscTemplateTexts::toolTip(usageOf(3000, 1000)).split(QLatin1Char('\n'));
    EXPECT_EQ(fits.last(), QStringLiteral("Still fits: 2 000 B"));
}

} // namespace
} // namespace qb
