/*
 * Checks the texts that TransferFormats produces for durations and byte counts, using tables of
 * inputs and exact results. Byte texts depend on the language and on a global choice between units
 * of 1000 and 1024, so those tests pin both through scope objects that put the unit base back
 * afterwards.
 */
#include "core/transfers/TransferFormats.h"
#include "core/drives/DriveList.h"
#include "core/loc/ByteUnits.h"
#include "support/LanguageScope.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace qb;

namespace {

// The old setting is saved before the constructor body changes it, and the destructor restores it
// even when an assertion ends the test early.
class ByteBaseScope {
public:
    explicit ByteBaseScope(bool decimal) : saved_(ByteUnits::useDecimal()) {
        ByteUnits::setUseDecimal(decimal);
    }
    ~ByteBaseScope() { ByteUnits::setUseDecimal(saved_); }

private:
    bool saved_;
};

TEST(TransferFormatsTest, DurationsUseMinutesBelowAnHourAndHoursFromThenOn) {
    // Fractions are cut, not rounded: 59.9 stays at 00:59. Hours may exceed two digits, and
    // negative or NaN input gives 00:00.
    const struct {
        double seconds;
        const char* text;
    } cases[] = {
        {0, "00:00"},       {59.9, "00:59"},         {3599, "59:59"},
        {3600, "01:00:00"}, {360000, "100:00:00"},   {-5, "00:00"},
        {61, "01:01"},      {std::nan(""), "00:00"}, {86399.99, "23:59:59"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TransferFormats::formatDuration(c.seconds), QString::fromLatin1(c.text)) << c.seconds;
}

TEST(TransferFormatsTest, ByteCountsFollowTheUnitBase) {
    test::LanguageScope english("en");
    // TB is the largest unit, so 5e15 reads 5000.0 TB.
    const struct {
        bool decimal;
        double bytes;
        const char* text;
    } cases[] = {
        {false, 0, "0 B"},         {false, 1023, "1023 B"},     {false, 1024, "1.0 KB"},
        {false, 1536, "1.5 KB"},   {false, 1048576, "1.0 MB"},  {false, 1073741824.0 * 3, "3.0 GB"},
        {true, 999, "999 B"},      {true, 1000, "1.0 KB"},      {true, 1024, "1.0 KB"},
        {true, 2500000, "2.5 MB"}, {true, 1e12, "1.0 TB"},      {true, 5e15, "5000.0 TB"},
        {false, -1, "0 B"},        {true, std::nan(""), "0 B"},
    };
    for (const auto& c : cases) {
        ByteBaseScope base(c.decimal);
        EXPECT_EQ(TransferFormats::formatBytes(c.bytes), QString::fromLatin1(c.text)) << c.bytes << c.decimal;
    }
}

TEST(TransferFormatsTest, HugeByteCountsClampToTheLargest64BitValue) {
    test::LanguageScope english("en");
    ByteBaseScope base(true);
    // 1e30 does not fit in qint64, so it is clamped to 9223372036854775807, which divided by 1e12
    // gives 9223372.0.
    EXPECT_EQ(TransferFormats::formatBytes(1e30),
              DriveList::formatDriveSize(std::numeric_limits<qint64>::max()));
    EXPECT_EQ(TransferFormats::formatBytes(1e30), QStringLiteral("9223372.0 TB"));
}

} // namespace
