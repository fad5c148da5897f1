/*
 * Runs SettingsSync on real settings files in temporary folders that stand for computers A and B.
 * The main path is exportPackage on A, plan on B, apply with the chosen changes, then
 * confirmPasswords once the passwords are stored; a second plan must then find nothing left. Each
 * context carries the time in milliseconds, so versions do not depend on the clock. Files are read
 * back as JSON through a peer process as well as by the program's own parser. The later tests
 * cover a held lock, the life of the device id, and passwords that are missing for a reason other
 * than removal.
 */
#include "core/sync/SettingsSync.h"
#include "core/configuration/FileLock.h"
#include "core/configuration/SettingsStore.h"
#include "core/sync/SyncCategories.h"
#include "core/sync/SyncKeys.h"
#include "support/PeerProcesses.h"
#include "support/SyncPeer.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

namespace qb {
namespace {

const QString linux = QStringLiteral("linux");
// The round trip searches B's and A's files for this text, so it must not occur in them for any
// other reason.
const QString password = QStringLiteral("pw-alpha-Zq81");

// A file that cannot be opened reads as empty, so a caller for whom that matters has to check for
// content first.
QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The ASSERT only leaves this helper, not the calling test. The file is closed on return, so other
// processes see all the bytes.
void writeAll(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// A missing file hashes like an empty one. Equal hashes before and after prove something only if
// the file is known to have had content.
QByteArray sha256Of(const QString& path) {
    return QCryptographicHash::hash(readAll(path), QCryptographicHash::Sha256);
}

// The peer reads the TOML and prints JSON. EXPECT is used because ASSERT cannot stand in a
// function that returns a value.
QJsonObject tomlOf(const QString& path) {
    const test::SyncPeerResult read = test::runSyncPeer({QStringLiteral("toml"), path});
    EXPECT_TRUE(read.ok) << read.error.toStdString();
    return QJsonDocument::fromJson(read.output).object();
}

// Blocks of a file as the settings writer lays them out (tables apart by a blank line),
// keyed by their header; comment lines stay with the block they precede.
QMap<QString, QString> blocksOf(const QByteArray& text) {
    // The first line starting with a bracket is the key and ends the search, so later lines such
    // as arrays cannot replace it. Blocks with an equal header, as arrays of tables have, are
    // joined in file order; a block without a header is dropped.
    QMap<QString, QString> blocks;
    for (const QString& block : QString::fromUtf8(text).split(QStringLiteral("\n\n"))) {
        for (const QString& line : block.split(u'\n')) {
            if (line.startsWith(u'[')) {
                blocks[line] += block + QLatin1Char('\n');
                break;
            }
        }
    }
    return blocks;
}

QSet<SyncCategory> everything() {
    const QList<SyncCategory>& all = SyncCategories::all();
    return QSet<SyncCategory>(all.cbegin(), all.cend());
}

// Both computers start from this text. The import is expected to change the theme but to leave the
// comments, the window and dialog sizes and the unknown table as they are, so each of these has a
// value or comment that can be recognised afterwards.
const char* const initialFile = R"(# settings of this computer, kept by hand
[general]
theme = "system"
# the language below is mine
language = "en"

[window]
width = 1111
height = 777

[dialogs]
copy_width = 640

[directories]
entries = []

[sync]
connections = true

# a table from a newer version
[unknown_table]
# its key
answer = 42
nested = { a = 1 }
)";

// Gives each test its own root with a configuration folder and a home folder for each computer.
// The homes differ so that a path below A's home has to be translated to be right on B.
class SettingsSyncTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(root_.isValid());
        for (const char* name : {"a", "b", "home-a", "home-b"})
            ASSERT_TRUE(QDir(root_.path()).mkpath(QString::fromLatin1(name)));
    }
    QString dir(const char* name) const { return root_.filePath(QString::fromLatin1(name)); }

    // The secret key is optional and the passwords are passed in by the caller; the last test
    // takes these away one at a time.
    SyncContext contextA(qint64 now) const {
        return SyncContext{linux,
                           dir("home-a"),
                           now,
                           SyncPasswords{{QStringLiteral("Alpha"), password}},
                           QByteArray("key of computer A"),
                           std::nullopt};
    }
    // B's keychain holds what the import wrote into it.
    SyncContext contextB(qint64 now, SyncPasswords passwords = {}) const {
        return SyncContext{linux,       dir("home-b"), now, passwords, QByteArray("key of computer B"),
                           std::nullopt};
    }

    // Loads the initial file before changing anything, so that the sections saved here are built
    // on it. Alpha has a password in contextA and belongs to a category; Beta has neither, so both
    // forms are exported.
    void prepareA(SettingsStore& a) {
        writeAll(a.settingsPath(), initialFile);
        Settings settings = a.load();
        FtpConnectionInfo alpha;
        alpha.name = QStringLiteral("Alpha");
        alpha.host = QStringLiteral("alpha.example");
        alpha.protocol = ConnectionProtocol::Sftp;
        alpha.port = 2222;
        alpha.username = QStringLiteral("ann");
        alpha.category = QStringLiteral("Work");
        FtpConnectionInfo beta;
        beta.name = QStringLiteral("Beta");
        beta.host = QStringLiteral("beta.example");
        beta.useTls = true;
        settings.connections = {alpha, beta};
        settings.connectionCategories = {QStringLiteral("Work")};
        TerminalConnectionInfo shell;
        shell.name = QStringLiteral("Shell");
        shell.host = QStringLiteral("shell.example");
        shell.username = QStringLiteral("root");
        settings.terminals = {shell};
        // One path lies below A's home and one outside it, because the export gives the two
        // different kinds of key.
        settings.favorites = {
            {QStringLiteral("Docs"),
             dir("home-a") + QStringLiteral("/Docs"),
             FavoriteLocationType::Local,
             {}},
            {QStringLiteral("Data"), QStringLiteral("/srv/data"), FavoriteLocationType::Local, {}},
        };
        settings.general.theme = QStringLiteral("dark");
        settings.shortcuts.gestures = {{QStringLiteral("copy"), QStringLiteral("Ctrl+Shift+C")}};
        // Only the sections that the sync covers are written.
        a.saveSections(settings, SettingsSync::sections());
    }

    QTemporaryDir root_;
};

TEST_F(SettingsSyncTest, RoundTripBetweenTwoConfigurationFolders) {
    SettingsStore a(dir("a"));
    SettingsStore b(dir("b"));
    prepareA(a);
    writeAll(b.settingsPath(), initialFile);
    {
        // Laid out by the program's own writer first, so that text comparisons below see
        // only what the import changes.
        FileLock::Handle lock = b.acquireWriteLock();
        // The write lock is held for this load and save and let go at the end of the block, so the
        // calls on B further down find it free.
        b.saveDocument(b.loadDocument());
    }
    const QByteArray bBefore = readAll(b.settingsPath());
    // The comments must have survived the first rewrite, or the comparisons after the import would
    // have nothing to show.
    ASSERT_TRUE(bBefore.contains("# a table from a newer version"));

    const SyncPackage package = SettingsSync::exportPackage(
        a, everything(), contextA(1'700'000'000'000), QStringLiteral("1.2.3"), QStringLiteral("Computer A"));
    const QString packagePath = root_.filePath(QStringLiteral("package.toml"));
    // The package goes next to the folders a and b, not into them, as those are searched for the
    // password later.
    writeAll(packagePath, package.toToml().toUtf8());
    const QJsonObject exported = tomlOf(packagePath);
    EXPECT_EQ(exported.value("format").toInt(), 1);
    EXPECT_EQ(exported.value("app_version").toString(), QStringLiteral("1.2.3"));
    EXPECT_EQ(exported.value("device_name").toString(), QStringLiteral("Computer A"));
    EXPECT_EQ(exported.value("device_id").toString().size(), 32);
    EXPECT_EQ(exported.value("platform").toString(), linux);
    // 1'700'000'000'000 ms are 1'700'000'000 s since 1970, which is this moment in UTC.
    EXPECT_EQ(exported.value("exported_at").toString(), QStringLiteral("2023-11-14T22:13:20Z"));
    EXPECT_EQ(exported.value("categories").toArray().size(), 9);
    const QJsonArray entries = exported.value("entries").toArray();
    ASSERT_FALSE(entries.isEmpty());
    QStringList keys;
    for (const QJsonValue& value : entries) {
        const QJsonObject entry = value.toObject();
        keys.append(entry.value("key").toString());
        for (const char* name : {"key", "category", "time", "counter", "device", "deleted", "value"})
            EXPECT_TRUE(entry.contains(QLatin1String(name))) << name;
    }
    // Names are lowered in keys, so Alpha becomes connection/alpha and password/alpha, but paths
    // keep their case. The favourite below A's home is stored relative to ~ and without a
    // platform; the one outside is tied to linux, as such a path need not mean the same on another
    // system.
    for (const char* key :
         {"connection/alpha", "connection/beta", "connection-category/work", "password/alpha",
          "terminal/shell", "favorite/local:~/Docs", "favorite/local@linux:/srv/data",
          "setting/general/theme", "font/linux", "shortcuts/ctrl"})
        EXPECT_TRUE(keys.contains(QString::fromLatin1(key))) << key;

    const SyncPlan plan = SettingsSync::plan(b, package, everything(), contextB(1'700'000'100'000));
    QList<int> order;
    for (const SyncChange& change : plan.changes())
        order.append(SyncPlan::indexOf(change.category));
    // The plan lists its changes grouped in the order of the categories.
    EXPECT_TRUE(std::is_sorted(order.cbegin(), order.cend()));
    EXPECT_FALSE(plan.changes().isEmpty());
    const SyncApplyResult result =
        SettingsSync::apply(b, package, everything(), plan.changes(), contextB(1'700'000'100'000));
    // apply hands the passwords back instead of leaving them in a file. The caller has to store
    // them and then report that through confirmPasswords.
    ASSERT_EQ(result.passwords.size(), 1);
    EXPECT_EQ(result.passwords[0].connectionName, QStringLiteral("Alpha"));
    EXPECT_EQ(result.passwords[0].password, password);

    const QJsonObject fileA = tomlOf(a.settingsPath());
    const QJsonObject fileB = tomlOf(b.settingsPath());
    // Neither computer has anything of its own here that would differ, so the sections must be
    // equal as a whole.
    for (const char* section : {"connections", "terminals", "shortcuts"})
        EXPECT_EQ(fileB.value(section), fileA.value(section)) << section;
    EXPECT_EQ(fileB.value("general").toObject().value("theme").toString(), QStringLiteral("dark"));
    const QJsonArray favorites = fileB.value("favorites").toObject().value("entries").toArray();
    ASSERT_EQ(favorites.size(), 2);
    // B's file gets the form with ~, not A's absolute path, and so points into B's home.
    EXPECT_EQ(favorites[0].toObject().value("path").toString(), QStringLiteral("~/Docs"));
    EXPECT_EQ(favorites[1], fileA.value("favorites").toObject().value("entries").toArray()[1]);
    const QByteArray bAfter = readAll(b.settingsPath());
    const QMap<QString, QString> before = blocksOf(bBefore);
    const QMap<QString, QString> after = blocksOf(bAfter);
    for (const char* header : {"[window]", "[dialogs]", "[directories]", "[sync]", "[unknown_table]"}) {
        // value() gives an empty string for an unknown header, so without this check a header
        // missing on both sides would pass as equal.
        ASSERT_TRUE(before.contains(QString::fromLatin1(header))) << header;
        EXPECT_EQ(after.value(QString::fromLatin1(header)), before.value(QString::fromLatin1(header)))
            << header;
    }
    EXPECT_TRUE(bAfter.startsWith("# settings of this computer, kept by hand\n"));
    // The theme stands in the same table just above, so this shows that changing one line leaves
    // its neighbours and their comments alone.
    EXPECT_TRUE(bAfter.contains("# the language below is mine\nlanguage = \"en\""));
    // The settings that apply returns must agree with what it wrote; the width, 1111 in the
    // initial file, is the sample.
    EXPECT_EQ(result.settings.window.width,
              Settings(Settings::parseDocument(QString::fromUtf8(bAfter))).window.width);

    // Called only after apply, with the passwords that were stored, and with B's own key rather
    // than A's.
    SettingsSync::confirmPasswords(b, result, result.passwords, QByteArray("key of computer B"),
                                   1'700'000'200'000);
    // With the password now in B's keychain, planning the same package again must give no change,
    // so importing twice does no harm.
    const SyncPlan again =
        SettingsSync::plan(b, package, everything(),
                           contextB(1'700'000'300'000, SyncPasswords{{QStringLiteral("Alpha"), password}}));
    QStringList left;
    for (const SyncChange& change : again.changes())
        left.append(change.toString());
    EXPECT_TRUE(again.changes().isEmpty()) << left.join(u'\n').toStdString();

    for (const QString& folder : {dir("a"), dir("b")}) {
        QDirIterator files(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        int count = 0;
        while (files.hasNext()) {
            const QString file = files.next();
            ++count;
            EXPECT_FALSE(readAll(file).contains(password.toUtf8())) << file.toStdString();
        }
        // Without a lower bound the search would also pass on an empty folder, having looked at
        // nothing.
        EXPECT_GE(count, 2) << "settings and sync state";
    }

    // B changes its theme later than A's package: the package's theme is newer here.
    Settings mine = b.load();
    mine.general.theme = QStringLiteral("light");
    b.saveSections(mine, {QStringLiteral("general")});
    const SyncPasswords keychainB{{QStringLiteral("Alpha"), password}};
    const SyncPlan localNewer =
        SettingsSync::plan(b, package, everything(), contextB(1'700'000'400'000, keychainB));
    // Only the theme was touched since the import, so any second change would mean that B's state
    // does not match its settings.
    ASSERT_EQ(localNewer.changes().size(), 1);
    const SyncChange theme = localNewer.changes()[0];
    EXPECT_EQ(theme.key(), QStringLiteral("setting/general/theme"));
    EXPECT_EQ(theme.kind, SyncChangeKind::LocalNewer);
    // Taking this change would overwrite the newer local value, so the user has to pick it.
    EXPECT_FALSE(theme.selectedByDefault());
    // Read before apply, which gives the key a new version.
    const SyncVersion localVersion = SettingsSync::loadState(b).find(theme.key())->version;
    // The change is passed explicitly although it is not selected by default, and the older value
    // from the package wins.
    SettingsSync::apply(b, package, everything(), {theme}, contextB(1'700'000'500'000, keychainB));
    EXPECT_EQ(b.load().general.theme, QStringLiteral("dark"));
    const SyncVersion stamped = SettingsSync::loadState(b).find(theme.key())->version;
    // The accepted value gets a version above both the local and the incoming one. If it kept the
    // package's version it would still rank below the local edit it has just replaced.
    EXPECT_GT(stamped.compareTo(localVersion), 0);
    EXPECT_GT(stamped.compareTo(theme.incoming.version), 0);

    // A removes its favourites: the import empties B's list in the file too.
    Settings withoutFavorites = a.load();
    // Nothing tells the sync about the removal; the next export has to find it by comparing the
    // settings with the state from the first export.
    withoutFavorites.favorites.clear();
    a.saveSections(withoutFavorites, {QStringLiteral("favorites")});
    const SyncPackage removal = SettingsSync::exportPackage(
        a, everything(), contextA(1'700'000'600'000), QStringLiteral("1.2.3"), QStringLiteral("Computer A"));
    const SyncPlan removals =
        SettingsSync::plan(b, removal, everything(), contextB(1'700'000'700'000, keychainB));
    QList<SyncChange> deletions;
    for (const SyncChange& change : removals.changes()) {
        // The theme was changed on B in between, so changes of other categories are passed over
        // rather than counted.
        if (change.category == SyncCategory::Favorites) {
            EXPECT_EQ(change.kind, SyncChangeKind::Deleted);
            deletions.append(change);
        }
    }
    EXPECT_EQ(deletions.size(), 2);
    SettingsSync::apply(b, removal, everything(), deletions, contextB(1'700'000'700'000, keychainB));
    const QJsonObject emptied = tomlOf(b.settingsPath());
    // A missing table would also read as an empty list below, so the table itself must still be
    // there.
    ASSERT_TRUE(emptied.contains("favorites"));
    EXPECT_TRUE(emptied.value("favorites").toObject().value("entries").toArray().isEmpty());
}

TEST_F(SettingsSyncTest, ALockHeldElsewhereTimesOutAndChangesNothing) {
    SettingsStore store(dir("a"));
    prepareA(store);
    // This first export writes the state file that the refused one must leave alone.
    SettingsSync::exportPackage(store, everything(), contextA(1000), QString(), QString());
    const QByteArray settingsBefore = sha256Of(store.settingsPath());
    const QString statePath = QDir(dir("a")).filePath(QStringLiteral("sync-state.toml"));
    const QByteArray stateBefore = sha256Of(statePath);
    // Guards the hash above, which would look just as valid for a missing file.
    ASSERT_FALSE(readAll(statePath).isEmpty());

    QProcess holder;
    test::peer::confine(holder);
    // The lock is held by another process for 30 seconds, far longer than the export is allowed to
    // wait.
    holder.start(QStringLiteral("flock"),
                 {QStringLiteral("-x"), store.lockPath(), QStringLiteral("sleep"), QStringLiteral("30")});
    // Declared after the process, so it is destroyed first and can still stop it, also when an
    // ASSERT leaves the test early.
    test::peer::ConfinedStop stopHolder(holder, 1000);
    ASSERT_TRUE(holder.waitForStarted());
    QElapsedTimer waitForHolder;
    waitForHolder.start();
    // A started process need not have the lock yet. The lock is tried until that fails, which
    // means flock holds it. A handle gained here lives only for the condition, and the pause gives
    // flock time to take its turn.
    while (FileLock::tryAcquire(store.lockPath()).has_value()) {
        ASSERT_LT(waitForHolder.elapsed(), 10000) << "flock never took the lock";
        QThread::msleep(20);
    }
    // A new connection would give a new version, were the state written.
    Settings changed = store.load();
    // The wait is limited to one second, and running out of it must be a LockTimeoutException.
    EXPECT_THROW(SettingsSync::exportPackage(store, everything(), contextA(2000), QString(), QString(),
                                             std::chrono::milliseconds(1000)),
                 LockTimeoutException);
    EXPECT_EQ(sha256Of(store.settingsPath()), settingsBefore);
    EXPECT_EQ(sha256Of(statePath), stateBefore);
}

// The times 1000 to 5000 only have to rise. The id is kept between exports once there are
// settings, and replaced when the state file has a format this version does not know.
TEST_F(SettingsSyncTest, DeviceIdsOfFreshAndForeignStates) {
    SettingsStore store(dir("a"));
    const SyncPackage first =
        SettingsSync::exportPackage(store, everything(), contextA(1000), QString(), QString());
    const SyncPackage second =
        SettingsSync::exportPackage(store, everything(), contextA(2000), QString(), QString());
    EXPECT_EQ(first.deviceId.size(), 32);
    // In a folder without settings an id is not carried over, so each export makes a new one.
    EXPECT_NE(first.deviceId, second.deviceId);
    // An export must not create a settings file as a side effect.
    EXPECT_FALSE(QFile::exists(store.settingsPath()));

    prepareA(store);
    const SyncPackage kept =
        SettingsSync::exportPackage(store, everything(), contextA(3000), QString(), QString());
    EXPECT_EQ(SettingsSync::exportPackage(store, everything(), contextA(4000), QString(), QString()).deviceId,
              kept.deviceId);
    const QString statePath = QDir(dir("a")).filePath(QStringLiteral("sync-state.toml"));
    QByteArray newer = readAll(statePath);
    // Relies on the exact spelling of the writer. If that changed, nothing would be replaced, the
    // id would be kept and the last check would fail.
    newer.replace("format = 1", "format = 2");
    writeAll(statePath, newer);
    EXPECT_NE(SettingsSync::exportPackage(store, everything(), contextA(5000), QString(), QString()).deviceId,
              kept.deviceId);
}

// A password that is absent because it could not be handled must not be recorded as deleted, since
// that deletion would travel to the other computers.
TEST_F(SettingsSyncTest, WithoutKeyOrPasswordsNoPasswordTravelsAndNoneIsTombstoned) {
    SettingsStore store(dir("a"));
    prepareA(store);
    SettingsSync::exportPackage(store, everything(), contextA(1000), QString(), QString());
    // The starting point: the state knows the password as present, so a wrong tombstone could be
    // seen later.
    ASSERT_FALSE(SettingsSync::loadState(store).find(QStringLiteral("password/alpha"))->deleted);

    SyncContext noKey = contextA(2000);
    noKey.secretKey.reset();
    const SyncPackage withoutKey =
        SettingsSync::exportPackage(store, everything(), noKey, QString(), QString());
    // Without the key the whole category is left out, so the package says nothing about passwords
    // at all.
    EXPECT_FALSE(withoutKey.contains(SyncCategory::Passwords));
    EXPECT_FALSE(SettingsSync::loadState(store).find(QStringLiteral("password/alpha"))->deleted);

    SyncContext unreadable = contextA(3000);
    // Alpha is gone from the passwords but named as unreadable, and that alone has to keep it from
    // counting as removed.
    unreadable.passwords = SyncPasswords{};
    unreadable.unreadablePasswords = QStringList{QStringLiteral("Alpha")};
    const SyncPackage skipped =
        SettingsSync::exportPackage(store, everything(), unreadable, QString(), QString());
    EXPECT_TRUE(skipped.contains(SyncCategory::Passwords));
    EXPECT_FALSE(SettingsSync::loadState(store).find(QStringLiteral("password/alpha"))->deleted);
    // A deletion would be an entry with this key as well, so this rules out both a value and a
    // tombstone.
    for (const SyncPackageEntry& entry : skipped.entries)
        EXPECT_NE(entry.key, QStringLiteral("password/alpha"));
}

} // namespace
} // namespace qb
