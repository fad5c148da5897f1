/*
 * Pins down the small value types that syncing is built on. Canonical text is the base for
 * equality and fingerprints, so a change in its format would change stored fingerprints as well.
 * The clock tests follow how tick and observe move a time and counter pair forward, and the
 * version test fixes the order in which such pairs and their devices compare. The remaining tests
 * cover the parsing of category names and platform lists.
 */
#include "core/sync/SyncValues.h"
#include "core/Exception.h"
#include "core/configuration/Settings.h"
#include "core/sync/SyncCategories.h"
#include "core/sync/SyncClock.h"
#include "core/sync/SyncPackage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace qb {
namespace {

// Sets the pairs in the order given, which lets a test build equal tables with different key
// orders.
TomlValue tableOf(std::initializer_list<std::pair<const char*, TomlValue>> pairs) {
    const TomlTablePtr table = TomlTable::create();
    for (const auto& [key, value] : pairs)
        table->set(QString::fromLatin1(key), value);
    return TomlValue(table);
}

TomlValue arrayOf(std::initializer_list<TomlValue> values) {
    const TomlArrayPtr array = TomlArray::create();
    for (const TomlValue& value : values)
        array->append(value);
    return TomlValue(array);
}

// Each text starts with a type mark, and strings and keys carry their length, so neighbouring
// values can't run together. The table with b = "xy" and a = 1 becomes {1:ai1;1:bs2:xy}: keys are
// sorted, and each is written as length, colon, name and value. The emoji has length 2 because
// QString counts UTF-16 units.
TEST(SyncValuesTest, CanonicalTexts) {
    // The doubles mark where the notation switches: 1e14 is written out but 1e15 becomes 1E+15,
    // and 0.0001 stays plain while 1e-5 becomes 1E-05. A number with sixteen significant digits,
    // 1234567890123456, still stays plain.
    const struct {
        TomlValue value;
        const char* expected;
    } cases[] = {
        {TomlValue("xy"), "s2:xy"},
        {TomlValue(""), "s0:"},
        {TomlValue(QStringLiteral("\U0001F600")), "s2:\U0001F600"},
        {TomlValue(qint64(-5)), "i-5;"},
        {TomlValue(1.5), "d1.5;"},
        {TomlValue(-0.0), "d0;"},
        {TomlValue(true), "b1"},
        {TomlValue(false), "b0"},
        {tableOf({{"b", TomlValue("xy")}, {"a", TomlValue(qint64(1))}}), "{1:ai1;1:bs2:xy}"},
        {tableOf({}), "{}"},
        {arrayOf({TomlValue(qint64(1)), TomlValue(qint64(2))}), "[i1;i2;]"},
        {arrayOf({}), "[]"},
        {TomlValue(1e15), "d1E+15;"},
        {TomlValue(1e-5), "d1E-05;"},
        {TomlValue(0.0001), "d0.0001;"},
        {TomlValue(1e14), "d100000000000000;"},
        {TomlValue(1234567890123456.0), "d1234567890123456;"},
        {TomlValue(1.2345678901234568e20), "d1.2345678901234568E+20;"},
        {TomlValue(-2.5e-7), "d-2.5E-07;"},
        {TomlValue(1e100), "d1E+100;"},
        {TomlValue(0.1), "d0.1;"},
        {TomlValue(123.456), "d123.456;"},
        {TomlValue(std::numeric_limits<double>::quiet_NaN()), "dNaN;"},
        {TomlValue(-std::numeric_limits<double>::infinity()), "d-Infinity;"},
        {TomlValue(), "?"},
        {TomlValue::dateTime(QStringLiteral("1979-05-27")), "?1979-05-27"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SyncValues::canonical(c.value), QString::fromUtf8(c.expected)) << c.expected;

    // Key order does not count for equality, as the keys are sorted first.
    EXPECT_TRUE(SyncValues::areEqual(tableOf({{"a", TomlValue(qint64(1))}, {"b", TomlValue(true)}}),
                                     tableOf({{"b", TomlValue(true)}, {"a", TomlValue(qint64(1))}})));
    // The type counts: 1.0 is "d1;" and the integer 1 is "i1;".
    EXPECT_FALSE(SyncValues::areEqual(TomlValue(1.0), TomlValue(qint64(1))));
    // A value without a type equals another such value, but not a string.
    EXPECT_TRUE(SyncValues::areEqual(TomlValue(), TomlValue()));
    EXPECT_FALSE(SyncValues::areEqual(TomlValue(), TomlValue("")));
}

TEST(SyncValuesTest, FingerprintsAreUpperCaseSha256AndHmac) {
    // SHA-256("s2:xy") and HMAC-SHA-256 under "key", computed with sha256sum and openssl.
    const QString plain = SyncValues::fingerprint(TomlValue("xy"));
    // The expected digests come from outside tools, so they also fix the UTF-8 encoding and the
    // upper-case hex form, which a comparison of two own results would miss.
    EXPECT_EQ(plain, QStringLiteral("676F02817682FE235C96C8F04526F4F8C9D706C77E9BF1677DEDBE8FACF78097"));
    EXPECT_EQ(SyncValues::secretFingerprint(TomlValue("xy"), "key"),
              QStringLiteral("94719D1BBB47B9266653E642035979C034F0EA1860DAD96E5089D6107E983537"));
    EXPECT_NE(SyncValues::secretFingerprint(TomlValue("xy"), "key"),
              SyncValues::secretFingerprint(TomlValue("xy"), "other"));
    // A missing key is an error; hashing with none would give a fingerprint that protects nothing.
    EXPECT_THROW(SyncValues::secretFingerprint(TomlValue("xy"), QByteArray()), ArgumentNullException);
}

// Support is checked all the way down: one date or time inside an array or table makes the whole
// value unsupported. Integers beyond 32 bits are fine.
TEST(SyncValuesTest, SupportedValues) {
    EXPECT_TRUE(SyncValues::isSupported(
        tableOf({{"a", tableOf({{"b", arrayOf({TomlValue(1.5), TomlValue("s"), TomlValue(true)})}})}})));
    EXPECT_FALSE(SyncValues::isSupported(arrayOf({TomlValue::dateTime(QStringLiteral("1979-05-27"))})));
    EXPECT_FALSE(SyncValues::isSupported(tableOf({{"a", TomlValue::dateTime(QStringLiteral("07:32:00"))}})));
    EXPECT_FALSE(SyncValues::isSupported(TomlValue()));
    EXPECT_TRUE(SyncValues::isSupported(TomlValue(qint64(1) << 40)));
}

// tick never goes backwards. When the given time is not later than the clock's own, the time is
// kept and the counter rises: after {100, 1} a tick at 50 gives {100, 2}. A later time, 101,
// restarts the counter at 0.
TEST(SyncClockTest, TickAndObserve) {
    SyncClock clock;
    EXPECT_EQ(clock.tick(100, QStringLiteral("d")), (SyncVersion{100, 0, QStringLiteral("d")}));
    EXPECT_EQ(clock.tick(100, QStringLiteral("d")), (SyncVersion{100, 1, QStringLiteral("d")}));
    EXPECT_EQ(clock.tick(50, QStringLiteral("d")), (SyncVersion{100, 2, QStringLiteral("d")}));
    EXPECT_EQ(clock.tick(101, QStringLiteral("d")), (SyncVersion{101, 0, QStringLiteral("d")}));

    // observe keeps the later of the two time and counter pairs. The time decides first, so {99,
    // 50} does not move a clock at {100, 3}, while {200, 0} replaces it and brings its lower
    // counter along.
    const struct {
        qint64 time, counter;
        SyncVersion observed;
        qint64 expectedTime, expectedCounter;
    } cases[] = {
        {100, 7, {100, 5, QStringLiteral("x")}, 100, 7},
        {100, 3, {100, 5, QStringLiteral("x")}, 100, 5},
        {100, 3, {99, 50, std::nullopt}, 100, 3},
        {100, 3, {200, 0, std::nullopt}, 200, 0},
    };
    for (const auto& c : cases) {
        SyncClock observing = SyncClock::at(c.time, c.counter);
        observing.observe(c.observed);
        EXPECT_EQ(observing.time, c.expectedTime);
        EXPECT_EQ(observing.counter, c.expectedCounter);
    }
    // After observing {100, 5} the next version must sort above it, even though the local time of
    // 90 is behind; hence {100, 6}.
    SyncClock moved = SyncClock::at(100, 3);
    moved.observe({100, 5, QStringLiteral("x")});
    EXPECT_EQ(moved.tick(90, QStringLiteral("d")), (SyncVersion{100, 6, QStringLiteral("d")}));
    // Negative parts, such as a damaged file might hold, are raised to 0.
    const SyncClock clamped = SyncClock::at(-4, -1);
    EXPECT_EQ(clamped.time, 0);
    EXPECT_EQ(clamped.counter, 0);
}

// Time is compared first, then the counter, then the device: {5, 1} without a device is above {5,
// 0, "a"}, and {4, 9, "z"} is below it. The device only breaks ties, so that two devices agree on
// one order.
TEST(SyncVersionTest, Order) {
    const SyncVersion b{5, 0, QStringLiteral("b")};
    const SyncVersion a{5, 0, QStringLiteral("a")};
    const SyncVersion above{5, 1, std::nullopt};
    EXPECT_LT(a.compareTo(b), 0);
    EXPECT_GT(b.compareTo(a), 0);
    EXPECT_EQ(above.compareTo(a), 1);
    EXPECT_EQ(a.compareTo(above), -1);
    EXPECT_EQ((SyncVersion{4, 9, QStringLiteral("z")}).compareTo(a), -1);
    EXPECT_TRUE((SyncVersion{0, 0, QStringLiteral("any")}).isBaseline());
    EXPECT_FALSE(above.isBaseline());

    // compareTo treats a missing device and an empty one alike, while == tells them apart. A
    // result of 0 from compareTo therefore does not prove that two versions are equal.
    const SyncVersion missing{3, 2, std::nullopt};
    const SyncVersion empty{3, 2, QString(QLatin1String(""))};
    EXPECT_EQ(missing.compareTo(empty), 0);
    EXPECT_NE(missing, empty);
    EXPECT_EQ(missing, (SyncVersion{3, 2, std::nullopt}));
}

// Names must match exactly, with no trimming, case folding or prefix matching. A failed parse
// still writes to the output, setting it to Connections, so callers have to look at the return
// value.
TEST(SyncCategoriesTest, TryParseIsExact) {
    SyncCategory category = SyncCategory::Shortcuts;
    EXPECT_TRUE(SyncCategories::tryParse(QStringLiteral("settings"), category));
    EXPECT_EQ(category, SyncCategory::ProgramSettings);
    for (const char* name : {"Connections", " connections", "connections ", "", "setting"}) {
        // Set to another category before each try; otherwise the Connections left by the last
        // failure would hide a parse that writes nothing.
        category = SyncCategory::Shortcuts;
        EXPECT_FALSE(SyncCategories::tryParse(QString::fromLatin1(name), category)) << name;
        EXPECT_EQ(category, SyncCategory::Connections);
    }
    for (const SyncCategory each : SyncCategories::all()) {
        EXPECT_TRUE(SyncCategories::tryParse(SyncCategories::name(each), category));
        EXPECT_EQ(category, each);
    }
}

// Anything that yields no usable platform name, including a value that is not an array, gives
// nullopt and not an empty list.
TEST(SyncPackageTest, PlatformLists) {
    EXPECT_EQ(SyncPackage::platformsOf(arrayOf({})), std::nullopt);
    EXPECT_EQ(SyncPackage::platformsOf(arrayOf({TomlValue(""), TomlValue("")})), std::nullopt);
    EXPECT_EQ(SyncPackage::platformsOf(TomlValue("linux")), std::nullopt);
    // Unusable elements are dropped one by one, so the integer does not spoil the list and "linux"
    // remains.
    EXPECT_EQ(SyncPackage::platformsOf(arrayOf({TomlValue(""), TomlValue("linux"), TomlValue(qint64(1))})),
              std::optional<QStringList>(QStringList{QStringLiteral("linux")}));
    EXPECT_EQ(SyncPackage::arrayOf({QStringLiteral("a"), QStringLiteral("b")})->size(), 2);
}

} // namespace
} // namespace qb
