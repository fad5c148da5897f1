/*
 * Checks the step between a computer's settings and the items that are synchronised, in both
 * directions. Paths under the home directory are shortened to a tilde form first, and favourite
 * keys are built from that form, so the same folder on two computers can meet under one key. One
 * test turns settings into items and looks them up by key, another hands package entries to
 * SyncItems::apply and inspects the settings it returns. Platform and home are passed in as
 * arguments, so the results do not depend on the machine, apart from one check that is built only
 * on Linux.
 */
#include "core/sync/SyncItems.h"
#include "core/sync/SyncKeys.h"
#include "core/sync/SyncPlatform.h"
#include "core/sync/SyncValues.h"

#include <gtest/gtest.h>

namespace qb {
namespace {

// GCC predefines a macro with this name in its GNU dialects, so there the file needs a strict mode
// such as -std=c++17.
const QString linux = QStringLiteral("linux");
const QString home = QStringLiteral("/home/a");

// Returns the first match, or null when the key is absent. The pointer refers into the list, so
// the list must be a named variable that outlives it; a temporary would leave it dangling.
const SyncItem* find(const QList<SyncItem>& items, const QString& key) {
    for (const SyncItem& item : items) {
        if (item.key == key)
            return &item;
    }
    return nullptr;
}

// Category and version stay empty because the tests of SyncItems::apply below depend only on key,
// value and the deleted flag.
SyncPackageEntry entry(const QString& key, TomlValue value, bool deleted = false) {
    return SyncPackageEntry{key, QString(), {}, deleted, std::nullopt, std::move(value)};
}

TEST(SyncPlatformTest, PortablePaths) {
    const struct {
        const char* path;
        const char* home;
        const char* platform;
        const char* expected;
    } cases[] = {
        {"/home/a/", "/home/a", "linux", "~"},
        {"/home/a", "/home/a/", "linux", "~"},
        {" /home/a/Docs ", "/home/a", "linux", "~/Docs"},
        {"/home/ab", "/home/a", "linux", "/home/ab"},
        {"/HOME/a/x", "/home/a", "linux", "/HOME/a/x"},
        {"c:\\users\\a\\Docs\\x", "C:\\Users\\A", "windows", "~/Docs/x"},
        {"c:\\users\\a\\Docs\\x", "C:\\Users\\A", "macos", "c:\\users\\a\\Docs\\x"},
        {"C:\\Users\\A\\", "C:\\Users\\A", "windows", "~"},
        {"/home/a\\x", "/home/a", "linux", "/home/a\\x"},
        {"~\\a\\b", "/home/a", "linux", "~/a/b"},
        {"~", "", "linux", "~"},
        {"/x", "", "linux", "/x"},
        {"~user/x", "/home/a", "linux", "~user/x"},
    };
    // Path and platform are streamed into the message because a failure inside the loop would
    // otherwise not tell which row it came from.
    for (const auto& c : cases) {
        EXPECT_EQ(SyncPlatform::portablePath(QString::fromUtf8(c.path), QString::fromUtf8(c.home),
                                             QString::fromLatin1(c.platform)),
                  QString::fromUtf8(c.expected))
            << c.path << " " << c.platform;
    }
    // An empty path counts as portable, while a tilde needs a separator after it: ~x could name
    // another user's home.
    EXPECT_TRUE(SyncPlatform::isPortable(QString()));
    EXPECT_TRUE(SyncPlatform::isPortable(QStringLiteral("~/x")));
    EXPECT_FALSE(SyncPlatform::isPortable(QStringLiteral("~x")));
    // Windows and linux share the group ctrl, so asking for the platforms of either one's
    // shortcuts has to name both; macos forms a group of its own.
    EXPECT_EQ(SyncPlatform::shortcutGroup(QStringLiteral("linux")), QStringLiteral("ctrl"));
    EXPECT_EQ(SyncPlatform::shortcutPlatforms(QStringLiteral("windows")),
              (QStringList{QStringLiteral("windows"), QStringLiteral("linux")}));
    EXPECT_EQ(SyncPlatform::shortcutGroup(QStringLiteral("macos")), QStringLiteral("macos"));
    EXPECT_EQ(SyncPlatform::displayName(QStringLiteral("macos")), QStringLiteral("macOS"));
    // A platform without a known display name is shown by its identifier.
    EXPECT_EQ(SyncPlatform::displayName(QStringLiteral("beos")), QStringLiteral("beos"));
#if defined(Q_OS_LINUX)
    EXPECT_EQ(SyncPlatform::current(), linux);
#endif
}

// A local path that can be shortened gives a key without a platform, such as
// favorite/local:~/Docs. One that cannot, such as /home/ab, gets the platform into its key and is
// bound to it. For a server favourite the server name is trimmed and lower-cased, but the path is
// only trimmed: " /Home " becomes /Home, since remote paths may be case-sensitive.
TEST(SyncItemsTest, FavoriteKeys) {
    const struct {
        FavoriteLocation favorite;
        const char* key;
        // True when the description must carry a platform list, that is, when the path means
        // something on one platform only.
        bool bound;
        const char* path;
    } cases[] = {
        {{QStringLiteral("Home"), QStringLiteral("/home/a/"), FavoriteLocationType::Local, {}},
         "favorite/local:~",
         false,
         "~"},
        {{QStringLiteral("Docs"), QStringLiteral("/home/a/Docs"), FavoriteLocationType::Local, {}},
         "favorite/local:~/Docs",
         false,
         "~/Docs"},
        {{QStringLiteral("Other"), QStringLiteral("/home/ab"), FavoriteLocationType::Local, {}},
         "favorite/local@linux:/home/ab",
         true,
         "/home/ab"},
        {{QStringLiteral("Web"), QStringLiteral(" /Home "), FavoriteLocationType::Ftp,
          QStringLiteral(" My Server ")},
         "favorite/ftp:my server:/Home",
         false,
         "/Home"},
    };
    for (const auto& c : cases) {
        const SyncFavoriteDescription described = SyncItems::describeFavorite(c.favorite, linux, home);
        // Has to stop the test on failure, because the lines below read the key and the value
        // table of a successful description.
        ASSERT_TRUE(described.ok);
        EXPECT_EQ(described.key, QString::fromLatin1(c.key));
        EXPECT_EQ(described.platforms.has_value(), c.bound) << c.key;
        EXPECT_EQ(described.value.table()->value("path").string(), QString::fromLatin1(c.path)) << c.key;
    }
    // A path of blanks is empty after trimming, so there is nothing to build a key from.
    EXPECT_FALSE(
        SyncItems::describeFavorite({QStringLiteral("x"), QStringLiteral("  "), {}, {}}, linux, home).ok);
}

// The key is split at its first two slashes, so setting/general/a/b yields the name a/b. In the
// general section names are refused one by one and unknown ones pass, as anything_new shows; a new
// general setting that must stay on its computer therefore has to be refused explicitly.
TEST(SyncItemsTest, SettingTargets) {
    const struct {
        const char* key;
        bool accepted;
        // Empty for keys that are malformed, as opposed to well-formed keys that are refused.
        const char* section;
        const char* name;
    } cases[] = {
        {"setting/general/language", true, "general", "language"},
        {"setting/general/theme", true, "general", "theme"},
        {"setting/general/anything_new", true, "general", "anything_new"},
        {"setting/general/a/b", true, "general", "a/b"},
        {"setting/general/font_size", false, "general", "font_size"},
        {"setting/general/font_family", false, "general", "font_family"},
        {"setting/general/ffmpeg_path", false, "general", "ffmpeg_path"},
        {"setting/general/skip_transfer_preparation", false, "general", "skip_transfer_preparation"},
        {"setting/panels/left_icon_size", true, "panels", "left_icon_size"},
        {"setting/panels/left_path", false, "panels", "left_path"},
        {"setting/window/width", false, "window", "width"},
        {"setting/general/", false, "", ""},
        {"setting/general", false, "", ""},
        {"setting//theme", false, "", ""},
        {"settings/general/theme", false, "", ""},
    };
    for (const auto& c : cases) {
        const SyncSettingTarget target = SyncItems::settingTarget(QString::fromLatin1(c.key));
        EXPECT_EQ(target.accepted, c.accepted) << c.key;
        // For malformed keys only the refusal is checked; section and name are left open.
        if (c.accepted || *c.section) {
            EXPECT_EQ(target.section, QString::fromLatin1(c.section)) << c.key;
            EXPECT_EQ(target.name, QString::fromLatin1(c.name)) << c.key;
        }
    }
}

// Connection keys come from the trimmed, lower-cased name, so "Server" and " server" compete for
// connection/server and a blank name yields no item.
TEST(SyncItemsTest, ItemsOfSettings) {
    Settings settings = Settings::defaults();
    FtpConnectionInfo server;
    server.name = QStringLiteral("Server");
    server.host = QStringLiteral("h");
    server.protocol = ConnectionProtocol::Sftp;
    server.sshKeyPath = QStringLiteral("/home/a/.ssh/id");
    FtpConnectionInfo duplicate = server;
    duplicate.name = QStringLiteral(" server");
    // The differing host reveals which of the two connections was kept: the first one, with host
    // h.
    duplicate.host = QStringLiteral("other");
    FtpConnectionInfo blank = server;
    blank.name = QStringLiteral("   ");
    settings.connections = {server, duplicate, blank};
    settings.connectionCategories = {QStringLiteral(" Work "), QStringLiteral("")};
    // Lies outside the accepted sizes, so the font item below carries 0 instead of 40.
    settings.general.fontSize = 40;

    // Passing nullopt means that passwords were not read at all, which must leave no password
    // items behind.
    const QList<SyncItem> withoutPasswords = SyncItems::fromSettings(settings, linux, home, std::nullopt);
    const SyncItem* connection = find(withoutPasswords, QStringLiteral("connection/server"));
    ASSERT_NE(connection, nullptr);
    EXPECT_EQ(connection->value.table()->value("host").string(), QStringLiteral("h"));
    EXPECT_EQ(connection->value.table()->value("ssh_key_path").string(), QStringLiteral("~/.ssh/id"));
    // Only the key is lower-cased; the value keeps its capital and loses the blanks around it.
    EXPECT_EQ(find(withoutPasswords, QStringLiteral("connection-category/work"))->value.string(),
              QStringLiteral("Work"));
    EXPECT_EQ(find(withoutPasswords, QStringLiteral("password/server")), nullptr);
    const SyncItem* font = find(withoutPasswords, QStringLiteral("font/linux"));
    ASSERT_NE(font, nullptr);
    // In the canonical text names and strings are preceded by their length: 6:family is followed
    // by s0: for an empty string, and 4:size by d0; for the number.
    EXPECT_EQ(SyncValues::canonical(font->value), QStringLiteral("{6:familys0:4:sized0;}"));
    EXPECT_EQ(font->platforms, QStringList{linux});
    const SyncItem* shortcuts = find(withoutPasswords, QStringLiteral("shortcuts/ctrl"));
    ASSERT_NE(shortcuts, nullptr);
    // Although built on linux, the item is bound to both platforms of the ctrl group.
    EXPECT_EQ(shortcuts->platforms, (QStringList{QStringLiteral("windows"), linux}));
    int settingItems = 0;
    for (const SyncItem& item : withoutPasswords)
        settingItems += item.category == SyncCategory::ProgramSettings ? 1 : 0;
    // An exact total, so adding or removing a synchronised program setting requires changing it
    // here too.
    EXPECT_EQ(settingItems, 29 + 8);
    EXPECT_NE(find(withoutPasswords, QStringLiteral("setting/general/theme")), nullptr);
    EXPECT_EQ(find(withoutPasswords, QStringLiteral("setting/general/ffmpeg_path")), nullptr);

    // The password list is keyed by connection name and follows the same key rule, so the blank
    // name must not produce an item with the bare key password/.
    const QList<SyncItem> withPasswords =
        SyncItems::fromSettings(settings, linux, home,
                                SyncPasswords{{QStringLiteral("Server"), QStringLiteral("s3cret")},
                                              {QStringLiteral("   "), QStringLiteral("x")}});
    const SyncItem* password = find(withPasswords, QStringLiteral("password/server"));
    ASSERT_NE(password, nullptr);
    EXPECT_TRUE(password->isSecret());
    EXPECT_EQ(password->value.table()->value("name").string(), QStringLiteral("Server"));
    // The text form may end up in logs, so it must leave the password out.
    EXPECT_FALSE(password->toString().contains(QStringLiteral("s3cret")));
    EXPECT_EQ(find(withPasswords, QStringLiteral("password/")), nullptr);
    // An empty password counts as none and gives no item.
    const QList<SyncItem> emptyPassword =
        SyncItems::fromSettings(settings, linux, home, SyncPasswords{{QStringLiteral("Server"), QString()}});
    EXPECT_EQ(find(emptyPassword, QStringLiteral("password/server")), nullptr);
}

// Entries are matched to settings by key, and unusable ones are passed over without stopping the
// rest. The platform suffix of a key is not compared here: font/macos takes effect although linux
// is passed in, so entries for other platforms have to be filtered out beforehand, as SyncPlan
// does.
TEST(SyncItemsTest, ApplyingEntries) {
    Settings settings = Settings::defaults();
    FtpConnectionInfo srv;
    srv.name = QStringLiteral("srv");
    srv.host = QStringLiteral("old");
    settings.connections = {srv};
    settings.shortcuts.gestures = {{QStringLiteral("copy"), QStringLiteral("F5")},
                                   {QStringLiteral("move"), QStringLiteral("F6")}};
    settings.panels.leftIconSize = QStringLiteral("large");
    const Settings before = settings;

    FtpConnectionInfo renamed = srv;
    // Differs from srv in case only, so the key connection/srv still fits and the existing
    // connection is replaced, name included.
    renamed.name = QStringLiteral("SRV");
    renamed.host = QStringLiteral("new");
    FtpConnectionInfo other = srv;
    // This name does not belong to the key connection/srv under which the table is sent, so the
    // entry must be ignored.
    other.name = QStringLiteral("other");
    const TomlTablePtr font = TomlTable::create();
    font->set("family", " Mono ");
    // An integer is accepted where the setting holds a floating-point number.
    font->set("size", qint64(12));
    const TomlTablePtr shortcuts = TomlTable::create();
    shortcuts->set("copy", " Ctrl+C ");
    // An empty action name and a value that is not text are both dropped, leaving only copy.
    shortcuts->set("", "x");
    shortcuts->set("bad", qint64(1));

    const Settings result =
        SyncItems::apply(settings,
                         {entry(QStringLiteral("connection/srv"), TomlValue(renamed.toTable())),
                          entry(QStringLiteral("connection/srv"), TomlValue(other.toTable())),
                          entry(QStringLiteral("setting/general/theme"), TomlValue("dark")),
                          entry(QStringLiteral("setting/general/ffmpeg_path"), TomlValue("/bin/evil")),
                          entry(QStringLiteral("setting/panels/left_icon_size"), TomlValue(), true),
                          entry(QStringLiteral("font/macos"), TomlValue(font)),
                          entry(QStringLiteral("shortcuts/ctrl"), TomlValue(shortcuts)),
                          entry(QStringLiteral("terminal/none"), TomlValue(), true),
                          entry(QStringLiteral("favorite/local:~/x"), TomlValue(), true)},
                         linux, home);
    ASSERT_EQ(result.connections.size(), 1);
    EXPECT_EQ(result.connections[0].name, QStringLiteral("SRV"));
    EXPECT_EQ(result.connections[0].host, QStringLiteral("new"));
    EXPECT_EQ(result.general.theme, QStringLiteral("dark"));
    EXPECT_TRUE(result.general.ffmpegPath.isEmpty());
    // A tombstone for a setting leaves the current value alone, unlike one for a connection, which
    // removes it.
    EXPECT_EQ(result.panels.leftIconSize, QStringLiteral("large"));
    EXPECT_EQ(result.general.fontFamily, QStringLiteral("Mono"));
    EXPECT_EQ(result.general.fontSize, 12.0);
    // The table replaces the whole map: move is gone because the entry did not list it.
    EXPECT_EQ(result.shortcuts.gestures,
              (QMap<QString, QString>{{QStringLiteral("copy"), QStringLiteral("Ctrl+C")}}));
    EXPECT_EQ(settings.general.theme, before.general.theme) << "the settings passed in stay";
    EXPECT_EQ(settings.connections, before.connections);

    // Sizes out of range become 0 on the way in as well, matching what fromSettings writes.
    font->set("size", 40.0);
    const Settings large =
        SyncItems::apply(settings, {entry(QStringLiteral("font/linux"), TomlValue(font))}, linux, home);
    EXPECT_EQ(large.general.fontSize, 0.0);
    // An empty table is a real value, not a missing one, and clears all gestures.
    const Settings cleared = SyncItems::apply(
        settings, {entry(QStringLiteral("shortcuts/ctrl"), TomlValue(TomlTable::create()))}, linux, home);
    EXPECT_TRUE(cleared.shortcuts.gestures.isEmpty());
    const Settings removed =
        SyncItems::apply(settings, {entry(QStringLiteral("connection/srv"), TomlValue(), true)}, linux, home);
    EXPECT_TRUE(removed.connections.isEmpty());
}

} // namespace
} // namespace qb
