/*
 * Checks how a package is compared with this computer and how the chosen changes are carried out.
 * A plan weighs each package entry against the local item and the recorded version, and sorts it
 * into changes to offer, adoptions to record silently, or entries that are only counted or
 * skipped. Applying a plan returns new settings and updates the state passed in. Passwords take a
 * longer path: apply only hands them back, and confirmPasswords records them after they have been
 * stored. The last test makes sure that no text form gives away a password or the key.
 */
#include "core/sync/SyncPlan.h"
#include "core/sync/SyncCategories.h"
#include "core/sync/SyncContext.h"
#include "core/sync/SyncItems.h"
#include "core/sync/SyncKeys.h"
#include "core/sync/SyncValues.h"

#include <gtest/gtest.h>

namespace qb {
namespace {

const QString linux = QStringLiteral("linux");
const QString home = QStringLiteral("/home/a");
// Keys the fingerprints of passwords. Recording and planning must use the same one, or an
// unchanged password would look changed.
const QByteArray secretKey("a sync key of this computer");
// Device of the local state; versions built by at() come from "there" unless a test says
// otherwise.
const QString device = QStringLiteral("here");

// The category is plain text so that tests can send names the program does not know. For a
// tombstone the given value is discarded, just as a parsed package would have none.
SyncPackageEntry entry(const char* key, const char* category, SyncVersion version, TomlValue value,
                       bool deleted = false, std::optional<QStringList> platforms = std::nullopt) {
    return SyncPackageEntry{QString::fromLatin1(key), QString::fromLatin1(category),
                            std::move(version),       deleted,
                            std::move(platforms),     deleted ? TomlValue() : std::move(value)};
}

// Versions are ordered by time first; the device settles a tie, so the name given here can decide
// a comparison.
SyncVersion at(qint64 time, qint64 counter = 0, const char* from = "there") {
    return SyncVersion{time, counter, QString::fromLatin1(from)};
}

// A null password leaves the field out, while an empty string writes an empty one. Both forms
// occur in the password test.
TomlValue passwordValue(const char* name, const char* password) {
    const TomlTablePtr table = TomlTable::create();
    table->set("name", QString::fromLatin1(name));
    if (password)
        table->set("password", QString::fromLatin1(password));
    return TomlValue(table);
}

// Built through FtpConnectionInfo so that the table has the same fields as one made from real
// settings.
TomlValue connectionValue(const char* name, const char* host) {
    FtpConnectionInfo info;
    info.name = QString::fromLatin1(name);
    info.host = QString::fromLatin1(host);
    return TomlValue(info.toTable());
}

QSet<SyncCategory> everything() {
    const QList<SyncCategory>& all = SyncCategories::all();
    return QSet<SyncCategory>(all.cbegin(), all.cend());
}

// GoogleTest creates a new fixture object for each test, so state and items start out empty. Tests
// describe this computer with local() for what exists and record() for what the state remembers;
// the two are independent, which allows items without a record and records without an item.
class SyncPlanTest : public ::testing::Test {
protected:
    // Writes the record directly, with a version of the test's choosing, where track() would pick
    // one itself. The fingerprint is made without a key, so password records have to be set by
    // hand with secretFingerprint.
    void record(const char* key, SyncCategory category, SyncVersion version, const TomlValue& value,
                bool deleted = false) {
        state_.set(QString::fromLatin1(key),
                   SyncStateEntry{category, std::move(version), deleted,
                                  deleted ? QString() : SyncValues::fingerprint(value), std::nullopt});
    }
    void local(const char* key, SyncCategory category, TomlValue value) {
        items_.append(SyncItem{QString::fromLatin1(key), category, std::move(value), std::nullopt});
    }
    // Only the entries of the package are filled in. Passing nullopt as the key makes the plan
    // skip passwords.
    SyncPlan plan(const QList<SyncPackageEntry>& entries, const std::optional<QByteArray>& key = secretKey,
                  const QSet<SyncCategory>& selected = everything(), const QString& platform = linux) {
        SyncPackage package;
        package.entries = entries;
        return SyncPlan::create(package, state_, items_, selected, platform, key);
    }

    // A fixed device id replaces the one from createNew, so tests can compare against it.
    SyncState state_ = [] {
        SyncState state = SyncState::createNew();
        state.deviceId = device;
        return state;
    }();
    QList<SyncItem> items_;
};

// Each entry below meets one combination of local item, record and package version; the remarks
// beside them name the case. The local side is set up first, and some items are left without a
// record on purpose.
TEST_F(SyncPlanTest, EveryClassification) {
    local("setting/general/theme", SyncCategory::Theme, TomlValue("light"));
    local("setting/general/row_spacing", SyncCategory::ProgramSettings, TomlValue(4.0));
    local("setting/general/show_hidden_files", SyncCategory::ProgramSettings, TomlValue(true));
    local("connection/kept", SyncCategory::Connections, TomlValue("same"));
    local("connection/local-only", SyncCategory::Connections, TomlValue("v"));
    local("terminal/t", SyncCategory::Terminals, TomlValue("here"));
    local("connection-category/a", SyncCategory::Connections, TomlValue("a"));
    local("connection-category/b", SyncCategory::Connections, TomlValue("b"));
    record("setting/general/theme", SyncCategory::Theme, at(0, 0, "here"), TomlValue("light"));
    // Time 50 is above the package's 20 and the values differ, 4.0 against 6.0, so this becomes a
    // change of kind LocalNewer.
    record("setting/general/row_spacing", SyncCategory::ProgramSettings, at(50, 0, "here"), TomlValue(4.0));
    record("setting/general/show_hidden_files", SyncCategory::ProgramSettings, at(0, 0, "here"),
           TomlValue(true));
    record("connection/kept", SyncCategory::Connections, at(10), TomlValue("same"));
    record("terminal/t", SyncCategory::Terminals, at(10), TomlValue("here"));
    // Has the same time and counter as the package's version, so the devices decide: "a" sorts
    // before "there", and the local side wins.
    record("connection-category/a", SyncCategory::Connections, at(30), TomlValue("a"));
    // Already a tombstone with the version the package sends, so nothing remains to be done.
    record("connection/gone-here", SyncCategory::Connections, at(40), TomlValue(), true);

    const SyncPlan result = plan(
        {
            entry("setting/general/theme", "theme", at(0), TomlValue("dark")),        // both baselines
            entry("setting/general/row_spacing", "settings", at(20), TomlValue(6.0)), // older, not baseline
            entry("setting/general/show_hidden_files", "settings", at(5), TomlValue(false)), // newer
            entry("connection/kept", "connections", at(20), TomlValue("same")),       // same, newer: adopt
            entry("connection/kept", "connections", at(10), TomlValue("same")),       // same, equal: nothing
            entry("connection/new", "connections", at(1), TomlValue("n")),            // added
            entry("connection/local-only", "connections", at(99), TomlValue(), true), // never recorded
            entry("connection/nowhere", "connections", at(3), TomlValue(), true),     // adopt tombstone
            entry("connection/gone-here", "connections", at(40), TomlValue(), true),  // same version
            entry("terminal/t", "terminals", at(11), TomlValue(), true),              // deleted
            entry("connection-category/a", "connections", at(30, 0, "a"),
                  TomlValue("A")),                                                  // same time, lower device
            entry("connection-category/b", "connections", at(1), TomlValue("B")),   // no state: updated
            entry("connection/x", "Connections", at(1), TomlValue("x")),            // unknown name
            entry("connection/x", "terminals", at(1), TomlValue("x")),              // wrong category
            entry("setting/general/font_size", "settings", at(1), TomlValue(12.0)), // not accepted
            entry("setting/general/ffmpeg_path", "settings", at(1), TomlValue("x")),
            entry("setting/panels/left_path", "settings", at(1), TomlValue("x")),
            entry("setting/general/confirm_drag_and_drop", "theme", at(1),
                  TomlValue(false)), // any setting category
            entry("font/macos", "font", at(1), TomlValue("f"), false, QStringList{QStringLiteral("macos")}),
            entry("font/linux", "font", at(1), TomlValue("f"), false, QStringList{linux}),
            entry("shortcuts/macos", "shortcuts", at(1), TomlValue("s"), false,
                  QStringList{QStringLiteral("macos")}),
            entry("password/kept", "passwords", at(1), passwordValue("kept", "pw")),
        },
        std::nullopt);

    QStringList described;
    // Kinds are compared as numbers: 0 added, 1 updated, 2 deleted, 3 newer here. Reordering the
    // enum breaks these expectations.
    for (const SyncChange& change : result.changes())
        described.append(change.key() + QLatin1Char('=') + QString::number(int(change.kind)));
    // Changes are grouped by category and keep the package's order within a group. That is why
    // confirm_drag_and_drop follows theme: it was sent under the theme category.
    EXPECT_EQ(described, (QStringList{
                             QStringLiteral("connection/new=0"),
                             QStringLiteral("connection-category/a=3"),
                             QStringLiteral("connection-category/b=1"),
                             QStringLiteral("terminal/t=2"),
                             QStringLiteral("setting/general/row_spacing=3"),
                             QStringLiteral("setting/general/show_hidden_files=1"),
                             QStringLiteral("setting/general/theme=1"),
                             QStringLiteral("setting/general/confirm_drag_and_drop=0"),
                             QStringLiteral("font/linux=0"),
                         }));
    QStringList adopted;
    for (const SyncPackageEntry& adoption : result.adoptions())
        adopted.append(adoption.key);
    // A tombstone for connection/local-only must not delete the item, because the state has no
    // record of it; it is adopted instead of being offered as a deletion.
    EXPECT_EQ(adopted,
              (QStringList{QStringLiteral("connection/kept"), QStringLiteral("connection/local-only"),
                           QStringLiteral("connection/nowhere")}));
    // Two entries for connection/x, one with an unknown category and one with a category that does
    // not fit the key, plus the three settings that are not accepted.
    EXPECT_EQ(result.unknownCount(), 5);
    // Font and shortcuts for macos; font/linux is bound as well, but to the platform of the plan.
    EXPECT_EQ(result.otherPlatformCount(), 2);
    // Without a key the password cannot be compared, so its category is reported as skipped and no
    // change is offered.
    EXPECT_EQ(result.skippedCategories(), QList<SyncCategory>{SyncCategory::Passwords});
    for (const SyncChange& change : result.changes())
        EXPECT_EQ(change.selectedByDefault(), change.kind != SyncChangeKind::LocalNewer);

    // An unknown key is counted even though its category was not selected, so validity is judged
    // before selection. The valid entry is only reported through its skipped category.
    const SyncPlan notSelected = plan({entry("connection/new", "connections", at(1), TomlValue("n")),
                                       entry("nonsense/x", "connections", at(1), TomlValue("n"))},
                                      secretKey, {SyncCategory::Theme});
    EXPECT_TRUE(notSelected.changes().isEmpty());
    EXPECT_EQ(notSelected.unknownCount(), 1);
    EXPECT_EQ(notSelected.skippedCategories(), QList<SyncCategory>{SyncCategory::Connections});
}

// Walks through a whole exchange: settings become items, items are tracked, a package is planned
// against them, and the plan is applied once with nothing chosen and once with everything.
TEST_F(SyncPlanTest, ApplyingRecordsVersionsAdoptionsAndNames) {
    Settings settings = Settings::defaults();
    FtpConnectionInfo srv;
    srv.name = QStringLiteral("srv");
    srv.host = QStringLiteral("h");
    FtpConnectionInfo old = srv;
    old.name = QStringLiteral("old");
    settings.connections = {srv, old};
    items_ = SyncItems::fromSettings(settings, linux, home, std::nullopt);
    // Passwords are taken out of the observed categories because items_ was built without them;
    // their absence here says nothing about whether they exist.
    state_.track(items_, everything() - QSet<SyncCategory>{SyncCategory::Passwords}, 100, std::nullopt);
    state_.track(items_, everything() - QSet<SyncCategory>{SyncCategory::Passwords}, 100, std::nullopt);
    // Replaces the tracked record with time 500, above the package's 300, so that the theme is
    // newer here.
    record("setting/general/theme", SyncCategory::Theme, at(500, 0, "here"), TomlValue("system"));

    const SyncPlan result = plan({
        entry("connection/srv", "connections", at(200), connectionValue("SRV", "h2")),
        entry("connection/old", "connections", at(200), TomlValue(), true),
        entry("setting/general/theme", "theme", at(300), TomlValue("dark")),
        entry("setting/general/language", "language", at(300), TomlValue(), true),
        entry("connection/never", "connections", at(250), TomlValue(), true),
    });
    ASSERT_EQ(result.changes().size(), 3);
    // The language this computer never named and the connection it never had.
    ASSERT_EQ(result.adoptions().size(), 2);
    // The theme comes last because connections are grouped first.
    EXPECT_EQ(result.changes()[2].kind, SyncChangeKind::LocalNewer);

    // Applying changes the state it is given, so the first run works on a copy and leaves state_
    // as it was for the second.
    SyncState untouched = state_;
    // With no change chosen the settings stay the same, but adoptions are recorded all the same,
    // with the package's version and not a new one.
    const SyncApplyResult nothing = result.apply(settings, untouched, {}, linux, home, 1000);
    EXPECT_EQ(nothing.appliedCount, 0);
    EXPECT_EQ(nothing.settings.connections.size(), 2);
    ASSERT_NE(untouched.find(QStringLiteral("connection/never")), nullptr);
    EXPECT_TRUE(untouched.find(QStringLiteral("connection/never"))->deleted);
    EXPECT_EQ(untouched.find(QStringLiteral("connection/never"))->version, at(250));

    // Takes whatever it is given: the theme is applied although it would not be selected by
    // default.
    const SyncApplyResult applied = result.apply(settings, state_, result.changes(), linux, home, 1000);
    EXPECT_EQ(applied.appliedCount, 3);
    ASSERT_EQ(applied.settings.connections.size(), 1);
    EXPECT_EQ(applied.settings.connections[0].name, QStringLiteral("SRV"));
    // The key ignores case, so srv and SRV are one connection under a new name. It is reported as
    // a pair of old and new name, apart from the removed ones.
    EXPECT_EQ(applied.renamedConnections,
              (QList<QPair<QString, QString>>{{QStringLiteral("srv"), QStringLiteral("SRV")}}));
    EXPECT_EQ(applied.removedConnectionNames, QStringList{QStringLiteral("old")});
    EXPECT_EQ(applied.settings.general.theme, QStringLiteral("dark"));
    // An accepted change keeps the version of the package, so both sides hold the same version
    // afterwards.
    EXPECT_EQ(state_.find(QStringLiteral("connection/srv"))->version, at(200));
    EXPECT_TRUE(state_.find(QStringLiteral("connection/old"))->deleted);
    // Taken although newer here: a fresh stamp above both versions.
    const SyncVersion stamped = state_.find(QStringLiteral("setting/general/theme"))->version;
    // Recording the package's 300 would put the theme behind the 500 that was known here before.
    // The new stamp has to exceed both and carries this computer's device, as the choice was made
    // here.
    EXPECT_GT(stamped.compareTo(at(500, 0, "here")), 0);
    EXPECT_GT(stamped.compareTo(at(300)), 0);
    EXPECT_EQ(stamped.device, device);
}

// Follows passwords from plan to confirmation, checking what the state holds before and after.
TEST_F(SyncPlanTest, PasswordChangesAndTheirConfirmation) {
    Settings settings = Settings::defaults();
    FtpConnectionInfo srv;
    srv.name = QStringLiteral("Srv");
    srv.host = QStringLiteral("h");
    settings.connections = {srv};

    local("password/gone", SyncCategory::Passwords, passwordValue("gone", "old"));
    // Set directly because record() would store a fingerprint made without the key.
    state_.set(QStringLiteral("password/gone"),
               SyncStateEntry{SyncCategory::Passwords, at(5, 0, "here"), false,
                              SyncValues::secretFingerprint(passwordValue("gone", "old"), secretKey),
                              std::nullopt});
    const SyncPlan withLocal = plan({
        entry("password/srv", "passwords", at(10), passwordValue("srv", "n3w-secret")),
        entry("password/gone", "passwords", at(10), TomlValue(), true),
        entry("password/empty", "passwords", at(10), passwordValue("empty", "")),
        entry("password/none", "passwords", at(10), passwordValue("none", nullptr)),
        entry("password/nameless", "passwords", at(10), TomlValue("not a table")),
    });
    // The plan does not look inside password values, so even the entry that is not a table is
    // offered as a change; apply sorts out the unusable ones.
    ASSERT_EQ(withLocal.changes().size(), 5);
    EXPECT_EQ(withLocal.changes()[1].kind, SyncChangeKind::Deleted);
    QList<SyncChange> chosen = withLocal.changes();
    const SyncApplyResult applied = withLocal.apply(settings, state_, chosen, linux, home, 50);
    // The entries without a password are not removals: only the tombstone removes one.
    ASSERT_EQ(applied.passwords.size(), 2);
    // The name is taken from the connection in the settings, Srv, and not from the package, which
    // spells it srv.
    EXPECT_EQ(applied.passwords[0].connectionName, QStringLiteral("Srv"));
    EXPECT_EQ(applied.passwords[0].password, QStringLiteral("n3w-secret"));
    EXPECT_EQ(applied.passwords[1].connectionName, QStringLiteral("gone"));
    // An empty password in the result stands for removal.
    EXPECT_TRUE(applied.passwords[1].password.isEmpty());
    EXPECT_EQ(state_.find(QStringLiteral("password/srv")), nullptr) << "recorded only once written";

    // Must follow the actual storing of the passwords. Recording earlier would mark a password as
    // synchronised even if writing it had failed.
    SyncPlan::confirmPasswords(state_, applied.passwords, applied.passwordAdoptions, secretKey, 60);
    const SyncStateEntry* written = state_.find(QStringLiteral("password/srv"));
    ASSERT_NE(written, nullptr);
    EXPECT_FALSE(written->deleted);
    // Matches the package's table with the name srv, not the connection's spelling, and needs the
    // same key as the plan.
    EXPECT_EQ(written->fingerprint,
              SyncValues::secretFingerprint(passwordValue("srv", "n3w-secret"), secretKey));
    EXPECT_TRUE(state_.find(QStringLiteral("password/gone"))->deleted);

    for (const SyncPasswordChange& change : applied.passwords) {
        // The password is held both in the change itself and in the entry nested inside it, so
        // both text forms are checked.
        EXPECT_FALSE(change.toString().contains(QStringLiteral("n3w-secret")));
        EXPECT_FALSE(change.entry.toString().contains(QStringLiteral("n3w-secret")));
    }
    for (const SyncChange& change : withLocal.changes())
        EXPECT_FALSE(change.toString().contains(QStringLiteral("n3w-secret")))
            << change.toString().toStdString();
}

// Uses its own suite name because GoogleTest does not allow TEST and TEST_F to share one.
TEST(SyncRecordTextTest, NoTextFormShowsAPasswordOrTheKey) {
    const SyncItem item{QStringLiteral("password/a"), SyncCategory::Passwords, passwordValue("a", "hunter2"),
                        std::nullopt};
    EXPECT_FALSE(item.toString().contains(QStringLiteral("hunter2")));
    // The key stays readable, so the text can still tell which item is meant.
    EXPECT_TRUE(item.toString().contains(QStringLiteral("password/a")));
    const SyncPackageEntry packaged = entry("password/a", "passwords", at(1), passwordValue("a", "hunter2"));
    EXPECT_FALSE(packaged.toString().contains(QStringLiteral("hunter2")));
    const SyncPasswordChange change{QStringLiteral("a"), QStringLiteral("hunter2"), packaged, false};
    EXPECT_FALSE(change.toString().contains(QStringLiteral("hunter2")));
    const SyncContext context{linux,
                              home,
                              5,
                              SyncPasswords{{QStringLiteral("a"), QStringLiteral("hunter2")}},
                              QByteArray("key-bytes-XYZ"),
                              QStringList{QStringLiteral("b")}};
    EXPECT_FALSE(context.toString().contains(QStringLiteral("hunter2")));
    EXPECT_FALSE(context.toString().contains(QStringLiteral("key-bytes-XYZ")));
    // The hexadecimal form would reveal the key just as well as the raw bytes.
    EXPECT_FALSE(context.toString().contains(QString::fromLatin1(QByteArray("key-bytes-XYZ").toHex())));
    EXPECT_TRUE(context.toString().contains(QStringLiteral("password/b")));
    EXPECT_TRUE(context.observed().contains(SyncCategory::Passwords));
    // Without passwords the category must not count as observed; otherwise passwords that were
    // simply not read could be taken for deleted ones.
    const SyncContext withoutPasswords{linux, home, 5, std::nullopt, QByteArray("k"), std::nullopt};
    EXPECT_FALSE(withoutPasswords.observed().contains(SyncCategory::Passwords));
    // A connection table never holds a password either.
    const SyncItem connection{QStringLiteral("connection/a"), SyncCategory::Connections,
                              connectionValue("a", "h"), std::nullopt};
    // Connection values are not secret and do appear: the field host, four characters long,
    // followed by a string of length one.
    EXPECT_TRUE(connection.toString().contains(QStringLiteral("4:hosts1:h")));
}

} // namespace
} // namespace qb
