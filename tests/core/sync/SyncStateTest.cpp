/*
 * Checks how a SyncState turns the items read in one run into versioned entries, and how those
 * entries survive a trip through sync-state.toml. Each test starts from createNew, calls track
 * with items, observed categories, a time and an optional secret key, then looks at the returned
 * keys and at the entries given by find. A state carries what it learned from one track call to
 * the next, so the order and times of the calls decide the expected versions. The file test saves
 * a state, loads it back and then damages the text to see what load makes of it.
 */
#include "core/sync/SyncState.h"
#include "core/Exception.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

namespace qb {
namespace {

// Leaves the last field at nullopt; the round-trip test spells out a SyncItem where it needs a
// platform list. Keys go through fromLatin1, so they must stay within Latin-1.
SyncItem item(const char* key, SyncCategory category, TomlValue value) {
    return SyncItem{QString::fromLatin1(key), category, std::move(value), std::nullopt};
}

// Naming a category as observed means that a recorded key missing from the items counts as
// removed. A category left out says nothing about its keys.
const QSet<SyncCategory> connections{SyncCategory::Connections};
const QSet<SyncCategory> connectionsAndTheme{SyncCategory::Connections, SyncCategory::Theme};

// The first track only records what is there: connection/a gets a baseline version with this
// device's id, no key is reported and the clock stays at 0 although the call passes 1000. On the
// second call a new key is a change, so connection/c gets {2000, 0, deviceId}.
TEST(SyncStateTest, FirstTrackingGivesBaselinesAndLaterKeysRealVersions) {
    SyncState state = SyncState::createNew();
    EXPECT_EQ(state.deviceId.size(), 32);
    const QList<SyncItem> first = {item("connection/a", SyncCategory::Connections, TomlValue("1")),
                                   item("connection/b", SyncCategory::Connections, TomlValue("2"))};
    EXPECT_TRUE(state.track(first, connections, 1000, std::nullopt).isEmpty());
    ASSERT_NE(state.find(QStringLiteral("connection/a")), nullptr);
    EXPECT_TRUE(state.find(QStringLiteral("connection/a"))->version.isBaseline());
    EXPECT_EQ(state.find(QStringLiteral("connection/a"))->version.device, state.deviceId);
    EXPECT_EQ(state.clock.time, 0);

    QList<SyncItem> second = first;
    second.append(item("connection/c", SyncCategory::Connections, TomlValue("3")));
    // The values of a and b are as before, so only the added key comes back.
    EXPECT_EQ(state.track(second, connections, 2000, std::nullopt),
              QStringList{QStringLiteral("connection/c")});
    EXPECT_EQ(state.find(QStringLiteral("connection/c"))->version, (SyncVersion{2000, 0, state.deviceId}));
}

// The stored fingerprint is compared with the new one, so a value that is equal at both calls
// keeps its version even though the second call passes a later time. At 30 the value really
// differs and the key is returned.
TEST(SyncStateTest, ValueChangedAndChangedBackGetsNoVersion) {
    SyncState state = SyncState::createNew();
    state.track({item("connection/a", SyncCategory::Connections, TomlValue("1"))}, connections, 10,
                std::nullopt);
    const SyncVersion before = state.find(QStringLiteral("connection/a"))->version;
    // Changed and back between two runs: only fingerprints are compared.
    EXPECT_TRUE(state
                    .track({item("connection/a", SyncCategory::Connections, TomlValue("1"))}, connections, 20,
                           std::nullopt)
                    .isEmpty());
    EXPECT_EQ(state.find(QStringLiteral("connection/a"))->version, before);
    EXPECT_EQ(state.track({item("connection/a", SyncCategory::Connections, TomlValue("2"))}, connections, 30,
                          std::nullopt),
              QStringList{QStringLiteral("connection/a")});
}

// A recorded key that is missing from the items becomes a tombstone only if its category was
// observed and the key is not in the unread set. Otherwise a password that could not be read, or a
// category that was switched off, would look like a deletion.
TEST(SyncStateTest, UnreadAndUnobservedKeysAreNeverTombstonedAndTheFirstItemOfAKeyWins) {
    SyncState state = SyncState::createNew();
    // Records all three keys as a starting point. The byte array is needed because one of the
    // items is a password.
    state.track({item("connection/a", SyncCategory::Connections, TomlValue("1")),
                 item("password/a", SyncCategory::Passwords, TomlValue("x")),
                 item("setting/general/theme", SyncCategory::Theme, TomlValue("dark"))},
                {SyncCategory::Connections, SyncCategory::Theme, SyncCategory::Passwords}, 10,
                QByteArray("key"));
    // Theme not observed: its vanished key stays; password unread: it stays too.
    const QStringList changed = state.track({item("connection/a", SyncCategory::Connections, TomlValue("1"))},
                                            {SyncCategory::Connections, SyncCategory::Passwords}, 20,
                                            QByteArray("key"), QSet<QString>{QStringLiteral("password/a")});
    EXPECT_TRUE(changed.isEmpty()) << changed.join(u',').toStdString();
    EXPECT_FALSE(state.find(QStringLiteral("setting/general/theme"))->deleted);
    EXPECT_FALSE(state.find(QStringLiteral("password/a"))->deleted);

    // Observed again without the key: a tombstone.
    EXPECT_EQ(state.track({item("connection/a", SyncCategory::Connections, TomlValue("1"))},
                          connectionsAndTheme, 30, std::nullopt),
              QStringList{QStringLiteral("setting/general/theme")});
    // An entry stays findable after deletion, so a tombstone is told from a live entry by its
    // deleted flag, not by nullptr. Its fingerprint is emptied and its version takes the time of
    // the call that missed the key, here 30.
    const SyncStateEntry* tombstone = state.find(QStringLiteral("setting/general/theme"));
    EXPECT_TRUE(tombstone->deleted);
    EXPECT_TRUE(tombstone->fingerprint.isEmpty());
    EXPECT_EQ(tombstone->version.time, 30);

    const QStringList duplicates =
        state.track({item("connection/new", SyncCategory::Connections, TomlValue("first")),
                     item("connection/new", SyncCategory::Connections, TomlValue("second")),
                     item("connection/a", SyncCategory::Connections, TomlValue("1"))},
                    connections, 40, std::nullopt);
    // The doubled key is reported once, and the stored fingerprint is that of "first": the second
    // value is ignored, not taken as a later change.
    EXPECT_EQ(duplicates, QStringList{QStringLiteral("connection/new")});
    EXPECT_EQ(state.find(QStringLiteral("connection/new"))->fingerprint,
              SyncState::fingerprintOf(TomlValue("first"), false, std::nullopt));
}

// Versions given out at one time are told apart by their counter. The first call makes only a
// baseline and leaves the clock alone, so at time 5 connection/b takes counter 0, connection/c
// takes 1 and the tombstone of connection/a takes 2.
TEST(SyncStateTest, SameMillisecondChangesGetRisingCountersAndPasswordsNeedTheKey) {
    SyncState state = SyncState::createNew();
    state.track({item("connection/a", SyncCategory::Connections, TomlValue("1"))}, connections, 5,
                std::nullopt);
    const QStringList changed = state.track({item("connection/b", SyncCategory::Connections, TomlValue("2")),
                                             item("connection/c", SyncCategory::Connections, TomlValue("3"))},
                                            connections, 5, std::nullopt);
    // The order is part of the check: present items are versioned first, in list order, and
    // vanished keys follow.
    EXPECT_EQ(changed, (QStringList{QStringLiteral("connection/b"), QStringLiteral("connection/c"),
                                    QStringLiteral("connection/a")}));
    EXPECT_EQ(state.find(QStringLiteral("connection/b"))->version, (SyncVersion{5, 0, state.deviceId}));
    EXPECT_EQ(state.find(QStringLiteral("connection/c"))->version, (SyncVersion{5, 1, state.deviceId}));
    EXPECT_EQ(state.find(QStringLiteral("connection/a"))->version, (SyncVersion{5, 2, state.deviceId}));

    // Without the key a password is refused with an exception; it never falls back to a plain
    // fingerprint.
    EXPECT_THROW(state.track({item("password/a", SyncCategory::Passwords, TomlValue("x"))},
                             {SyncCategory::Passwords}, 6, std::nullopt),
                 InvalidOperationException);
    // The same value must give different fingerprints with and without the key, so a stored
    // password fingerprint can't be matched against a plain one.
    const QString secret = SyncState::fingerprintOf(TomlValue("x"), true, QByteArray("key"));
    EXPECT_NE(secret, SyncState::fingerprintOf(TomlValue("x"), false, std::nullopt));
}

TEST(SyncStateTest, FileRoundTripAndForeignFiles) {
    QTemporaryDir dir;
    SyncState state = SyncState::createNew();
    state.track({item("connection/b", SyncCategory::Connections, TomlValue("1")),
                 SyncItem{QStringLiteral("font/linux"), SyncCategory::Font, TomlValue("f"),
                          QStringList{QStringLiteral("linux")}}},
                {SyncCategory::Connections, SyncCategory::Font}, 10, std::nullopt);
    // Both categories are observed but only connection/a is passed, so connection/b and font/linux
    // become tombstones. The saved file therefore holds both live and deleted entries.
    state.track({item("connection/a", SyncCategory::Connections, TomlValue("2"))},
                {SyncCategory::Connections, SyncCategory::Font}, 20, std::nullopt);
    state.save(dir.path());
    // Masks out the read bits of group and others; the result must be empty, since the state file
    // is for its owner alone.
    EXPECT_EQ(QFile(dir.filePath(QStringLiteral("sync-state.toml"))).permissions() &
                  (QFileDevice::ReadGroup | QFileDevice::ReadOther),
              QFileDevice::Permissions());

    const SyncState loaded = SyncState::load(dir.path());
    EXPECT_EQ(loaded.deviceId, state.deviceId);
    EXPECT_EQ(loaded.clock.time, state.clock.time);
    EXPECT_EQ(loaded.clock.counter, state.clock.counter);
    EXPECT_EQ(loaded.tracked, state.tracked);
    EXPECT_EQ(loaded.size(), state.size());
    for (const auto& [key, entry] : state.entries())
        EXPECT_EQ(*loaded.find(key), entry) << key.toStdString();
    // Live entries and tombstones are counted apart: connection/a is the 1, connection/b and
    // font/linux are the 2.
    EXPECT_EQ(loaded.toString(), state.deviceId + QStringLiteral(": 1 wpisów, 2 usuniętych"));

    // connection/b was tracked first, yet connection/a stands first in the text, so the file does
    // not follow the order of tracking.
    const QString text = state.toToml();
    EXPECT_LT(text.indexOf(QStringLiteral("connection/a")), text.indexOf(QStringLiteral("connection/b")));

    // Overwrites the state file. The QFile is closed when the lambda ends, which flushes the text
    // before load reads it. A failed ASSERT in here leaves the lambda only, not the test.
    const auto rewrite = [&](const QString& contents) {
        QFile file(dir.filePath(QStringLiteral("sync-state.toml")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(contents.toUtf8());
    };
    // Each edit starts from a good file, so just one thing differs: first the format number, then
    // the missing device id.
    QString newer = text;
    newer.replace(QStringLiteral("format = 1"), QStringLiteral("format = 2"));
    QString noDevice = text;
    noDevice.remove(QRegularExpression(QStringLiteral("device_id = \"[0-9a-f]+\"\n")));
    // load does not throw for a bad file. It starts over with a new 32-character device id and no
    // entries.
    for (const QString& contents : {newer, noDevice, QStringLiteral("this is [not toml"), QString()}) {
        rewrite(contents);
        const SyncState fresh = SyncState::load(dir.path());
        EXPECT_NE(fresh.deviceId, state.deviceId);
        EXPECT_EQ(fresh.deviceId.size(), 32);
        EXPECT_EQ(fresh.size(), 0);
    }
    // A lost clock is rebuilt from the recorded versions.
    QString noClock = text;
    // Removes the clock lines and keeps the entries. The newest version among them is from the
    // second track call, hence the expected time of 20.
    noClock.remove(QRegularExpression(QStringLiteral("clock_\\w+ = \\d+\n")));
    rewrite(noClock);
    const SyncState rebuilt = SyncState::load(dir.path());
    EXPECT_EQ(rebuilt.clock.time, 20);
    // A missing folder path is a caller's mistake and throws, unlike an unreadable file.
    EXPECT_THROW(SyncState::load(QString()), ArgumentException);
}

} // namespace
} // namespace qb
