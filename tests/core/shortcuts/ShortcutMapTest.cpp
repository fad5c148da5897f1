/*
 * Checks how a map from action ids to key gestures is built from stored text, queried, edited and
 * written back. Most tests build settings with stored(), pass them through
 * ShortcutMap::fromSettings with a platform flag, and compare the gestures or the text that
 * writeTo leaves. The expectations lean on the built-in defaults, such as F5 for copy and F6 for
 * move, so changing a default means changing cases here. The last tests run the same round trip
 * through a real settings file and read it back with python3, which has to be installed with its
 * tomllib module.
 */
#include "core/shortcuts/ShortcutMap.h"
#include "core/configuration/SettingsStore.h"
#include "core/logging/TransferLog.h"
#include "core/shortcuts/ShortcutActions.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace qb;

namespace {

// A text that does not parse fails the running test but still comes back as an empty optional.
// Callers that dereference the result, as in actionUsing(*g("F5"), ...), therefore need literals
// that parse.
std::optional<ShortcutGesture> g(const char* text) {
    const auto gesture = ShortcutGesture::tryParse(QString::fromUtf8(text));
    EXPECT_TRUE(gesture.has_value()) << text;
    return gesture;
}

// An empty text is kept as an entry. That differs from having no entry: the first removes a
// shortcut, the second leaves the default in place.
ShortcutSettings stored(std::initializer_list<std::pair<const char*, const char*>> entries) {
    ShortcutSettings result;
    for (const auto& [id, text] : entries)
        result.gestures.insert(QString::fromLatin1(id), QString::fromUtf8(text));
    return result;
}

// The cases below make these two collide because F5 is the default of copy and F6 that of move, on
// macOS and elsewhere.
const QString copyId = QStringLiteral("copy");
const QString moveId = QStringLiteral("move");

// The read rules: an entry's text decides; a shared combination stays with the entry the
// user stored, else with the later row.
struct ReadCase {
    // Becomes the suffix of the test name, so it must be unique in the table and hold only
    // letters, digits or underscores, as GoogleTest demands.
    const char* name;
    bool isMacOS;
    ShortcutSettings section;
    const char* copyExpected; // "" for none
    const char* moveExpected;
};

class ReadTable : public ::testing::TestWithParam<ReadCase> {};

// The comparison is made on text, so an action without a gesture matches "". Both actions are
// checked in each case because giving a key to one can take it from the other.
TEST_P(ReadTable, ResolvesEntriesAndDuplicates) {
    const ReadCase& c = GetParam();
    const ShortcutMap map = ShortcutMap::fromSettings(c.section, c.isMacOS);
    EXPECT_EQ(ShortcutGesture::textOf(map.get(copyId)), QString::fromLatin1(c.copyExpected));
    EXPECT_EQ(ShortcutGesture::textOf(map.get(moveId)), QString::fromLatin1(c.moveExpected));
}

// With copy stored as F6, the default of move, the stored entry wins and move ends with nothing.
// With both stored as Ctrl+K, being stored no longer decides, so the later row, move, keeps it.
// Refused or unparsable text counts as no entry and copy falls back to F5, whereas empty or blank
// text is a decision to have no shortcut.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadTable,
    ::testing::Values(ReadCase{"copyTakesMovesKey", false, stored({{"copy", "F6"}}), "F6", ""},
                      ReadCase{"copyTakesMovesKeyOnMac", true, stored({{"copy", "F6"}}), "F6", ""},
                      ReadCase{"moveTakesCopysKey", true, stored({{"move", "F5"}}), "", "F5"},
                      ReadCase{"emptyRemoves", false, stored({{"copy", ""}}), "", "F6"},
                      ReadCase{"blankRemoves", false, stored({{"copy", "  "}}), "", "F6"},
                      ReadCase{"unparsableKeepsDefault", false, stored({{"copy", "Ctrl+Hyper+C"}}), "F5",
                               "F6"},
                      ReadCase{"idsMatchExactly", false, stored({{"Copy", "Ctrl+K"}}), "F5", "F6"},
                      ReadCase{"swapBothWays", false, stored({{"copy", "F6"}, {"move", "F5"}}), "F6", "F5"},
                      ReadCase{"bothStoredLaterKeeps", false,
                               stored({{"copy", "Ctrl+K"}, {"move", "Ctrl+K"}}), "", "Ctrl+K"},
                      // Settings may come from an imported package: the rules apply before they count.
                      ReadCase{"bareLetterRefused", false, stored({{"copy", "A"}}), "F5", "F6"},
                      ReadCase{"winKeyRefusedElsewhere", false, stored({{"copy", "Win+K"}}), "F5", "F6"},
                      ReadCase{"cmdKeyAcceptedOnMac", true, stored({{"copy", "Cmd+K"}}), "Cmd+K", "F6"},
                      ReadCase{"macSystemRefused", true, stored({{"copy", "Cmd+Q"}}), "F5", "F6"},
                      ReadCase{"textEditingRefused", false, stored({{"copy", "Ctrl+C"}}), "F5", "F6"}),
    [](const ::testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

// The stored action comes before the owner of the default in one half and after it in the other,
// so the outcome cannot come from row order alone.
TEST(ShortcutMap, StoredCombinationBeatsAnotherActionsDefaultOnEitherSide) {
    // "refresh" (row 17) stored as the default of "disconnect" (row 38).
    const ShortcutMap map = ShortcutMap::fromSettings(stored({{"refresh", "Ctrl+D"}}), false);
    EXPECT_EQ(map.get(QStringLiteral("refresh")), g("Ctrl+D"));
    EXPECT_FALSE(map.get(QStringLiteral("disconnect")).has_value());
    // "disconnect" stored as the default of "refresh", which comes first.
    const ShortcutMap other = ShortcutMap::fromSettings(stored({{"disconnect", "Ctrl+R"}}), false);
    EXPECT_EQ(other.get(QStringLiteral("disconnect")), g("Ctrl+R"));
    EXPECT_FALSE(other.get(QStringLiteral("refresh")).has_value());
    // What is read is what gets written: the loser is stored as removed.
    ShortcutSettings written;
    map.writeTo(written);
    // "disconnect" had no entry when the map was read, but it lost Ctrl+D to "refresh" and now
    // differs from its default, so it is written with an empty text.
    EXPECT_EQ(written, stored({{"disconnect", ""}, {"refresh", "Ctrl+D"}}));
    EXPECT_TRUE(ShortcutMap::fromSettings(written, false).sameAs(map));
}

// The section starts with an entry for each table action, and the map written over it equals the
// defaults. So writeTo has to erase entries, not just add them, and must leave "old_action" alone
// because the table has no such id.
TEST(ShortcutMap, WritingDefaultsRemovesEveryTableIdAndKeepsUnknownOnes) {
    for (const bool isMacOS : {true, false}) {
        ShortcutSettings section = stored({{"old_action", "F5"}});
        for (const ShortcutAction& action : ShortcutActions::all())
            section.gestures.insert(action.id, QStringLiteral("Ctrl+F12"));
        const ShortcutMap map = ShortcutMap::fromSettings(stored({{"old_action", "F5"}}), isMacOS);
        // The F5 stored under the unknown id does not take the key from copy, or copy would now
        // count as an override.
        EXPECT_FALSE(map.hasOverrides());
        map.writeTo(section);
        EXPECT_EQ(section, stored({{"old_action", "F5"}}));
    }
}

TEST(ShortcutMap, WritesOnlyDeviationsAsText) {
    const ShortcutMap macMap =
        ShortcutMap::fromSettings(stored({{"settings", ""}, {"refresh", "Cmd+Shift+R"}}), true);
    ShortcutSettings macSection;
    macMap.writeTo(macSection);
    // On macOS "settings" has a default, so removing it is a deviation and is stored as "". The
    // modifiers of "refresh" come out in a fixed order, whatever order was read.
    EXPECT_EQ(macSection, stored({{"refresh", "Shift+Cmd+R"}, {"settings", ""}}));

    // Elsewhere "settings" has no default, so none is no deviation.
    const ShortcutMap otherMap = ShortcutMap::fromSettings(stored({{"settings", ""}, {"copy", "F6"}}), false);
    // The target already holds an entry for "settings", which must disappear. The empty entry for
    // move appears because copy took F6.
    ShortcutSettings otherSection = stored({{"settings", ""}});
    otherMap.writeTo(otherSection);
    EXPECT_EQ(otherSection, stored({{"copy", "F6"}, {"move", ""}}));
}

// The second argument is the action being edited. Its own gesture is no conflict, so F5 is free
// for copy but taken for move; an empty id skips no action.
TEST(ShortcutMap, ActionUsingSkipsTheEditedActionAndFollowsTableOrder) {
    ShortcutMap map = ShortcutMap::defaults(false);
    EXPECT_FALSE(map.actionUsing(*g("F5"), copyId).has_value());
    EXPECT_EQ(map.actionUsing(*g("F5"), moveId), copyId);
    EXPECT_FALSE(map.actionUsing(*g("Ctrl+F12"), QString()).has_value());
    // Only the editor can leave two holders; the first in table order is reported.
    map.set(QStringLiteral("exit"), g("F5"));
    // Unlike reading from settings, set() does not take F5 away from copy, so copy and "exit" both
    // hold it now.
    EXPECT_EQ(map.actionUsing(*g("F5"), QString()), copyId);
    EXPECT_EQ(map.actionUsing(*g("F5"), copyId), QStringLiteral("exit"));
}

// Edits to the clone must not reach the map it came from: current still has F5 for copy after
// edited has lost it.
TEST(ShortcutMap, EditingAClone) {
    const ShortcutMap current = ShortcutMap::defaults(true);
    ShortcutMap edited = current.clone();
    EXPECT_TRUE(edited.isMacOS());
    EXPECT_TRUE(edited.sameAs(current));

    edited.set(copyId, std::nullopt);
    // An id outside the table leaves no trace, so asking for it afterwards gives nothing.
    edited.set(QStringLiteral("no_such_action"), g("F5"));
    EXPECT_FALSE(edited.get(QStringLiteral("no_such_action")).has_value());
    EXPECT_EQ(current.get(copyId), g("F5"));
    EXPECT_FALSE(edited.isDefault(copyId));
    EXPECT_TRUE(edited.isDefault(moveId));
    EXPECT_TRUE(edited.hasOverrides());
    EXPECT_FALSE(edited.sameAs(current));
    EXPECT_EQ(edited.displayText(copyId), QString());
    EXPECT_EQ(edited.displayText(QStringLiteral("settings")), QStringLiteral("Cmd+,"));

    edited.restoreAllDefaults();
    EXPECT_TRUE(edited.sameAs(current));
    EXPECT_FALSE(edited.hasOverrides());
    // Platforms are not compared, only gestures.
    EXPECT_FALSE(ShortcutMap::defaults(false).sameAs(current));
    // Holds the macOS gestures in a map for the other platform. sameAs() finds them equal, yet
    // hasOverrides() is true because it measures against the defaults of the map's own platform.
    ShortcutMap linuxLike = ShortcutMap::defaults(false);
    for (const ShortcutAction& action : ShortcutActions::all())
        linuxLike.set(action.id, current.get(action.id));
    EXPECT_TRUE(linuxLike.sameAs(current));
    EXPECT_TRUE(linuxLike.hasOverrides());
}

// A hand-written settings file read through the store and saved back: the section
// holds the normalised texts, as another TOML reader sees them.
class ShortcutSettingsFileTest : public ::testing::Test {
protected:
    // The order of these members matters: log and store take paths inside dir, and store is given
    // the address of log. Destruction runs in reverse, so the directory goes last.
    QTemporaryDir dir;
    TransferLog log{dir.filePath(QStringLiteral("transfers.log"))};
    SettingsStore store{dir.filePath(QStringLiteral("config")), &log};

    // A failed ASSERT_TRUE leaves this helper but not the calling test. The QFile destructor
    // flushes and closes the file on return, before the store loads it.
    void writeSettings(const QByteArray& text) {
        ASSERT_TRUE(QDir().mkpath(store.configDirectory()));
        QFile file(store.settingsPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
    }

    // The [shortcuts] table and one other key as Python's tomllib reads the saved file.
    QString readWithTomllib() const {
        // Sorted keys make the output independent of the order of entries in the file. The theme
        // is printed as well to show that saving the shortcuts section keeps the others.
        const QString script = QStringLiteral(
            "import json, sys, tomllib\n"
            "data = tomllib.load(open(sys.argv[1], 'rb'))\n"
            "print(json.dumps([data.get('shortcuts'), data['general']['theme']], sort_keys=True))\n");
        QProcess process;
        process.start(QStringLiteral("python3"), {QStringLiteral("-c"), script, store.settingsPath()});
        // The error text is returned as the result, so the caller's comparison fails and shows it.
        // waitForFinished() is also false when python3 could not be started.
        if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit ||
            process.exitCode() != 0)
            return QStringLiteral("python3 failed: ") + QString::fromUtf8(process.readAllStandardError());
        return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    }

    // Works with handWritten only, because the check on copy expects its blank entry, which
    // removes the shortcut on both platforms.
    QString loadMapAndSave(bool isMacOS) {
        Settings settings = store.load();
        const ShortcutMap map = ShortcutMap::fromSettings(settings.shortcuts, isMacOS);
        EXPECT_FALSE(map.get(copyId).has_value());
        map.writeTo(settings.shortcuts);
        store.saveSections(settings, {QStringLiteral("shortcuts")});
        return readWithTomllib();
    }
};

// The two spaces for copy must be saved as "", and "old_action", an id the table lacks, must
// survive the round trip.
const QByteArray handWritten = R"([general]
theme = "dark"

[shortcuts]
refresh = "Cmd+Shift+R"
copy = "  "
old_action = "F5"
)";

TEST_F(ShortcutSettingsFileTest, SavesTheNormalisedTextsOnMacOS) {
    writeSettings(handWritten);
    EXPECT_EQ(loadMapAndSave(true),
              QStringLiteral(R"([{"copy": "", "old_action": "F5", "refresh": "Shift+Cmd+R"}, "dark"])"));
}

// Elsewhere the Windows key is the system's: the stored combination is refused and the
// default, which needs no entry, stays.
TEST_F(ShortcutSettingsFileTest, DropsACombinationTheRulesRefuseElsewhere) {
    writeSettings(handWritten);
    EXPECT_EQ(loadMapAndSave(false), QStringLiteral(R"([{"copy": "", "old_action": "F5"}, "dark"])"));
}

} // namespace
