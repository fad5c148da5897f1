/*
 * Checks a settings store against real files in a temporary directory: what a section save keeps,
 * how backups rotate, what happens when the file is broken or locked, and how edits from several
 * windows or processes merge. Most tests go round the same loop: load or build a Settings, change
 * it, save named sections, then compare the returned Settings with the bytes on disk. A save hands
 * back a merged Settings, and callers carry on from that result rather than from what they passed
 * in. Failed saves do not throw, so the tests look for them in the return value, the untouched
 * file and the log.
 */
#include "core/configuration/SettingsStore.h"
#include "core/configuration/TomlValues.h"
#include "core/logging/TransferLog.h"
#include "support/PeerProcesses.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

using namespace qb;

namespace {

// A missing file and an empty one both give an empty array, so a test that must tell them apart
// also checks existence or mode.
QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// ASSERT_TRUE in a helper leaves only the helper, so the calling test goes on after a failed open.
// The bytes are flushed when the QFile is destroyed, so they are on disk by the time the caller
// reads them back.
void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// The mask keeps the permission bits with setuid, setgid and sticky, and drops the file type. A
// failed stat gives -1, which equals no real mode, so comparing with 0600 also proves that the
// file exists.
int modeOf(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

// Runs the script with the path as sys.argv[1]. A failure comes back as text instead of ending the
// test, so the caller's comparison prints the Python error beside the expected value.
QString python(const QString& script, const QString& path) {
    QProcess process;
    process.start(QStringLiteral("python3"), {QStringLiteral("-c"), script, path});
    // A start failure, a run of more than 30 seconds and a non-zero exit all take this branch;
    // after a start failure there is no error output to add.
    if (!process.waitForFinished(30000) || process.exitCode() != 0)
        return QStringLiteral("python failed: ") + QString::fromUtf8(process.readAllStandardError());
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// The member order matters: log and store are initialised from dir, and store holds the address of
// log, so both must come after what they use and be destroyed before it. The configuration
// directory is not created here; a test that writes the file by hand calls mkpath first. The log
// lies outside that directory, so removing the configuration leaves it alone.
class SettingsStoreTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    TransferLog log{dir.filePath(QStringLiteral("log/transfers.log"))};
    QString configDir() const { return dir.filePath(QStringLiteral("config")); }
    SettingsStore store{configDir(), &log};
    QString logText() const { return QString::fromUtf8(readAll(log.path())); }
};

} // namespace

// The saved section is general alone. Its unknown key, the unknown table zeta and the unknown key
// inside a directories entry must all come through, along with the comments and the order of the
// text.
TEST_F(SettingsStoreTest, UnknownTablesAndKeysSurviveASectionSaveInPlace) {
    ASSERT_TRUE(QDir().mkpath(configDir()));
    writeFile(store.settingsPath(), R"(# written by hand
[general]
# my theme
theme = "dark"
custom_key = "kept"

[zeta]
answer = 42

[[directories.entries]]
path = "/data/disc"
disc_template = "dvd-r"
disc_capacity_bytes = 1
label_colour = "red"
)");
    Settings settings = store.load();
    settings.general.theme = QStringLiteral("light");
    const Settings merged = store.saveSections(settings, {QStringLiteral("general")});
    EXPECT_EQ(merged.general.theme, "light");

    const QString text = QString::fromUtf8(readAll(store.settingsPath()));
    // Python's tomllib reads the file as an independent parser, so an error shared by the store's
    // own reader and writer cannot hide. It needs Python 3.11 or later. The list(d)[:2] part
    // checks table order, as a dict keeps the order of insertion.
    EXPECT_EQ(
        python(QStringLiteral("import sys,tomllib\n"
                              "d=tomllib.load(open(sys.argv[1],'rb'))\n"
                              "print(d['general']['theme'], d['general']['custom_key'], d['zeta']['answer'],"
                              " d['directories']['entries'][0]['label_colour'], list(d)[:2])"),
               store.settingsPath()),
        QStringLiteral("light kept 42 red ['general', 'zeta']"));
    EXPECT_TRUE(text.contains(QStringLiteral("# written by hand")));
    // The changed value must sit directly under its old comment, which rules out removing the key
    // and adding it again elsewhere in the table.
    EXPECT_TRUE(text.contains(QStringLiteral("# my theme\ntheme = \"light\"")));
    const qsizetype general = text.indexOf(QStringLiteral("[general]"));
    const qsizetype custom = text.indexOf(QStringLiteral("custom_key = \"kept\""));
    const qsizetype zeta = text.indexOf(QStringLiteral("[zeta]"));
    const qsizetype directories = text.indexOf(QStringLiteral("[[directories.entries]]"));
    const qsizetype colour = text.indexOf(QStringLiteral("label_colour = \"red\""));
    // indexOf gives -1 for missing text. With general at 0 or more and each later position
    // strictly greater, the chain proves that all five pieces are present as well as in order.
    EXPECT_TRUE(general >= 0 && general < custom && custom < zeta && zeta < directories &&
                directories < colour)
        << text.toStdString();
}

TEST_F(SettingsStoreTest, FirstSaveBackupsUnchangedSavesAndRotation) {
    Settings settings = Settings::defaults();
    // Just one section is named, but there is no file yet, so the save starts from the whole
    // defaults document and all ten sections are written.
    store.saveSections(settings, {QStringLiteral("general")});
    ASSERT_TRUE(QFileInfo::exists(store.settingsPath()));
    EXPECT_TRUE(QFileInfo::exists(store.lockPath()));
    // Backup 0 stands for the state before the first save. As there was no file then, it is empty,
    // and the mode check on the next line shows that it really exists.
    EXPECT_EQ(readAll(store.backupPath(0)), QByteArray());
    EXPECT_EQ(modeOf(store.backupPath(0)), 0600);
    EXPECT_EQ(modeOf(store.settingsPath()), 0600);
    EXPECT_FALSE(QFileInfo::exists(store.backupPath(1)));
    // Every section with its defaults is in the first file.
    const TomlTablePtr written = Settings::parseDocument(QString::fromUtf8(readAll(store.settingsPath())));
    EXPECT_EQ(written->keys(), (QStringList{"general", "window", "panels", "connections", "terminals",
                                            "favorites", "dialogs", "directories", "shortcuts", "sync"}));

    // An unchanged save leaves the file alone: its old time stamp stays.
    const QByteArray path = QFile::encodeName(store.settingsPath());
    struct utimbuf old {
        1000000000, 1000000000
    };
    ASSERT_EQ(::utime(path.constData(), &old), 0);
    // Both sections equal what is on disk, so neither the file nor the backups may change. A
    // rewrite with identical bytes would still move the time stamp set above.
    store.saveSections(settings, {QStringLiteral("general"), QStringLiteral("window")});
    struct stat st {};
    ASSERT_EQ(::stat(path.constData(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1000000000);
    EXPECT_FALSE(QFileInfo::exists(store.backupPath(1)));

    QList<QByteArray> contents{readAll(store.settingsPath())};
    // Seven saves with widths 1000 to 1006 overrun the five rotating backups. Prepending makes
    // contents[0] the current file and contents[n] the file n saves ago: backup 1 holds width 1005
    // and backup 5 holds 1001, while width 1000 and the first file have dropped out.
    for (int i = 0; i < 7; ++i) {
        settings.window.width = 1000 + i;
        settings = store.saveSections(settings, {QStringLiteral("window")});
        contents.prepend(readAll(store.settingsPath()));
    }
    EXPECT_EQ(store.load().window.width, 1006);
    for (int n = 1; n <= 5; ++n)
        EXPECT_EQ(readAll(store.backupPath(n)), contents[n]) << n;
    EXPECT_FALSE(QFileInfo::exists(store.backupPath(6)));
    // Rotation leaves backup 0 out: after seven more saves it is still the empty one from the
    // first save.
    EXPECT_EQ(readAll(store.backupPath(0)), QByteArray());
    // QDir::Hidden is needed because entryList otherwise leaves out names that start with a dot,
    // and a leftover of that kind would go unnoticed.
    const QStringList leftovers =
        QDir(configDir()).entryList({QStringLiteral("*.tmp")}, QDir::Hidden | QDir::Files);
    EXPECT_TRUE(leftovers.isEmpty()) << leftovers.join(' ').toStdString();
}

// Loading throws on a broken file, but saving does not: the caller gets its own settings back and
// can go on working, while the file stays byte for byte as it was for the user to repair.
TEST_F(SettingsStoreTest, InvalidFileIsNeverOverwrittenAndTheCallerKeepsItsSettings) {
    ASSERT_TRUE(QDir().mkpath(configDir()));
    const QByteArray broken = "[general\ntheme = ";
    writeFile(store.settingsPath(), broken);
    EXPECT_THROW(store.load(), FormatException);

    Settings mine = Settings::defaults();
    mine.general.theme = QStringLiteral("dark");
    EXPECT_EQ(store.saveSections(mine, {QStringLiteral("general")}).general.theme, "dark");
    // The edit is still applied to the caller's settings although nothing can be written, so the
    // change lasts in memory.
    const Settings updated =
        store.updateSection(mine, QStringLiteral("sync"), [](Settings& s) { s.sync.shareFiles = true; });
    EXPECT_TRUE(updated.sync.shareFiles);
    EXPECT_EQ(updated.general.theme, "dark");
    // saveConnections reports the refusal as an empty optional, unlike the two calls above, which
    // return Settings either way. Its callers must test the result before using it.
    EXPECT_FALSE(store.saveConnections(mine).has_value());
    EXPECT_EQ(readAll(store.settingsPath()), broken);
    EXPECT_TRUE(logText().contains(QStringLiteral("[error] Settings save failed")));
}

// Every write is refused while the file does not parse; the first refusal is told once,
// in the log and to the first caller that asks, with the line of the parse error.
TEST_F(SettingsStoreTest, AMalformedFileIsToldOnceWithTheLineOfItsError) {
    ASSERT_TRUE(QDir().mkpath(configDir()));
    const struct {
        const char* name;
        QByteArray text;
        int line;
    } cases[] = {
        {"open table header", "[general\ntheme = \"dark\"\n", 1},
        {"value missing", "[general]\ntheme = \"dark\"\nlanguage = \n", 3},
        {"unterminated string", "[general]\n\n\n[panels]\nleft_path = \"/tmp\n", 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has its own directory, log and store, because a notice already given or a log
        // line from an earlier case would upset the counts below.
        QTemporaryDir own;
        TransferLog ownLog{own.filePath(QStringLiteral("transfers.log"))};
        SettingsStore fresh{own.filePath(QStringLiteral("config")), &ownLog};
        ASSERT_TRUE(QDir().mkpath(fresh.configDirectory()));
        writeFile(fresh.settingsPath(), c.text);
        EXPECT_FALSE(fresh.takeMalformedNotice().has_value()) << "nothing was refused yet";

        // Three refused writes by three different routes must leave a single notice to take.
        fresh.saveSections(Settings::defaults(), {QStringLiteral("general")});
        fresh.updateSection(Settings::defaults(), QStringLiteral("sync"), [](Settings&) {});
        EXPECT_FALSE(fresh.saveConnections(Settings::defaults()).has_value());
        EXPECT_EQ(fresh.takeMalformedNotice(), std::optional<int>(c.line));
        EXPECT_FALSE(fresh.takeMalformedNotice().has_value()) << "told once";
        // Taking the notice does not arm it again: a further refusal on the same store stays
        // silent.
        fresh.saveSections(Settings::defaults(), {QStringLiteral("general")});
        EXPECT_FALSE(fresh.takeMalformedNotice().has_value()) << "told once";
        EXPECT_EQ(readAll(fresh.settingsPath()), c.text);

        const QStringList lines =
            QString::fromUtf8(readAll(ownLog.path())).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // Four writes were refused by now, yet the log holds one line.
        ASSERT_EQ(lines.size(), 1) << lines.join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(lines[0].contains(QStringLiteral("[error] Settings save failed for ") +
                                      fresh.settingsPath() +
                                      QStringLiteral(": the file does not parse at line %1 ").arg(c.line)))
            << lines[0].toStdString();
    }
}

// Two settings loaded at the same moment are saved one after the other. The second save carries an
// outdated panels section, but as it names only general, the panels already on disk win and come
// back in the result. The unknown section name "missing" is passed over without an error.
TEST_F(SettingsStoreTest, SectionSavesMergeIntoTheFileAsItIsNow) {
    Settings first = store.load();
    Settings second = store.load();
    second.panels.leftPath = QStringLiteral("/elsewhere");
    store.saveSections(second, {QStringLiteral("panels")});
    first.general.theme = QStringLiteral("dark");
    const Settings merged = store.saveSections(first, {QStringLiteral("general"), QStringLiteral("missing")});
    EXPECT_EQ(merged.panels.leftPath, "/elsewhere");
    EXPECT_EQ(merged.general.theme, "dark");

    // The base is first, not merged, so its leftPath is still the old one. The result must show
    // "/elsewhere" all the same, which proves that the edit is made on the file's current content.
    const Settings updated = store.updateSection(first, QStringLiteral("directories"), [](Settings& s) {
        s.directoryMarks.append(DirectoryMark(QStringLiteral("/m"), DiscTemplate{QStringLiteral("x"), 5}));
    });
    EXPECT_EQ(updated.directoryMarks.size(), 1);
    EXPECT_EQ(updated.panels.leftPath, "/elsewhere");
    EXPECT_EQ(store.load().directoryMarks.size(), 1);
}

// What the file says about the language after a write: its general.language as
// written, or "-" when the key is absent.
QString languageKeyOf(const QString& path) {
    const TomlTablePtr document = Settings::parseDocument(QString::fromUtf8(readAll(path)));
    const TomlValue general = document->value(QStringLiteral("general"));
    // The table check comes first because general may be absent from the document, and only a
    // table can be asked for its keys.
    if (!general.isTable() || !general.table()->contains(QStringLiteral("language")))
        return QStringLiteral("-");
    return TomlValues::stringOf(general.table()->value(QStringLiteral("language")), QStringLiteral("?"));
}

// Loading without a file does not throw. It gives default values with an empty document, so code
// can tell a default from a value the file states, while loadDocument supplies all ten default
// sections. Those leave the language out, so a first write does not fix one.
TEST_F(SettingsStoreTest, AMissingFileNamesNoLanguageSoTheSystemChoosesIt) {
    const Settings loaded = store.load();
    EXPECT_FALSE(loaded.hasExplicitLanguage);
    EXPECT_TRUE(loaded.document->isEmpty());
    EXPECT_EQ(loaded.general, Settings::defaults().general);
    // The base of the first write is still the whole defaults document.
    EXPECT_EQ(store.loadDocument()->keys().size(), 10);
    EXPECT_FALSE(
        store.loadDocument()->value(QStringLiteral("general")).table()->contains(QStringLiteral("language")));
}

TEST_F(SettingsStoreTest, ALanguageTakenFromTheSystemIsNeverWritten) {
    // Each case: the file before the window starts (null: none), the file another window
    // writes before this one saves (null: none), whether the window's language is its
    // own choice, that language, how the window writes, and the language key after.
    enum class Write { RuntimeSections, Sync, Favorites, Connections };
    const struct {
        const char* name;
        const char* before;
        const char* meanwhile;
        bool chosen;
        const char* language;
        Write write;
        const char* after;
    } cases[] = {
        {"first start, runtime save", nullptr, nullptr, false, "de", Write::RuntimeSections, "-"},
        {"first start, sync section first", nullptr, nullptr, false, "de", Write::Sync, "-"},
        {"first start, favourites first", nullptr, nullptr, false, "de", Write::Favorites, "-"},
        {"first start, connections first", nullptr, nullptr, false, "de", Write::Connections, "-"},
        {"file without language", "[general]\ntheme = \"dark\"\n", nullptr, false, "en",
         Write::RuntimeSections, "-"},
        {"blank language stays blank", "[general]\nlanguage = \"  \"\n", nullptr, false, "fr",
         Write::RuntimeSections, "  "},
        {"another window chose meanwhile", nullptr, "[general]\nlanguage = \"es\"\n", false, "de",
         Write::RuntimeSections, "es"},
        {"picked in the Language menu", nullptr, nullptr, true, "pl", Write::RuntimeSections, "pl"},
        {"picked over the file's", "[general]\nlanguage = \"fr\"\n", nullptr, true, "de",
         Write::RuntimeSections, "de"},
    };
    // The store object is shared by all the cases while its directory is removed each time, so it
    // must also notice that a file it knew is gone.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(configDir()).removeRecursively();
        if (c.before) {
            ASSERT_TRUE(QDir().mkpath(configDir()));
            writeFile(store.settingsPath(), c.before);
        }
        // As a window starts: the file's settings, the language given by the system
        // unless the file names one, or the one the user picked.
        Settings mine = c.before ? store.load() : Settings::defaults();
        if (c.chosen)
            mine.hasExplicitLanguage = true;
        mine.general.language = QString::fromLatin1(c.language);
        // This write comes after mine was built, so the window does not know of it. In the "es"
        // case the save names general, yet the file keeps "es" while the window goes on in "de",
        // because its own language was not a choice.
        if (c.meanwhile) {
            ASSERT_TRUE(QDir().mkpath(configDir()));
            writeFile(store.settingsPath(), c.meanwhile);
        }
        Settings back = mine;
        switch (c.write) {
        case Write::RuntimeSections:
            back = store.saveSections(mine, {QStringLiteral("general"), QStringLiteral("window"),
                                             QStringLiteral("panels"), QStringLiteral("dialogs")});
            break;
        case Write::Sync:
            back = store.updateSection(mine, QStringLiteral("sync"),
                                       [](Settings& s) { s.sync.shareFiles = true; });
            break;
        case Write::Favorites:
            mine.favorites.append(FavoriteLocation{QStringLiteral("Home"), QStringLiteral("/home")});
            back = store.saveSections(mine, {QStringLiteral("favorites")});
            break;
        case Write::Connections:
            // The dereference relies on a successful save; in this table the file is absent or
            // parses whenever connections are saved.
            back = *store.saveConnections(mine);
            break;
        }
        ASSERT_TRUE(QFileInfo::exists(store.settingsPath()));
        EXPECT_EQ(languageKeyOf(store.settingsPath()), QString::fromLatin1(c.after));
        // The window goes on in its language, and a second save changes nothing.
        EXPECT_EQ(back.general.language, QString::fromLatin1(c.language));
        EXPECT_EQ(back.hasExplicitLanguage, c.chosen);
        // The new width makes the second save a real write, as an unchanged one would leave the
        // file alone. general is saved again too, so a language that had slipped into the returned
        // settings as a choice would now reach the file.
        back.window.width = 1234;
        back = store.saveSections(back, {QStringLiteral("general"), QStringLiteral("window")});
        EXPECT_EQ(languageKeyOf(store.settingsPath()), QString::fromLatin1(c.after));
        EXPECT_EQ(store.load().window.width, 1234);
        const QString after = QString::fromLatin1(c.after);
        // Only a language with visible text counts as explicit: "de" gives true, while both an
        // absent key and the blank "  " give false.
        EXPECT_EQ(store.load().hasExplicitLanguage,
                  after != QLatin1String("-") && !after.trimmed().isEmpty());
    }
}

// Parent and child each add 200 gestures under their own prefix, from child.0 to child.199 and
// likewise for parent. The keys never collide, so fewer than 400 at the end means that one process
// wrote over the other's update.
TEST_F(SettingsStoreTest, TwoProcessesSavingSectionsLoseNothing) {
    constexpr int saves = 200;
    store.saveSections(Settings::defaults(), {QStringLiteral("general")});
    auto work = [this](const QString& prefix) {
        // Each process builds its own store after the fork, so the two share nothing but the files
        // on disk.
        SettingsStore own(configDir(), &log);
        Settings settings = own.load();
        for (int i = 0; i < saves; ++i) {
            // The result becomes the base of the next round. The edit has to be applied to the
            // file's content while the lock is held; otherwise an insert made by the other process
            // between read and write would be lost.
            settings = own.updateSection(settings, QStringLiteral("shortcuts"), [&](Settings& s) {
                s.shortcuts.gestures.insert(QStringLiteral("%1.%2").arg(prefix).arg(i),
                                            QStringLiteral("Ctrl+K"));
            });
        }
    };
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child must leave through _exit on both paths. A normal return would run the fixture's
    // destructors, and QTemporaryDir would delete the directory the parent still uses; the rest of
    // the test run would also go on twice. Code 2 tells the parent that an exception was thrown.
    if (child == 0) {
        try {
            work(QStringLiteral("child"));
        } catch (...) {
            ::_exit(2);
        }
        ::_exit(0);
    }
    work(QStringLiteral("parent"));
    int status = 0;
    // The final count makes sense only after the child has ended, and WEXITSTATUS is meaningful
    // only when WIFEXITED holds.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const Settings final = store.load();
    EXPECT_EQ(final.shortcuts.gestures.size(), 2 * saves);
    // A failed save is logged rather than thrown, so the log is where one would show up in either
    // process.
    EXPECT_FALSE(logText().contains(QStringLiteral("failed"))) << logText().toStdString();
}

// Takes at least 30 seconds by design, since it waits out the real time limit of the lock.
TEST_F(SettingsStoreTest, ALockHeldElsewhereMakesASaveGiveUpAfterThirtySeconds) {
    ASSERT_TRUE(QDir().mkpath(configDir()));
    store.saveSections(Settings::defaults(), {QStringLiteral("general")});
    const QByteArray before = readAll(store.settingsPath());
    QProcess holder;
    // flock runs sleep as its child: the whole group goes when the test ends.
    test::peer::confine(holder);
    // The 35 seconds must outlast the 30 second limit; the 5 seconds left over cover the time
    // between flock taking the lock and the save starting to wait.
    holder.start(QStringLiteral("flock"),
                 {QStringLiteral("-x"), store.lockPath(), QStringLiteral("sleep"), QStringLiteral("35")});
    test::peer::ConfinedStop stopHolder(holder, 1000);
    ASSERT_TRUE(holder.waitForStarted());
    QElapsedTimer waitForHolder;
    waitForHolder.start();
    // A started process does not yet mean a held lock, so the test probes until its own attempt
    // fails. A lock won by the probe is a temporary, destroyed at the end of the condition, so it
    // is not kept during the sleep and flock can get in.
    while (FileLock::tryAcquire(store.lockPath()).has_value()) {
        ASSERT_LT(waitForHolder.elapsed(), 10000) << "flock never took the lock";
        QThread::msleep(20);
    }

    Settings mine = store.load();
    mine.general.theme = QStringLiteral("dark");
    QElapsedTimer elapsed;
    elapsed.start();
    // Giving up looks like any other failed save: the caller's theme and document come back, the
    // file is unchanged and the reason is in the log.
    const Settings result = store.saveSections(mine, {QStringLiteral("general")});
    EXPECT_GE(elapsed.elapsed(), 30000);
    EXPECT_EQ(result.general.theme, "dark");
    EXPECT_EQ(result.document, mine.document);
    EXPECT_EQ(readAll(store.settingsPath()), before);
    // The message is Polish and says that the lock could not be obtained within 00:00:30. It is
    // matched literally, so rewording it in the store breaks this test.
    EXPECT_TRUE(logText().contains(QStringLiteral("Nie udało się uzyskać blokady ") + store.lockPath() +
                                   QStringLiteral(" w ciągu 00:00:30.")))
        << logText().toStdString();
    holder.kill();
    holder.waitForFinished();
    EXPECT_TRUE(QFileInfo::exists(store.lockPath()));
}

// A three-way merge by name, with previous as the common base. An entry unchanged here follows the
// disk, so a takes "other" and c stays deleted; one changed here wins, so b is "mine". A rename
// counts as a deletion and an addition, so new lands after d, although old stood before d on disk.
TEST(SettingsStoreConnections, MergeKeepsOtherWindowsEditsAndDeletions) {
    auto connection = [](const char* name, const char* host) {
        FtpConnectionInfo c;
        c.name = QString::fromUtf8(name);
        c.host = QString::fromUtf8(host);
        return c;
    };
    // As loaded here: a, b, c, old. Elsewhere meanwhile: a edited, c deleted, d added.
    const QList<FtpConnectionInfo> previous{connection("a", "h1"), connection("b", "h1"),
                                            connection("c", "h1"), connection("old", "h1")};
    Settings disk = Settings::defaults();
    disk.connections = {connection("a", "other"), connection("b", "h1"), connection("old", "h1"),
                        connection("d", "h1")};
    // Here: b edited, old renamed to new, e added.
    const QList<FtpConnectionInfo> current{connection("a", "h1"), connection("b", "mine"),
                                           connection("c", "h1"), connection("new", "h1"),
                                           connection("e", "h1")};
    const QList<FtpConnectionInfo> merged =
        SettingsStore::mergeConnections(disk.toDocument(), current, previous);
    QStringList got;
    for (const FtpConnectionInfo& c : merged)
        got << c.name + QLatin1Char('=') + c.host;
    EXPECT_EQ(got, (QStringList{"a=other", "b=mine", "d=h1", "new=h1", "e=h1"}));
}

// The result holds the caller's connection with its password still in place, while the file must
// not contain that password. The category list is built from the connections and trimmed, so "
// Work " becomes "Work".
TEST_F(SettingsStoreTest, SaveConnectionsHandsBackTheCallersObjects) {
    Settings settings = store.load();
    FtpConnectionInfo c;
    c.name = QStringLiteral("srv");
    c.host = QStringLiteral("example.org");
    c.password = QStringLiteral("secret");
    c.category = QStringLiteral(" Work ");
    settings.connections = {c};
    // With an empty previous list the connection counts as added here, so the merge writes it.
    const std::optional<Settings> saved = store.saveConnections(settings, QList<FtpConnectionInfo>{});
    ASSERT_TRUE(saved.has_value());
    ASSERT_EQ(saved->connections.size(), 1);
    EXPECT_EQ(saved->connections[0].password, "secret");
    EXPECT_EQ(saved->connectionCategories, QStringList{"Work"});
    const QByteArray text = readAll(store.settingsPath());
    EXPECT_FALSE(text.contains("secret"));
    EXPECT_EQ(store.load().connections[0].host, "example.org");
}

// A store keeps what it last read or wrote; every read still sees the file as it is now.
TEST_F(SettingsStoreTest, EachReadSeesTheFileAsItIsNowAfterSavesAndChangesElsewhere) {
    auto namesIn = [](const TomlTablePtr& document) {
        QStringList names;
        for (const FtpConnectionInfo& c : Settings(document).connections)
            names << c.name + QLatin1Char('=') + c.host;
        return names;
    };
    Settings settings = store.load();
    for (const char* name : {"a", "b", "c"}) {
        FtpConnectionInfo c;
        c.name = QString::fromUtf8(name);
        c.host = QStringLiteral("h1");
        settings.connections.append(c);
    }
    // The empty previous list makes a, b and c additions, which the merge appends in that order.
    ASSERT_TRUE(store.saveConnections(settings, QList<FtpConnectionInfo>{}).has_value());
    const QString written = QString::fromUtf8(readAll(store.settingsPath()));
    EXPECT_EQ(Settings::serialize(store.loadDocument()), written);

    // The document handed out is the caller's own to edit.
    const TomlTablePtr edited = store.loadDocument();
    edited->set(QStringLiteral("general"), TomlValue(TomlTable::create()));
    EXPECT_EQ(Settings::serialize(store.loadDocument()), written);

    // Another program edits the file: the next read and the next merge see its edit.
    QString elsewhere = written;
    // Replacing one letter keeps the file the same length, and the write follows closely on the
    // last one, so a change check based on size or a coarse time stamp could miss it.
    elsewhere.replace(QStringLiteral("name = \"a\""), QStringLiteral("name = \"x\""));
    // Guards the test itself: if the written form of a name changed, the replace would find
    // nothing and the checks below would prove nothing.
    ASSERT_NE(elsewhere, written);
    writeFile(store.settingsPath(), elsewhere.toUtf8());
    EXPECT_EQ(namesIn(store.loadDocument()), (QStringList{"x=h1", "b=h1", "c=h1"}));
    // The copy must be taken before the host is edited. If previous already held "mine", the merge
    // would see no change to b and keep "h1".
    const QList<FtpConnectionInfo> previous = settings.connections;
    settings.connections[1].host = QStringLiteral("mine");
    // The caller still lists a, which is unchanged since previous and gone from disk, so it counts
    // as deleted elsewhere. x is known only to the disk and is kept, and b carries the edit made
    // here.
    ASSERT_TRUE(store.saveConnections(settings, previous).has_value());
    EXPECT_EQ(namesIn(Settings::parseDocument(QString::fromUtf8(readAll(store.settingsPath())))),
              (QStringList{"x=h1", "b=mine", "c=h1"}));
    EXPECT_EQ(namesIn(store.loadDocument()), (QStringList{"x=h1", "b=mine", "c=h1"}));

    // And one that puts back the very text this store wrote before reads as that text.
    writeFile(store.settingsPath(), written.toUtf8());
    EXPECT_EQ(namesIn(store.loadDocument()), (QStringList{"a=h1", "b=h1", "c=h1"}));
}

// The environment, home and platform are passed in, so every platform's rules can be checked on
// one machine. QUILLBARROW_CONFIG_DIR comes first and is used as it is, with no QuillBarrow folder
// added; a leading ~ becomes the home directory. The two results differ only on Windows without
// that override, where one follows APPDATA and the other LOCALAPPDATA.
TEST(SettingsStorePaths, ConfigurationDirectoryPerPlatform) {
    const QString home = QStringLiteral("/home/u");
    struct Case {
        QHash<QString, QString> env;
        ConfigPlatform platform;
        QString config;
        QString local;
    };
    const Case cases[] = {
        {{}, ConfigPlatform::Other, "/home/u/.config/QuillBarrow", "/home/u/.config/QuillBarrow"},
        {{{"XDG_CONFIG_HOME", "/x"}}, ConfigPlatform::Other, "/x/QuillBarrow", "/x/QuillBarrow"},
        {{{"XDG_CONFIG_HOME", "~/x"}},
         ConfigPlatform::Other,
         "/home/u/x/QuillBarrow",
         "/home/u/x/QuillBarrow"},
        {{{"XDG_CONFIG_HOME", ""}},
         ConfigPlatform::Other,
         "/home/u/.config/QuillBarrow",
         "/home/u/.config/QuillBarrow"},
        {{{"QUILLBARROW_CONFIG_DIR", "~/qb"}}, ConfigPlatform::Other, "/home/u/qb", "/home/u/qb"},
        {{{"QUILLBARROW_CONFIG_DIR", ""}},
         ConfigPlatform::MacOS,
         "/home/u/Library/Application Support/QuillBarrow",
         "/home/u/Library/Application Support/QuillBarrow"},
        {{{"APPDATA", "C:/R"}, {"LOCALAPPDATA", "C:/L"}},
         ConfigPlatform::Windows,
         "C:/R/QuillBarrow",
         "C:/L/QuillBarrow"},
        {{},
         ConfigPlatform::Windows,
         "/home/u/AppData/Roaming/QuillBarrow",
         "/home/u/AppData/Local/QuillBarrow"},
        {{{"QUILLBARROW_CONFIG_DIR", "/o"}, {"LOCALAPPDATA", "C:/L"}}, ConfigPlatform::Windows, "/o", "/o"},
    };
    for (const Case& c : cases) {
        // Returns an empty string for a variable that is set but empty and nullopt for one that is
        // not set. The resolver therefore has to treat "" as unset itself, which the cases with
        // empty values check.
        const auto env = [&c](const QString& name) -> std::optional<QString> {
            return c.env.contains(name) ? std::optional<QString>(c.env.value(name)) : std::nullopt;
        };
        EXPECT_EQ(SettingsStore::resolveConfigDirectory(env, home, c.platform), c.config);
        EXPECT_EQ(SettingsStore::resolveLocalDirectory(env, home, c.platform), c.local);
    }
    // An empty directory is refused on construction; otherwise the paths built from it would
    // depend on the working directory.
    EXPECT_THROW(SettingsStore{QString()}, ArgumentException);
}
