/*
 * Checks the contents of the help window: the sections, rows, notes and links that the model makes
 * from a shortcut map and a language. Tests hand a default or a changed map to the model or to its
 * static buildSections, then look up a section by title and a row by description. Titles and
 * descriptions are translated texts, so the fixture sets English before a test body runs, and one
 * test puts Polish over it.
 */
#include "app/viewmodels/HelpViewModel.h"
#include "app/AppInfo.h"
#include "core/shortcuts/ShortcutActions.h"
#include "core/shortcuts/ShortcutGesture.h"
#include "core/shortcuts/ShortcutMap.h"

#include "support/LanguageScope.h"

#include <gtest/gtest.h>

using namespace qb;

namespace {

// Gives the first section with exactly this title, or null. The pointer leads into the list passed
// in, so that list's data must stay alive and unchanged while the result is used.
const HelpSection* section(const QList<HelpSection>& sections, const QString& title) {
    for (const HelpSection& candidate : sections) {
        if (candidate.title == title)
            return &candidate;
    }
    return nullptr;
}

// Passes a missing section on as a missing row. A test that expects a row to be absent must
// therefore first assert that its section exists, or it would pass for the wrong reason.
const HelpRow* rowFor(const HelpSection* section, const QString& description) {
    if (!section)
        return nullptr;
    for (const HelpRow& row : section->rows) {
        if (row.description == description)
            return &row;
    }
    return nullptr;
}

class HelpViewModelTest : public ::testing::Test {
protected:
    // As a member it is set up before the test body and lasts until after it, so texts built
    // anywhere in a test are English.
    test::LanguageScope language_{"en"};
};

} // namespace

TEST_F(HelpViewModelTest, TheCommandBarGroupListsTheLiveKeysWithItsNote) {
    // The argument of defaults() tells whether the map is for macOS; false gives the Ctrl-based
    // keys.
    const HelpViewModel model(ShortcutMap::defaults(false), QStringLiteral("en"));
    EXPECT_EQ(model.title(), QStringLiteral("Help"));
    EXPECT_TRUE(model.subtitle().startsWith(QStringLiteral("QuillBarrow — ")));
    EXPECT_TRUE(model.intro().contains(QStringLiteral("File → Keyboard Shortcuts")))
        << model.intro().toStdString();
    const HelpSection* bar = section(model.sections(), QStringLiteral("Command bar F1–F10"));
    ASSERT_TRUE(bar);
    // Asserted first because the next line dereferences the row.
    ASSERT_TRUE(rowFor(bar, QStringLiteral("Copy")));
    EXPECT_EQ(rowFor(bar, QStringLiteral("Copy"))->keys, QStringLiteral("F5"));
    EXPECT_EQ(bar->notes.size(), 1);
    EXPECT_EQ(model.sections().first().title, QStringLiteral("Command bar F1–F10"));
}

TEST_F(HelpViewModelTest, AChangedShortcutShowsItsNewKeysAndARemovedOneDisappears) {
    ShortcutMap map = ShortcutMap::defaults(false);
    map.set(QStringLiteral("copy"), ShortcutGesture::tryParse(QStringLiteral("Ctrl+Shift+C")));
    // Setting no gesture unbinds the action. Its row must then be gone, not stand there with empty
    // keys, which the loop at the end checks for the rest of the bar.
    map.set(QStringLiteral("move"), std::nullopt);
    const QList<HelpSection> sections = HelpViewModel::buildSections(map);
    const HelpSection* bar = section(sections, QStringLiteral("Command bar F1–F10"));
    ASSERT_TRUE(bar);
    ASSERT_TRUE(rowFor(bar, QStringLiteral("Copy")));
    EXPECT_EQ(rowFor(bar, QStringLiteral("Copy"))->keys, QStringLiteral("Ctrl+Shift+C"));
    EXPECT_FALSE(rowFor(bar, QStringLiteral("Move")));
    for (const HelpRow& row : bar->rows)
        EXPECT_FALSE(row.keys.isEmpty());
}

// Unbinds two whole groups and checks that their sections vanish, that no other section takes over
// the hex note, and that an untouched group stays.
TEST_F(HelpViewModelTest, AnEmptiedGroupDisappearsWithTheCommandBarNote) {
    ShortcutMap map = ShortcutMap::defaults(false);
    // The actions are picked by group from the full list instead of by name, so an action added to
    // either group later is unbound here too.
    for (const ShortcutAction& action : ShortcutActions::all()) {
        if (action.groupKey == QLatin1String("shortcuts.group.command_bar") ||
            action.groupKey == QLatin1String("menu.file"))
            map.set(action.id, std::nullopt);
    }
    const QList<HelpSection> sections = HelpViewModel::buildSections(map);
    EXPECT_FALSE(section(sections, QStringLiteral("Command bar F1–F10")));
    EXPECT_FALSE(section(sections, QStringLiteral("File")));
    const QString hexNote = Loc::tr(QStringLiteral("help.note.hex"));
    for (const HelpSection& remaining : sections)
        EXPECT_FALSE(remaining.notes.contains(hexNote)) << remaining.title.toStdString();
    EXPECT_TRUE(section(sections, QStringLiteral("Panels and top bar")));
    // The lists section keeps Enter and Backspace; the five bound rows followed the map.
    const HelpSection* lists = section(sections, Loc::tr(QStringLiteral("help.section.lists")));
    ASSERT_TRUE(lists);
    // With the size fixed at two, checking the first and the last row covers the whole section and
    // its order.
    ASSERT_EQ(lists->rows.size(), 2);
    EXPECT_EQ(lists->rows.first().keys, QStringLiteral("Enter"));
    EXPECT_EQ(lists->rows.last().keys, QStringLiteral("Backspace"));
}

// Rows are addressed by position, so adding or moving a row in this section means changing the
// numbers here. Rows 1 and 7 differ between the platforms, while rows 0 and 9 must read the same
// on both.
TEST_F(HelpViewModelTest, ThePanelListRowsFollowThePlatform) {
    struct Case {
        bool isMacOS;
        const char* selectStay;
        const char* paste;
    };
    for (const Case& c : {Case{false, "Ctrl+Space", "Ctrl+V"}, Case{true, "Control+Space", "Cmd+V"}}) {
        const QList<HelpSection> sections = HelpViewModel::buildSections(ShortcutMap::defaults(c.isMacOS));
        const HelpSection* panel = section(sections, Loc::tr(QStringLiteral("help.section.panel_list")));
        ASSERT_TRUE(panel);
        // Must hold before the rows are indexed, up to 9, below.
        ASSERT_EQ(panel->rows.size(), 11);
        EXPECT_EQ(panel->rows[1].keys, QString::fromLatin1(c.selectStay));
        EXPECT_EQ(panel->rows[7].keys, QString::fromLatin1(c.paste));
        EXPECT_EQ(panel->rows[0].keys, QStringLiteral("Space / Insert"));
        EXPECT_EQ(panel->rows[9].keys, Loc::tr(QStringLiteral("help.keys.typing")));
        EXPECT_TRUE(panel->notes.isEmpty());
    }
}

// Labels come from menu texts, where "&" marks the access key and trailing dots announce a dialog.
// Neither belongs in the help. Only dots at the end go: "a.b.." becomes "a.b" and keeps its inner
// dot.
TEST_F(HelpViewModelTest, LabelsLoseAccessMarksAndTrailingDots) {
    EXPECT_EQ(HelpViewModel::withoutEllipsis(QStringLiteral("Settings...")), QStringLiteral("Settings"));
    // The expected text is "Search…", with its ellipsis. The space at the end shields it, because
    // the dots are cut before the text is trimmed. The leading space in the next check shields
    // nothing, so the ellipsis goes there.
    EXPECT_EQ(HelpViewModel::withoutEllipsis(QStringLiteral("Search… ")),
              QStringLiteral("Search… ").trimmed());
    EXPECT_EQ(HelpViewModel::withoutEllipsis(QStringLiteral(" Search…")), QStringLiteral("Search"));
    EXPECT_EQ(HelpViewModel::withoutEllipsis(QStringLiteral("a.b..")), QStringLiteral("a.b"));
    ShortcutMap map = ShortcutMap::defaults(false);
    // An action without keys gets no row, so this makes sure there is a Settings row to look at,
    // whatever the default map holds.
    map.set(QStringLiteral("settings"), ShortcutGesture::tryParse(QStringLiteral("Ctrl+OemComma")));
    const QList<HelpSection> sections = HelpViewModel::buildSections(map);
    const HelpSection* file = section(sections, QStringLiteral("File"));
    ASSERT_TRUE(file);
    EXPECT_TRUE(rowFor(file, QStringLiteral("Settings")));
    EXPECT_TRUE(rowFor(file, QStringLiteral("New Text File")));
    // Goes through all sections, not just the changed one, so a label added later with an access
    // mark or dots fails here as well. 0x2026 is the single ellipsis character.
    for (const HelpSection& any : sections) {
        EXPECT_FALSE(any.title.contains(QLatin1Char('&')));
        for (const HelpRow& row : any.rows) {
            EXPECT_FALSE(row.description.contains(QLatin1Char('&'))) << row.description.toStdString();
            EXPECT_FALSE(row.description.endsWith(QLatin1Char('.'))) << row.description.toStdString();
            EXPECT_FALSE(row.description.endsWith(QChar(0x2026))) << row.description.toStdString();
        }
    }
}

// The language travels as a query parameter. Polish addresses must have no query at all, so the
// second loop looks for any question mark and not just for "lang=pl".
TEST_F(HelpViewModelTest, LinksCarryTheLanguageExceptPolish) {
    const HelpViewModel english(ShortcutMap::defaults(false), QStringLiteral("en"));
    // Must hold before the links are indexed below.
    ASSERT_EQ(english.links().size(), 3);
    EXPECT_EQ(english.links()[0].url,
              AppInfo::websiteBase() + QStringLiteral("/quillbarrow/manual/?lang=en"));
    EXPECT_EQ(english.links()[1].url, AppInfo::websiteBase() + QStringLiteral("/quillbarrow/faq?lang=en"));
    EXPECT_EQ(english.links()[2].url,
              AppInfo::websiteBase() + QStringLiteral("/quillbarrow/support?lang=en"));
    for (const HelpLink& link : english.links())
        EXPECT_TRUE(link.url.endsWith(QStringLiteral("?lang=en")));
    const HelpViewModel polish(ShortcutMap::defaults(false), QStringLiteral("pl"));
    for (const HelpLink& link : polish.links())
        EXPECT_FALSE(link.url.contains(QLatin1Char('?'))) << link.url.toStdString();
    EXPECT_EQ(english.linksTitle(), Loc::tr(QStringLiteral("help.section.links")));
}

TEST_F(HelpViewModelTest, TheTextsFollowTheLanguageAtConstruction) {
    // Lies over the fixture's English scope and ends before it, as a local is destroyed before the
    // fixture's members. It has to come before the model, which takes its texts when it is
    // constructed.
    test::LanguageScope polish("pl");
    const HelpViewModel model(ShortcutMap::defaults(false), QStringLiteral("pl"));
    EXPECT_EQ(model.title(), QStringLiteral("Pomoc"));
    EXPECT_TRUE(model.intro().contains(QStringLiteral("Plik → Skróty klawiszowe")))
        << model.intro().toStdString();
    EXPECT_EQ(model.sections().last().title, Loc::tr(QStringLiteral("help.section.drag")));
    EXPECT_EQ(model.sections().last().notes.size(), 2);
}

TEST_F(HelpViewModelTest, ThePreviewAndEditorKeysAreListed) {
    for (const bool macOS : {false, true}) {
        SCOPED_TRACE(macOS ? "macOS" : "Linux");
        const QList<HelpSection> sections = HelpViewModel::buildSections(ShortcutMap::defaults(macOS));
        const HelpSection* viewer = section(sections, QStringLiteral("Preview and editor"));
        ASSERT_TRUE(viewer);
        const HelpRow* find =
            rowFor(viewer,
                   QStringLiteral("Find in the file; Enter goes to the next match, Esc closes the find bar"));
        const HelpRow* goTo = rowFor(viewer, QStringLiteral("Go to a line (in the hex view: to an offset)"));
        ASSERT_TRUE(find);
        ASSERT_TRUE(goTo);
        // The expected keys are built with the same formatter for both platforms: Cmd is the Meta
        // modifier on macOS, Ctrl is Control elsewhere. On Linux the plain texts are compared too,
        // so a fault in the formatter itself would show.
        const std::optional<ShortcutGesture> f = ShortcutGesture::fromKey(
            QStringLiteral("F"), macOS ? ShortcutModifier::Meta : ShortcutModifier::Control);
        EXPECT_EQ(find->keys, ShortcutGesture::displayTextOf(f, macOS));
        if (!macOS) {
            EXPECT_EQ(find->keys, QStringLiteral("Ctrl+F"));
            EXPECT_EQ(goTo->keys, QStringLiteral("Ctrl+L"));
        }
        // Comparing the whole list also proves that there is no second note.
        EXPECT_EQ(viewer->notes,
                  QStringList{QStringLiteral("These keys work in the preview (F3) and in the editor (F4).")});
    }
}
