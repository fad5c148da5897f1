/*
 * Pins down the value types behind disc burning: capacity presets, write speeds, the state of the
 * inserted medium, the verdict on whether data fits, label cleaning and the burn exception. No
 * drive or process is involved; each test builds its values by hand and compares exact results.
 * The types lean on one another: spare areas are measured against the preset capacities, speeds
 * are part of a medium's equality, and the capacity check reads the medium's state before it looks
 * at the free bytes.
 */
#include "core/burning/DiscBurnException.h"
#include "core/burning/DiscBurnRequest.h"
#include "core/burning/DiscCapacity.h"
#include "core/burning/DiscMedia.h"
#include "core/burning/DiscPresets.h"
#include "core/burning/DiscSpeed.h"

#include <gtest/gtest.h>

#include <cmath>

namespace qb {
namespace {

// Handed to sanitizeLabel as the replacement for labels that have nothing usable left after
// cleaning.
const QString fallback = QStringLiteral("QuillBarrow");

TEST(DiscPresetsTest, FindTrimsAndIgnoresCase) {
    const auto found = DiscPresets::find(QStringLiteral(" BD-25 "));
    ASSERT_TRUE(found.has_value());
    // The preset's own lower-case id comes back, not the spelling that was searched for.
    EXPECT_EQ(found->id, QStringLiteral("bd-25"));
    EXPECT_EQ(found->bytes, 25025314816LL);
    EXPECT_FALSE(DiscPresets::find(QStringLiteral("bd-30")).has_value());
    EXPECT_FALSE(DiscPresets::find(QString()).has_value());
}

// Discs are written in sectors of 2,048 bytes, so a capacity that is no multiple of it must be a
// typing error. The count makes a change to the table show up here.
TEST(DiscPresetsTest, EveryCapacityIsWholeSectors) {
    ASSERT_EQ(DiscPresets::all().size(), 12);
    for (const DiscPreset& preset : DiscPresets::all())
        EXPECT_EQ(preset.bytes % 2048, 0) << preset.id.toStdString();
}

// Spare bytes exist only for Blu-ray presets with the flag set; other presets and unknown ids give
// 0 and raise no error.
TEST(DiscPresetsTest, SpareBytesFor) {
    EXPECT_EQ(DiscPresets::spareBytesFor(QStringLiteral("bd-50"), true), 1610612736LL);
    EXPECT_EQ(DiscPresets::spareBytesFor(QStringLiteral("bd-50"), false), 0);
    EXPECT_EQ(DiscPresets::spareBytesFor(QStringLiteral("dvd-r"), true), 0);
    EXPECT_EQ(DiscPresets::spareBytesFor(QStringLiteral("nope"), true), 0);
}

// Works backwards from the total a drive reports to the nearest larger Blu-ray preset, and returns
// the gap and that preset's capacity. 24,220,008,448 lies 805,306,368 below 25,025,314,816, so
// these two come back. A total that equals a preset has no spare area and gives 0 for both, as do
// a total of 0 and a type that is not Blu-ray. The lone "B" shows that one matching letter is not
// enough.
TEST(DiscPresetsTest, SpareOf) {
    struct Case {
        const char* type;
        qint64 total;
        qint64 spare;
        qint64 nominal;
    };
    const Case cases[] = {
        {"BD-R", 24220008448LL, 805306368LL, 25025314816LL},
        {"BD-R", 25025314816LL, 0, 0},
        {"BD-R", 25025314815LL, 1, 25025314816LL},
        {"  bd-re", 24220008448LL, 805306368LL, 25025314816LL},
        {"BD-R", 50050629632LL - 1610612736LL, 1610612736LL, 50050629632LL},
        {"DVD+R", 4000000000LL, 0, 0},
        {"DVD+R", 24220008448LL, 0, 0},
        {"BD-R", 0, 0, 0},
        {"B", 24220008448LL, 0, 0},
    };
    for (const Case& c : cases) {
        const auto [spare, nominal] = DiscPresets::spareOf(QString::fromUtf8(c.type), c.total);
        EXPECT_EQ(spare, c.spare) << c.type << " " << c.total;
        EXPECT_EQ(nominal, c.nominal) << c.type << " " << c.total;
    }
}

// The type text picks the rate of 1x in kilobytes per second, whatever its case. Text that names
// neither Blu-ray nor DVD, the empty one included, falls back to the CD rate.
TEST(DiscSpeedTest, OneXForByMediumType) {
    EXPECT_DOUBLE_EQ(DiscSpeed::oneXFor(QStringLiteral("BD-RE")), 4495.5);
    EXPECT_DOUBLE_EQ(DiscSpeed::oneXFor(QStringLiteral("Blu-ray")), 4495.5);
    EXPECT_DOUBLE_EQ(DiscSpeed::oneXFor(QStringLiteral("dvd-r")), 1385);
    EXPECT_DOUBLE_EQ(DiscSpeed::oneXFor(QString()), 153.6);
    EXPECT_DOUBLE_EQ(DiscSpeed::oneXFor(QStringLiteral("CD-R")), 153.6);
}

// The factor is the rate divided by the 1x rate of the medium: 5540 / 1385 = 4 and 3324 / 1385 =
// 2.4. The label drops the decimals when the factor is whole.
TEST(DiscSpeedTest, FromKilobytesPerSecondAndLabel) {
    const DiscSpeed four = DiscSpeed::fromKilobytesPerSecond(5540, QStringLiteral("DVD+R"));
    EXPECT_DOUBLE_EQ(four.xFactor, 4);
    EXPECT_EQ(four.kilobytesPerSecond, 5540);
    EXPECT_EQ(four.label(), QStringLiteral("4x"));
    const DiscSpeed slow = DiscSpeed::fromKilobytesPerSecond(3324, QStringLiteral("DVD+R"));
    EXPECT_DOUBLE_EQ(slow.xFactor, 2.4);
    EXPECT_EQ(slow.label(), QStringLiteral("2.4x"));
    EXPECT_EQ((DiscSpeed{1.0, 0}).label(), QStringLiteral("1x"));
    EXPECT_EQ((DiscSpeed{8.0, 0}).label(), QStringLiteral("8x"));
}

// NaN never equals itself under plain ==, so equality has to treat two NaN factors as the same, or
// a speed would differ from its own copy. The kilobytes still have to match.
TEST(DiscSpeedTest, NotANumberFactorsAreEqual) {
    EXPECT_EQ((DiscSpeed{std::nan(""), 5}), (DiscSpeed{std::nan(""), 5}));
    EXPECT_NE((DiscSpeed{std::nan(""), 5}), (DiscSpeed{std::nan(""), 6}));
    EXPECT_NE((DiscSpeed{1.0, 5}), (DiscSpeed{1.1, 5}));
}

TEST(DiscMediaTest, SharedValuesAndWritability) {
    EXPECT_EQ(DiscMedia::noMedia().state, DiscMediaState::None);
    EXPECT_EQ(DiscMedia::busyMedia().state, DiscMediaState::Busy);
    EXPECT_TRUE(DiscMedia::busyMedia().typeName.isEmpty());
    EXPECT_TRUE(DiscMedia::noMedia().writeSpeeds.isEmpty());
    EXPECT_FALSE(DiscMedia::noMedia().isWritable());
    const DiscMediaState writable[] = {DiscMediaState::Blank, DiscMediaState::Appendable};
    for (DiscMediaState state : writable)
        EXPECT_TRUE((DiscMedia{state}).isWritable());
    const DiscMediaState other[] = {DiscMediaState::Closed, DiscMediaState::Unknown, DiscMediaState::Busy};
    for (DiscMediaState state : other)
        EXPECT_FALSE((DiscMedia{state}).isWritable());
}

TEST(DiscMediaTest, EqualityRespectsSpeedOrder) {
    const DiscSpeed four{4, 5540};
    const DiscSpeed eight{8, 11080};
    const DiscMedia a{DiscMediaState::Blank, QStringLiteral("DVD+R"), 10, 10, false, {four, eight}};
    DiscMedia b = a;
    EXPECT_EQ(a, b);
    // Equal values must hash alike, or lookups in a QHash or QSet would miss them.
    EXPECT_EQ(qHash(a), qHash(b));
    // The same speeds in another order make a different medium, because the lists are compared
    // position by position.
    b.writeSpeeds = {eight, four};
    EXPECT_NE(a, b);
    DiscMedia c = a;
    c.typeName = QStringLiteral("dvd+r");
    EXPECT_NE(a, c);
}

// The state decides first and the size only afterwards. A closed disc is refused although 5,000
// bytes are free for 100, and an unknown one although 1 byte would fit into 50. The byte figures
// are filled in even for a refusal: 5000 - 100 leaves 4,900.
TEST(DiscCapacityTest, Verdicts) {
    const DiscMedia closed{DiscMediaState::Closed, QStringLiteral("DVD+R"), 5000, 5000};
    const DiscCapacityCheck onClosed = DiscCapacity::check(100, closed);
    EXPECT_EQ(onClosed.verdict, DiscCapacityVerdict::NotWritable);
    EXPECT_EQ(onClosed.freeBytes, 5000);
    EXPECT_EQ(onClosed.remainingBytes(), 4900);

    const DiscCapacityCheck onBusy = DiscCapacity::check(100, DiscMedia::busyMedia());
    EXPECT_EQ(onBusy.verdict, DiscCapacityVerdict::Busy);
    EXPECT_EQ(onBusy.freeBytes, 0);
    EXPECT_EQ(onBusy.missingBytes(), 100);

    const DiscMedia blank{DiscMediaState::Blank, QStringLiteral("CD-R"), 1000, 1000};
    // A negative requirement is raised to 0, so it fits and never shows up as a negative size.
    const DiscCapacityCheck negative = DiscCapacity::check(-5, blank);
    EXPECT_EQ(negative.verdict, DiscCapacityVerdict::Fits);
    EXPECT_EQ(negative.requiredBytes, 0);

    // Filling the disc to its last byte still fits; one byte more is too large.
    const DiscCapacityCheck exact = DiscCapacity::check(1000, blank);
    EXPECT_EQ(exact.verdict, DiscCapacityVerdict::Fits);
    EXPECT_EQ(exact.remainingBytes(), 0);
    EXPECT_EQ(exact.missingBytes(), 0);

    const DiscCapacityCheck tooLarge = DiscCapacity::check(1001, blank);
    EXPECT_EQ(tooLarge.verdict, DiscCapacityVerdict::TooLarge);
    EXPECT_EQ(tooLarge.missingBytes(), 1);

    EXPECT_EQ(DiscCapacity::check(1, DiscMedia::noMedia()).verdict, DiscCapacityVerdict::NoMedia);
    const DiscMedia unknown{DiscMediaState::Unknown, {}, 50, 50};
    EXPECT_EQ(DiscCapacity::check(1, unknown).verdict, DiscCapacityVerdict::NotWritable);
}

TEST(DiscBurnRequestTest, SanitizeLabel) {
    struct Case {
        QString label;
        QString expected;
    };
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");
    // Forbidden and control characters are dropped, then blanks at the ends. The limit is 32
    // UTF-16 units and the emoji needs two: after 31 letters it is left out whole, not cut in
    // half, and after 30 it just fits. A result made of dots alone gives the fallback, also when
    // the cut creates it: 32 dots and " x" shrink to 32 dots. The split literal keeps "b" and "c"
    // from being read as further hex digits of the escapes.
    const Case cases[] = {
        {QStringLiteral("  My:Disc*<2024>  "), QStringLiteral("MyDisc2024")},
        {QStringLiteral("   \t /?* "), fallback},
        {QStringLiteral(".."), fallback},
        {QStringLiteral(" . . "), QStringLiteral(". .")},
        {QStringLiteral("..."), fallback},
        {QStringLiteral("a\x01"
                        "b\x7F"
                        "c") +
             QChar(0x85) + QStringLiteral("d|\\\"e"),
         QStringLiteral("abcde")},
        {QString(31, QLatin1Char('a')) + emoji, QString(31, QLatin1Char('a'))},
        {QString(30, QLatin1Char('a')) + emoji, QString(30, QLatin1Char('a')) + emoji},
        {QString(32, QLatin1Char('.')) + QStringLiteral(" x"), fallback},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DiscBurnRequest::sanitizeLabel(c.label, fallback), c.expected) << c.label.toStdString();
}

TEST(DiscBurnRequestTest, FortyCharactersWithBlankAt32) {
    // The cut to 32 characters leaves the blank at the end, so trimming has to run again after it
    // and 31 characters remain.
    const QString label = QString(31, QLatin1Char('x')) + QLatin1Char(' ') + QString(8, QLatin1Char('y'));
    ASSERT_EQ(label.size(), 40);
    const QString cleaned = DiscBurnRequest::sanitizeLabel(label, fallback);
    EXPECT_LE(cleaned.size(), 31);
    EXPECT_EQ(cleaned, QString(31, QLatin1Char('x')));
    const QString long40 = QString(40, QLatin1Char('z'));
    EXPECT_EQ(DiscBurnRequest::sanitizeLabel(long40, fallback), QString(32, QLatin1Char('z')));
    // The fallback goes through the same limit: 40 characters come back as 32.
    EXPECT_EQ(DiscBurnRequest::sanitizeLabel(QString(), QString(40, QLatin1Char('f'))).size(), 32);
}

// The messages are fixed Polish texts compared word for word. Only the one for a missing tool has
// the tool's name built in.
TEST(DiscBurnExceptionTest, KindsCarryTheirFixedMessages) {
    EXPECT_EQ(DiscBurnException::ofKind(DiscBurnErrorKind::ToolMissing, QStringLiteral("xorriso")).message(),
              QStringLiteral("Brak programu xorriso."));
    EXPECT_EQ(DiscBurnException::ofKind(DiscBurnErrorKind::NoMedia).message(),
              QStringLiteral("W napędzie nie ma płyty."));
    EXPECT_EQ(DiscBurnException::ofKind(DiscBurnErrorKind::NotWritable).message(),
              QStringLiteral("Płyta nie nadaje się do nagrania."));
    const DiscBurnException tooLarge(DiscBurnErrorKind::TooLarge,
                                     DiscBurnException::messageFor(DiscBurnErrorKind::TooLarge), {}, 10, 5);
    EXPECT_EQ(tooLarge.message(), QStringLiteral("Dane nie mieszczą się na płycie."));
    EXPECT_EQ(tooLarge.requiredBytes(), 10);
    EXPECT_EQ(tooLarge.availableBytes(), 5);
    EXPECT_EQ(tooLarge.kind(), DiscBurnErrorKind::TooLarge);
    const DiscBurnException missing =
        DiscBurnException::ofKind(DiscBurnErrorKind::ToolMissing, QStringLiteral("t"));
    EXPECT_EQ(missing.tool(), QStringLiteral("t"));
}

} // namespace
} // namespace qb
