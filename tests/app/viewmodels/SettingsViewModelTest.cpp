/*
 * Checks how SettingsViewModel turns stored settings into what the settings window shows and back
 * again. Values enter through the constructor or reload, where they are clamped, trimmed and
 * matched to choice lists; setNumber, setIndex and setValue edit them, and apply writes them into
 * a Settings object. The static normalisers are tested on their own first, then loading, choice
 * lists, notifications, applying, saving and a change of language. Each test builds its own
 * models, so only the application and the language set by the fixture are common to them.
 */
#include "app/viewmodels/SettingsViewModel.h"
#include "app/viewmodels/SettingsChoice.h"
#include "core/configuration/Settings.h"
#include "core/configuration/SettingsStore.h"
#include "core/loc/Loc.h"
#include "core/panels/PanelColumn.h"

#include "app/ShellTestApplication.h"
#include "support/LanguageScope.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <cmath>
#include <limits>

using namespace qb;

namespace {

class SettingsViewModelTest : public ::testing::Test {
protected:
    void SetUp() override { test::ensureShellTestApplication(); }
    // Labels such as "Dark" are compared as English text. A test that needs another language nests
    // a second scope inside this one.
    test::LanguageScope english{"en"};
};

// Flattens the choices to plain strings so that one comparison covers content, order and length,
// and a failure prints both lists.
QStringList keysOf(const QList<SettingsChoice*>& choices) {
    QStringList keys;
    for (const SettingsChoice* choice : choices)
        keys.append(choice->key());
    return keys;
}

QStringList labelsOf(const QList<SettingsChoice*>& choices) {
    QStringList labels;
    for (const SettingsChoice* choice : choices)
        labels.append(choice->label());
    return labels;
}

// NaN fails every ordered comparison, so a plain clamp would let it through; the normalisers have
// to treat it separately.
constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();
constexpr double infinity = std::numeric_limits<double>::infinity();

} // namespace

// Empty and NaN give the field's default, while infinities are clamped like any number that is too
// large or too small. Timeouts keep one decimal and row spacing none.
TEST_F(SettingsViewModelTest, DoubleNormalisersClampAndRoundTiesToEven) {
    using M = SettingsViewModel;
    const struct {
        const char* name;
        // A plain function pointer suffices because the normalisers are static, so one table can
        // cover several fields.
        double (*normalise)(std::optional<double>);
        std::optional<double> value;
        double expected;
    } cases[] = {
        {"connect empty", M::normalizeConnectTimeout, std::nullopt, 10},
        {"connect NaN", M::normalizeConnectTimeout, notANumber, 10},
        {"connect 0.04", M::normalizeConnectTimeout, 0.04, 0.1},
        {"connect 700", M::normalizeConnectTimeout, 700, 600},
        {"connect infinity", M::normalizeConnectTimeout, infinity, 600},
        {"connect 12.34", M::normalizeConnectTimeout, 12.34, 12.3},
        {"connect 0.25 tie", M::normalizeConnectTimeout, 0.25, 0.2},
        {"transfer 0.2", M::normalizeTransferTimeout, 0.2, 0.5},
        {"transfer empty", M::normalizeTransferTimeout, std::nullopt, 3},
        {"share 0.5", M::normalizeNetworkMountTimeout, 0.5, 1},
        {"share 500", M::normalizeNetworkMountTimeout, 500, 120},
        {"share -infinity", M::normalizeNetworkMountTimeout, -infinity, 1},
        {"rows 2.5", M::normalizeRowSpacing, 2.5, 2},
        {"rows 3.5", M::normalizeRowSpacing, 3.5, 4},
        {"rows -1", M::normalizeRowSpacing, -1, 0},
        {"rows 25", M::normalizeRowSpacing, 25, 20},
        {"rows empty", M::normalizeRowSpacing, std::nullopt, 4},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(c.normalise(c.value), c.expected) << c.name;
}

// The two fields treat fractions differently: the history limit rounds 7.5 to 8, while retries
// drop the fraction, so 2.9 gives 2 and -0.5 gives 0. The limits are 5 to 100 for history and 0 to
// 100 for retries.
TEST_F(SettingsViewModelTest, WholeNumberNormalisersRoundOrTruncate) {
    using M = SettingsViewModel;
    const struct {
        const char* name;
        int (*normalise)(std::optional<double>);
        std::optional<double> value;
        int expected;
    } cases[] = {
        {"history 7.5 away from zero", M::normalizeDirectoryHistoryLimit, 7.5, 8},
        {"history 4", M::normalizeDirectoryHistoryLimit, 4, 5},
        {"history 1000", M::normalizeDirectoryHistoryLimit, 1000, 100},
        {"history beyond 32 bits", M::normalizeDirectoryHistoryLimit, 1e12, 100},
        {"history empty", M::normalizeDirectoryHistoryLimit, std::nullopt, 20},
        {"history NaN", M::normalizeDirectoryHistoryLimit, notANumber, 20},
        {"retries 2.9 truncated", M::normalizeRetries, 2.9, 2},
        {"retries -0.5", M::normalizeRetries, -0.5, 0},
        {"retries -3", M::normalizeRetries, -3, 0},
        {"retries 150", M::normalizeRetries, 150, 100},
        {"retries below 32 bits", M::normalizeRetries, -1e12, 0},
        {"retries empty", M::normalizeRetries, std::nullopt, 3},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.normalise(c.value), c.expected) << c.name;
}

// Unlike the other numeric fields, the font size is not clamped: 33 is out of range and becomes 0,
// the same as an empty field. Fractions such as 12.5 are kept.
TEST_F(SettingsViewModelTest, FontSizeFieldGivesZeroOutsideItsRange) {
    SettingsViewModel model(Settings::defaults());
    const struct {
        std::optional<double> value;
        double expected;
    } cases[] = {{std::nullopt, 0}, {33, 0}, {12.5, 12.5}, {8, 8}};
    for (const auto& c : cases) {
        model.setNumber(SettingsNumber::FontSize, c.value);
        // An empty value is printed as -1 in a failure message; the model never sees that number.
        EXPECT_DOUBLE_EQ(model.fontSize(), c.expected) << c.value.value_or(-1);
    }
}

TEST_F(SettingsViewModelTest, StoredValuesLoadClampedAndNormalised) {
    Settings settings = Settings::defaults();
    GeneralSettings& g = settings.general;
    // The first two numbers are moved to the nearest limit, 3 to 5 and 250 to 100, but a font size
    // of 40 loads as an empty field.
    g.directoryHistoryLimit = 3;
    g.ftpTransferTimeoutRetries = 250;
    g.fontSize = 40;
    // Text keys are matched without regard to case or surrounding spaces, so "  DARK " loads as
    // dark. Unknown keys take the field's fallback: parsecs becomes bytes and the language xx
    // becomes pl.
    g.theme = QStringLiteral("  DARK ");
    g.transferConflictDefaultAction = QStringLiteral("OVERWRITE_OLDER");
    g.remoteCopyDates = QStringLiteral("ASK");
    g.sizeDisplayUnit = QStringLiteral("MB");
    g.summarySizeUnit = QStringLiteral("parsecs");
    g.sizeUnitBase = QStringLiteral("Decimal");
    g.language = QStringLiteral("xx");
    g.ffmpegPath = QStringLiteral("  /usr/bin/ffmpeg ");
    // "date" and "perms" are accepted as other names for modified and permissions, and the model
    // reports the latter.
    settings.panels.leftDefaultSortColumn = QStringLiteral("date");
    settings.panels.rightDefaultSortColumn = QStringLiteral("perms");
    settings.panels.leftDefaultSortOrder = QStringLiteral("DESC");
    settings.panels.rightDefaultSortOrder = QStringLiteral("sideways");
    settings.panels.leftIconSize = QStringLiteral("LARGE");
    settings.panels.rightDefaultViewMode = QStringLiteral("Icons");

    const SettingsViewModel model(settings);
    EXPECT_EQ(model.number(SettingsNumber::DirectoryHistoryLimit), 5.0);
    EXPECT_EQ(model.number(SettingsNumber::FtpTimeoutRetries), 100.0);
    EXPECT_FALSE(model.number(SettingsNumber::FontSize).has_value());
    EXPECT_EQ(model.theme(), QStringLiteral("dark"));
    EXPECT_EQ(model.transferConflictDefaultAction(), QStringLiteral("overwrite_older"));
    EXPECT_EQ(model.remoteCopyDates(), QStringLiteral("ask"));
    EXPECT_EQ(model.sizeDisplayUnit(), QStringLiteral("mb"));
    EXPECT_EQ(model.summarySizeUnit(), QStringLiteral("bytes"));
    EXPECT_EQ(model.sizeUnitBase(), QStringLiteral("decimal"));
    EXPECT_EQ(model.language(), QStringLiteral("pl"));
    EXPECT_EQ(model.ffmpegPath(), QStringLiteral("/usr/bin/ffmpeg"));
    EXPECT_EQ(model.leftSortColumn(), QStringLiteral("modified"));
    EXPECT_EQ(model.rightSortColumn(), QStringLiteral("permissions"));
    EXPECT_EQ(model.leftSortOrder(), QStringLiteral("desc"));
    EXPECT_EQ(model.rightSortOrder(), QStringLiteral("asc"));
    // The place in the choice list has to equal the enum value, so reordering either one alone
    // would break this.
    EXPECT_EQ(model.index(SettingsIndex::LeftIconSize), int(PanelIconSize::Large));
    EXPECT_EQ(model.index(SettingsIndex::RightViewMode), 1);
}

// A stored sort column may be a number or a text, hence the QVariant. Both forms lead to the same
// index: 2 and "date" give 2, 3 and "perms" give 3, and unknown text gives 0.
TEST_F(SettingsViewModelTest, StoredSortColumnNumbersAndUnknownTextsLoadAsTheirColumn) {
    const struct {
        QVariant stored;
        int expected;
    } cases[] = {{QVariant(2), 2},
                 {QVariant(3), 3},
                 {QVariant(QStringLiteral("date")), 2},
                 {QVariant(QStringLiteral("perms")), 3},
                 {QVariant(QStringLiteral("whatever")), 0}};
    for (const auto& c : cases)
        EXPECT_EQ(SettingsViewModel::columnIndexOf(c.stored), c.expected)
            << c.stored.toString().toStdString();
}

// A known action is recognised after trimming and lowering its case; anything else, a null string
// included, becomes skip_duplicates.
TEST_F(SettingsViewModelTest, ConflictActionsOutsideTheFourKeysFallBack) {
    EXPECT_EQ(SettingsViewModel::normalizeConflictAction(QStringLiteral(" Cancel ")),
              QStringLiteral("cancel"));
    EXPECT_EQ(SettingsViewModel::normalizeConflictAction(QStringLiteral("explode")),
              QStringLiteral("skip_duplicates"));
    EXPECT_EQ(SettingsViewModel::normalizeConflictAction(QString()), QStringLiteral("skip_duplicates"));
}

TEST_F(SettingsViewModelTest, FontFamiliesAreSortedWithoutRepeatsAndKeepTheStoredFamily) {
    Settings settings = Settings::defaults();
    // A stored family that is not installed is still offered, so opening the settings does not
    // lose it. It is appended after the sorted names and not sorted in, which is why Futura
    // follows Helvetica.
    settings.general.fontFamily = QStringLiteral("Futura Nonexistent");
    const QStringList installed{QStringLiteral("  Helvetica "), QStringLiteral("Arial"),
                                QStringLiteral("Arial"), QStringLiteral("")};
    const SettingsViewModel model(settings, installed);
    EXPECT_EQ(keysOf(model.fontFamilies()),
              (QStringList{QString(), QStringLiteral("Arial"), QStringLiteral("Helvetica"),
                           QStringLiteral("Futura Nonexistent")}));
    EXPECT_EQ(model.fontFamilies().first()->label(), QStringLiteral("(system)"));
    EXPECT_EQ(model.fontFamily(), QStringLiteral("Futura Nonexistent"));

    // Families are compared with regard to case, so "arial" does not match the installed "Arial"
    // and gets an entry of its own at the end.
    settings.general.fontFamily = QStringLiteral("arial");
    const SettingsViewModel cased(settings, installed);
    EXPECT_EQ(keysOf(cased.fontFamilies()).last(), QStringLiteral("arial"));
    EXPECT_EQ(cased.fontFamily(), QStringLiteral("arial"));

    settings.general.fontFamily = QStringLiteral("   ");
    const SettingsViewModel blank(settings, installed);
    // A family of nothing but spaces counts as not set: it selects the system entry at index 0 and
    // adds nothing, leaving that entry, Arial and Helvetica.
    EXPECT_EQ(blank.index(SettingsIndex::FontFamily), 0);
    EXPECT_EQ(blank.fontFamilies().size(), 3);
}

// The order matters because setIndex and index work with positions in these lists: theme index 2
// means dark only while Dark is third.
TEST_F(SettingsViewModelTest, ChoiceListsHaveTheirKeysInOrder) {
    const SettingsViewModel model(Settings::defaults());
    EXPECT_EQ(keysOf(model.iconSizes()),
              (QStringList{QStringLiteral("very_small"), QStringLiteral("small"), QStringLiteral("medium"),
                           QStringLiteral("large"), QStringLiteral("very_large")}));
    EXPECT_EQ(keysOf(model.languages()), Loc::languages());
    EXPECT_EQ(labelsOf(model.themes()),
              (QStringList{QStringLiteral("System"), QStringLiteral("Light"), QStringLiteral("Dark")}));
    EXPECT_EQ(keysOf(model.conflictActions()), SettingsViewModel::conflictActionKeys);
    // An index outside the list gives a fallback key instead of reading out of bounds, both past
    // the end and for -1, and for choice objects as well as plain key lists.
    EXPECT_EQ(SettingsViewModel::choiceKey(model.themes(), 7), QStringLiteral("system"));
    EXPECT_EQ(SettingsViewModel::choiceKey(SettingsViewModel::sortColumnKeys, -1), QStringLiteral("name"));
}

TEST_F(SettingsViewModelTest, ChangesNotifyThePropertyAndItsDependantsOnce) {
    SettingsViewModel model(Settings::defaults());
    QSignalSpy spy(&model, &SettingsViewModel::propertyChanged);
    model.setIndex(SettingsIndex::Theme, 2);
    // Setting the same index again must stay silent, and so must the connect timeout below, which
    // already has the value 10 by default.
    model.setIndex(SettingsIndex::Theme, 2);
    model.setNumber(SettingsNumber::FtpConnectTimeout, 10.0);
    model.setValue(SettingsSwitch::FastRemoteTransfers, true);
    model.setNumber(SettingsNumber::RowSpacing, std::nullopt);
    QStringList names;
    for (const QList<QVariant>& args : spy)
        names.append(args.at(0).toString());
    // The changed property is announced first and what depends on it directly after. Clearing the
    // row spacing changes the field and also announces the normalised RowSpacing.
    EXPECT_EQ(names,
              (QStringList{QStringLiteral("ThemeIndex"), QStringLiteral("Theme"),
                           QStringLiteral("FastRemoteTransfers"), QStringLiteral("IsRemoteCopyDatesEnabled"),
                           QStringLiteral("RowSpacingValue"), QStringLiteral("RowSpacing")}));
}

TEST_F(SettingsViewModelTest, ApplyWritesTheShownValuesAndLeavesTheRestAlone) {
    Settings settings = Settings::defaults();
    // These values have no counterpart among the edits below; they are here to show that apply
    // does not reset or drop them.
    settings.general.externalEditor = QStringLiteral("/usr/bin/vim");
    settings.panels.leftPath = QStringLiteral("/srv/left");
    settings.panels.rightHistory = QStringList{QStringLiteral("/a"), QStringLiteral("/b")};
    settings.sync.lastExport = QStringLiteral("2024-03-01T12:00:00Z");
    settings.sync.lastImportFile = QStringLiteral("/tmp/in.qbsync");
    SettingsViewModel model(settings);
    model.setValue(SettingsSwitch::FastRemoteTransfers, true);
    model.setIndex(SettingsIndex::RemoteCopyDates, 2);
    model.setIndex(SettingsIndex::Theme, 2);
    model.setNumber(SettingsNumber::DirectoryHistoryLimit, 7.5);
    model.setNumber(SettingsNumber::FtpConnectTimeout, 0.25);
    model.setValue(SettingsSwitch::SyncConnections, false);
    // No icon size has the index 42, so apply is expected to write medium instead of failing.
    model.setIndex(SettingsIndex::LeftIconSize, 42);
    model.setIndex(SettingsIndex::RightSortOrder, 1);

    Settings target = settings;
    model.apply(target);
    EXPECT_EQ(target.general.remoteCopyDates, QStringLiteral("ask"));
    EXPECT_EQ(target.general.theme, QStringLiteral("dark"));
    // What reaches the settings is normalised, not the raw input: 7.5 is written as 8 and 0.25 as
    // 0.2.
    EXPECT_EQ(target.general.directoryHistoryLimit, 8);
    EXPECT_DOUBLE_EQ(target.general.ftpConnectTimeoutSeconds, 0.2);
    EXPECT_EQ(target.panels.leftIconSize, QStringLiteral("medium"));
    EXPECT_EQ(target.panels.rightDefaultSortOrder, QStringLiteral("desc"));
    EXPECT_FALSE(target.sync.enabled.value(SyncCategory::Connections));
    // Categories are switched one by one, so turning connections off leaves passwords on.
    EXPECT_TRUE(target.sync.enabled.value(SyncCategory::Passwords));
    EXPECT_EQ(target.general.externalEditor, settings.general.externalEditor);
    EXPECT_EQ(target.panels.leftPath, settings.panels.leftPath);
    EXPECT_EQ(target.panels.rightHistory, settings.panels.rightHistory);
    EXPECT_EQ(target.sync.lastExport, settings.sync.lastExport);
    EXPECT_EQ(target.sync.lastImportFile, settings.sync.lastImportFile);
}

// Opening the settings and applying them without an edit must not alter the file. This holds for
// values already in normal form: 12.3 has one decimal and survives, whereas 12.34 would come back
// as 12.3.
TEST_F(SettingsViewModelTest, LoadApplySaveLeavesTheFileByteIdentical) {
    QTemporaryDir config;
    ASSERT_TRUE(config.isValid());
    SettingsStore store(config.path());
    Settings first = Settings::defaults();
    first.general.language = QStringLiteral("en");
    first.hasExplicitLanguage = true;
    first.general.theme = QStringLiteral("dark");
    first.general.ftpConnectTimeoutSeconds = 12.3;
    // Missing from the font list given to the model below, so the round trip also depends on the
    // stored family being kept.
    first.general.fontFamily = QStringLiteral("Not Installed");
    first.panels.leftDefaultSortColumn = QStringLiteral("size");
    first.sync.enabled[SyncCategory::Font] = false;
    store.saveSections(first, {QStringLiteral("general"), QStringLiteral("panels"), QStringLiteral("sync")});
    QFile file(store.settingsPath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray before = file.readAll();
    // A QFile that is still open cannot be opened again. Closing it lets the second open start
    // from the beginning and read what the second save wrote.
    file.close();

    Settings loaded = store.load();
    const SettingsViewModel model(loaded, QStringList{QStringLiteral("Arial")});
    // Applied to the same object the model was built from, so whatever the model does not write
    // keeps its loaded value.
    model.apply(loaded);
    store.saveSections(loaded, {QStringLiteral("general"), QStringLiteral("panels"), QStringLiteral("sync")});
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), before);
}

TEST_F(SettingsViewModelTest, RetranslateRelabelsListsKeepingIndexes) {
    SettingsViewModel model(Settings::defaults());
    model.setIndex(SettingsIndex::Theme, 2);
    {
        test::LanguageScope polish{"pl"};
        model.retranslate();
        EXPECT_EQ(model.themes().at(2)->label(), Loc::tr(QStringLiteral("settings.theme.dark")));
        // The comparison with Loc::tr alone would also pass if the language had not changed; this
        // one shows that the label really differs from English.
        EXPECT_NE(model.themes().at(2)->label(), QStringLiteral("Dark"));
        EXPECT_EQ(model.index(SettingsIndex::Theme), 2);
    }
    // The inner scope has ended and English is current again, so a second retranslate has to bring
    // back the first labels, the system font entry included.
    model.retranslate();
    EXPECT_EQ(model.themes().at(2)->label(), QStringLiteral("Dark"));
    EXPECT_EQ(model.fontFamilies().first()->label(), QStringLiteral("(system)"));
}

TEST_F(SettingsViewModelTest, ReloadRebuildsFontsForTheNewFamily) {
    SettingsViewModel model(Settings::defaults(), QStringList{QStringLiteral("Arial")});
    Settings imported = Settings::defaults();
    imported.general.fontFamily = QStringLiteral("Comic Neue");
    imported.general.theme = QStringLiteral("light");
    QSignalSpy spy(&model, &SettingsViewModel::propertyChanged);
    model.reload(imported);
    EXPECT_EQ(model.fontFamily(), QStringLiteral("Comic Neue"));
    EXPECT_EQ(model.theme(), QStringLiteral("light"));
    // The new list has to be announced before anything else. Comic Neue is not in the old list, so
    // a view told of the new index first would look it up among the wrong entries.
    EXPECT_EQ(spy.first().at(0).toString(), QStringLiteral("FontFamilies"));
}
