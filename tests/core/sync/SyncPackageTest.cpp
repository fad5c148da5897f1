/*
 * Checks how a sync package is built from recorded state, written as TOML and read back. Creation
 * joins the current items with the state: live entries come from items the state knows, tombstones
 * from records whose item has gone. Writing and parsing are then checked as a round trip,
 * including what is lost on purpose, and finally the parser is given damaged input, where it
 * should drop single entries or fields and keep the rest.
 */
#include "core/sync/SyncPackage.h"
#include "core/sync/SyncCategories.h"
#include "core/sync/SyncState.h"

#include <gtest/gtest.h>

namespace qb {
namespace {

// Leaves the platform list unset, so the items are bound to no platform.
SyncItem item(const char* key, SyncCategory category, TomlValue value) {
    return SyncItem{QString::fromLatin1(key), category, std::move(value), std::nullopt};
}

// Needs two rounds of tracking: the first records the items, the second notices that y and z are
// missing and turns their records into tombstones.
TEST(SyncPackageFormTest, CreateWritesLiveEntriesThenTombstonesByKey) {
    SyncState state = SyncState::createNew();
    const QSet<SyncCategory> observed{SyncCategory::Connections, SyncCategory::Theme, SyncCategory::Font};
    // Recorded in the order z, y, x so that the sorted result cannot come from insertion order.
    state.track({item("connection/z", SyncCategory::Connections, TomlValue("z")),
                 item("connection/y", SyncCategory::Connections, TomlValue("y")),
                 item("connection/x", SyncCategory::Connections, TomlValue("x")),
                 item("setting/general/theme", SyncCategory::Theme, TomlValue("dark"))},
                observed, 10, std::nullopt);
    // The list holds a second connection/x and one item that the state will not know, to show that
    // neither reaches the package.
    const QList<SyncItem> now = {item("connection/x", SyncCategory::Connections, TomlValue("x")),
                                 item("connection/x", SyncCategory::Connections, TomlValue("second")),
                                 item("setting/general/theme", SyncCategory::Theme, TomlValue("dark")),
                                 item("connection/unrecorded", SyncCategory::Connections, TomlValue("u"))};
    // Takes the first three items only, which keeps connection/unrecorded out of the state while
    // create still sees it.
    state.track(now.mid(0, 3), observed, 20, std::nullopt);
    const SyncPackage package = SyncPackage::create(
        state, now, {SyncCategory::Connections, SyncCategory::Font}, QStringLiteral("2.0"),
        QStringLiteral("Box"), QStringLiteral("linux"), QDateTime::fromMSecsSinceEpoch(20, Qt::UTC));
    QStringList keys;
    for (const SyncPackageEntry& entry : package.entries)
        keys.append(entry.key + (entry.deleted ? QStringLiteral(" deleted") : QString()));
    // The theme was not among the chosen categories, and the unrecorded item has no version to
    // send, so both are absent.
    EXPECT_EQ(keys, (QStringList{QStringLiteral("connection/x"), QStringLiteral("connection/y deleted"),
                                 QStringLiteral("connection/z deleted")}));
    EXPECT_EQ(package.entries[0].value.string(), QStringLiteral("x"));
    // Font is listed because it was chosen, although no entry belongs to it.
    EXPECT_EQ(package.categories, (QStringList{QStringLiteral("connections"), QStringLiteral("font")}));
    EXPECT_EQ(package.deviceId, state.deviceId);
    EXPECT_TRUE(package.contains(SyncCategory::Font));
    EXPECT_FALSE(package.contains(SyncCategory::Theme));
}

// The package includes the awkward cases: an unset device, an empty platform list, a tombstone
// that still holds a value, a category this program does not know and a name outside ASCII.
TEST(SyncPackageFormTest, TextRoundTrip) {
    SyncPackage package;
    package.appVersion = QStringLiteral("1.0");
    package.deviceId = QStringLiteral("abc");
    package.deviceName = QStringLiteral("Łódź");
    package.platform = QStringLiteral("linux");
    package.exportedAt = QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9, 500), Qt::UTC);
    package.categories = {QStringLiteral("connections"), QStringLiteral("future")};
    const TomlTablePtr value = TomlTable::create();
    value->set("n", 1.5);
    package.entries = {
        {QStringLiteral("connection/a"),
         QStringLiteral("connections"),
         {5, 1, std::nullopt},
         false,
         QStringList{},
         TomlValue(value)},
        {QStringLiteral("connection/b"),
         QStringLiteral("connections"),
         {6, 0, QStringLiteral("d")},
         true,
         QStringList{QStringLiteral("linux")},
         TomlValue("dropped")},
        {QStringLiteral("odd/c"),
         QStringLiteral("future"),
         {7, 0, QStringLiteral("d")},
         false,
         std::nullopt,
         TomlValue(true)},
    };
    const QString text = package.toToml();
    // A tombstone says only that the key is gone, so its value is not written.
    EXPECT_FALSE(text.contains(QStringLiteral("dropped")));
    // Written in UTC with whole seconds: 07:08:09.500 becomes 07:08:09Z, which is why the parsed
    // time is compared without the 500 milliseconds.
    EXPECT_TRUE(text.contains(QStringLiteral("exported_at = \"2024-05-06T07:08:09Z\"")));
    const SyncPackage parsed = SyncPackage::parse(text);
    EXPECT_EQ(parsed.format, 1);
    EXPECT_EQ(parsed.deviceName, package.deviceName);
    EXPECT_EQ(parsed.exportedAt, QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9), Qt::UTC));
    EXPECT_EQ(parsed.categories, package.categories);
    ASSERT_EQ(parsed.entries.size(), 3);
    // The unset device compares equal to an empty one after reading.
    EXPECT_EQ(parsed.entries[0].version, (SyncVersion{5, 1, QString(QLatin1String(""))}));
    // An empty platform list means no restriction and comes back as unset.
    EXPECT_EQ(parsed.entries[0].platforms, std::nullopt);
    EXPECT_EQ(parsed.entries[0].value.table()->value("n").floating(), 1.5);
    EXPECT_TRUE(parsed.entries[1].deleted);
    EXPECT_TRUE(parsed.entries[1].value.isMissing());
    EXPECT_EQ(parsed.entries[1].platforms, QStringList{QStringLiteral("linux")});
    // The unknown category survives as text but maps to no enum value, so a reader has to handle
    // nullopt here.
    EXPECT_EQ(parsed.entries[2].category(), std::nullopt);

    SyncPackage empty;
    // Without entries the array is left out altogether, and the parser must accept its absence.
    EXPECT_FALSE(empty.toToml().contains(QStringLiteral("entries")));
    EXPECT_TRUE(SyncPackage::parse(empty.toToml()).entries.isEmpty());
}

// Numbers in quotes are accepted, as in format and time. A date is not a usable value, neither
// alone nor inside an array, and an entry that is not deleted needs a value. The tombstone needs
// none and gets by with an empty category.
TEST(SyncPackageFormTest, TolerantReading) {
    const SyncPackage parsed = SyncPackage::parse(QStringLiteral(R"(format = "1"
exported_at = "2024-01-01T10:00:00+02:00"
categories = ["a", 1, "b"]
[[entries]]
key = "ok"
category = "connections"
time = "12"
counter = 0
value = "v"
platforms = ["", ""]
[[entries]]
key = "when"
category = "connections"
time = 1
counter = 0
value = 1979-05-27
[[entries]]
key = "in-array"
category = "connections"
time = 1
counter = 0
value = [1979-05-27]
[[entries]]
key = ""
category = "connections"
time = 1
counter = 0
value = "v"
[[entries]]
key = "no-value"
category = "connections"
time = 1
counter = 0
[[entries]]
key = "tomb"
category = ""
time = 1
counter = 2
deleted = true
value = "kept out"
[[entries]]
key = "ok"
category = 5
time = 1
counter = 0
value = "v"
)"));
    // The offset is applied: 10:00 at +02:00 is 08:00 UTC.
    EXPECT_EQ(parsed.exportedAt, QDateTime(QDate(2024, 1, 1), QTime(8, 0), Qt::UTC));
    // The number in the middle of the list is skipped without discarding the list.
    EXPECT_EQ(parsed.categories, (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
    QStringList keys;
    for (const SyncPackageEntry& entry : parsed.entries)
        keys.append(entry.key);
    // Two of the seven entries remain, and the last one, with a number as its category, adds no
    // second ok.
    EXPECT_EQ(keys, (QStringList{QStringLiteral("ok"), QStringLiteral("tomb")}));
    EXPECT_EQ(parsed.entries[0].version.time, 12);
    // A list of nothing but empty names restricts nothing, so it counts as unset.
    EXPECT_EQ(parsed.entries[0].platforms, std::nullopt);
    EXPECT_TRUE(parsed.entries[1].value.isMissing());

    // A time without an offset is taken as UTC and not as local time, so the result is the same in
    // any time zone.
    EXPECT_EQ(
        SyncPackage::parse(QStringLiteral("format = 1\nexported_at = \"2024-01-01T10:00:00\"\n")).exportedAt,
        QDateTime(QDate(2024, 1, 1), QTime(10, 0), Qt::UTC));
    // Unreadable text falls back to the minimum time instead of failing the package; so does a
    // native TOML date-time, because the field is expected to be a string.
    EXPECT_EQ(SyncPackage::parse(QStringLiteral("format = 1\nexported_at = \"yesterday\"\n")).exportedAt,
              SyncPackage::minimumTime());
    EXPECT_EQ(
        SyncPackage::parse(QStringLiteral("format = 1\nexported_at = 2024-01-01T10:00:00Z\n")).exportedAt,
        SyncPackage::minimumTime());
}

} // namespace
} // namespace qb
