/*
 * Checks the list rules behind panel categories: where a move lands, when a name clashes, and what
 * a rename, a removal or a status line gives back. The helpers take the list as an argument and
 * hand back a result, so one constant list serves all the checks. English is fixed first because
 * the status lines are compared word for word.
 */
#include "app/controllers/PanelCategories.h"

#include "app/ShellTestApplication.h"
#include "app/TaskRunner.h"
#include "core/Exception.h"
#include "support/LanguageScope.h"

#include <gtest/gtest.h>

namespace qb {
namespace {

TEST(PanelCategoriesTest, MoveTargetsDuplicatesAndListEdits) {
    test::ensureShellTestApplication();
    test::LanguageScope english("en");
    const QStringList list{QStringLiteral("Work"), QStringLiteral("Home")};
    const struct {
        const char* name;
        const char* current;
        const char* requested;
        // An empty optional means there is nothing to move; an empty string is a real target, the
        // main list.
        std::optional<QString> target;
    } cases[] = {
        {"into another listed category, as listed", "Home", " work", QStringLiteral("Work")},
        {"into its own category", "work ", "WORK", std::nullopt},
        {"into an unlisted category", "", "Lab", std::nullopt},
        {"from a listed category to the main list", "Home", "", QStringLiteral("")},
        {"an uncategorised item to the main list", "", "", std::nullopt},
        {"an item of an unlisted category to the main list", "Gone", " ", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(
            PanelCategories::moveTarget(list, QString::fromUtf8(c.current), QString::fromUtf8(c.requested)),
            c.target);
    }
    EXPECT_TRUE(PanelCategories::isDuplicate(list, QStringLiteral("work"), std::nullopt));
    // Renaming "Work" to "home" clashes with the other entry, while "WORK" below is only a new
    // spelling of itself.
    EXPECT_TRUE(PanelCategories::isDuplicate(list, QStringLiteral("home"), QStringLiteral("Work")));
    EXPECT_FALSE(PanelCategories::isDuplicate(list, QStringLiteral("WORK"), QStringLiteral("Work")));
    EXPECT_FALSE(PanelCategories::isDuplicate(list, QStringLiteral("Lab"), std::nullopt));
    EXPECT_EQ(PanelCategories::renamed(list, 1, QStringLiteral("House")), (QStringList{"Work", "House"}));
    // Index 5 lies past the two entries, as -1 below lies before them: the list comes back
    // unchanged.
    EXPECT_EQ(PanelCategories::renamed(list, 5, QStringLiteral("House")), list);
    EXPECT_EQ(PanelCategories::removed(list, 0), QStringList{QStringLiteral("Home")});
    EXPECT_EQ(PanelCategories::removed(list, -1), list);
    // A null name stands for the main list.
    EXPECT_EQ(PanelCategories::movedStatus(QStringLiteral("db"), QString()),
              QStringLiteral("Moved 'db' to the main list"));
    EXPECT_EQ(PanelCategories::movedStatus(QStringLiteral("db"), QStringLiteral("Work")),
              QStringLiteral("Moved 'db' to category 'Work'"));
    EXPECT_THROW(test::runTask(PanelCategories::confirmDeleteAsync(nullptr, QStringLiteral("x"), 0)),
                 ArgumentNullException);
}

} // namespace
} // namespace qb
