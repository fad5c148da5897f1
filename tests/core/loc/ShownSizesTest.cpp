// Sizes as the user reads them: the number form of the interface language (German and
// French write 189,2 GB), and totals in the unit that fits them (4 GiB is 4.00 GB, not
// 4096.00 MB). Every formatter that shows a size is asked in every language.

#include "core/drives/DriveList.h"
#include "core/loc/ByteUnits.h"
#include "core/panels/PanelRow.h"
#include "core/panels/SizeDisplayUnits.h"
#include "core/preview/PreviewSizeFormat.h"
#include "core/statistics/EntryStatisticsReport.h"
#include "core/transfers/TransferFormats.h"
#include "support/LanguageScope.h"

#include <gtest/gtest.h>

namespace qb {
namespace {

class ShownSizesTest : public ::testing::Test {
protected:
    void SetUp() override { ByteUnits::setUseDecimal(false); }
    void TearDown() override { ByteUnits::setUseDecimal(decimal_); }
    const bool decimal_ = ByteUnits::useDecimal();
};

constexpr qint64 KiB = 1024;
constexpr qint64 MiB = 1024 * KiB;
constexpr qint64 GiB = 1024 * MiB;

TEST_F(ShownSizesTest, EveryFormatterWritesTheLanguagesDecimalSeparator) {
    const qint64 disk = qint64(189.2 * double(GiB));
    const struct {
        const char* language;
        const char* drive;     // drive bar, disk line, transfer summaries
        const char* column;    // size column in KB
        const char* statistic; // statistics window
        const char* preview;   // viewers
        const char* speed;     // transfer speed
    } cases[] = {
        {"en", "189.2 GB", "1.50 KB", "1.50 MB", "2.5 KB", "1.5 MB"},
        {"de", "189,2 GB", "1,50 KB", "1,50 MB", "2,5 KB", "1,5 MB"},
        {"fr", "189,2 GB", "1,50 KB", "1,50 MB", "2,5 KB", "1,5 MB"},
        {"es", "189,2 GB", "1,50 KB", "1,50 MB", "2,5 KB", "1,5 MB"},
        {"pl", "189,2 GB", "1,50 KB", "1,50 MB", "2,5 KB", "1,5 MB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language);
        test::LanguageScope language(c.language);
        EXPECT_EQ(DriveList::formatDriveSize(disk), QString::fromUtf8(c.drive));
        EXPECT_EQ(SizeDisplayUnits::format(1536, 1), QString::fromUtf8(c.column));
        EXPECT_EQ(EntryStatisticsReport::formatSize(MiB + MiB / 2), QString::fromUtf8(c.statistic));
        EXPECT_EQ(PreviewSizeFormat::format(2560), QString::fromUtf8(c.preview));
        EXPECT_EQ(TransferFormats::formatBytes(double(MiB + MiB / 2)), QString::fromUtf8(c.speed));
        // Whole bytes have no separator to write.
        EXPECT_EQ(SizeDisplayUnits::format(1234567, 0), QStringLiteral("1234567 B"));
    }
}

TEST_F(ShownSizesTest, ATotalStepsUpAtAWholeKiloOfItsUnit) {
    test::LanguageScope english("en");
    const struct {
        bool decimal;
        qint64 bytes;
        SizeUnit unit;
        const char* text;
    } cases[] = {
        {false, 4 * GiB, 2, "4.00 GB"},        {false, 1023 * MiB, 2, "1023.00 MB"},
        {false, 3 * MiB, 2, "3.00 MB"},        {false, 500 * KiB, 2, "0.49 MB"},
        {false, 2 * KiB, 1, "2.00 KB"},        {false, 5 * GiB, 1, "5.00 GB"},
        {false, 3 * 1024 * GiB, 3, "3.00 TB"}, {false, 4 * GiB, 0, "4294967296 B"},
        {true, 4'000'000'000, 2, "4.00 GB"},   {true, 999'000'000, 2, "999.00 MB"},
    };
    for (const auto& c : cases) {
        ByteUnits::setUseDecimal(c.decimal);
        EXPECT_EQ(SizeDisplayUnits::formatTotal(c.bytes, c.unit), QString::fromLatin1(c.text)) << c.text;
    }
    // The summary row of a folder holding 4 GiB, in the default summary unit (MB), and in
    // German.
    ByteUnits::setUseDecimal(false);
    const DirectorySummary summary{4 * GiB, 3, 1, false};
    EXPECT_EQ(PanelRow::forSummary(true, summary, 2).size, QStringLiteral("4.00 GB"));
    test::LanguageScope german("de");
    EXPECT_EQ(PanelRow::forSummary(true, summary, 2).size, QStringLiteral("4,00 GB"));
    // The statistics window already steps up; it says the same.
    EXPECT_EQ(EntryStatisticsReport::formatSize(4 * GiB), QStringLiteral("4,00 GB"));
}

} // namespace
} // namespace qb
