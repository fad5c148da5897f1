/*
 * Checks that a command can be handed out before its code is registered and later runs what was
 * registered last. Flows started through execute() pass through the fixture's starter, which notes
 * their title and runs them, while runAsync() runs a flow without it. Routes take the place of a
 * flow when their condition holds, and immediate commands obey their own test. Key bindings lead
 * back to the same command objects.
 */
#include "app/viewmodels/CommandRegistry.h"
#include "app/viewmodels/Command.h"
#include "core/shortcuts/ShortcutActions.h"
#include "core/shortcuts/ShortcutMap.h"
#include "core/shortcuts/Shortcuts.h"

#include "app/ShellTestApplication.h"
#include "app/TaskRunner.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

using namespace qb;

namespace {

class CommandRegistryTest : public ::testing::Test {
protected:
    void SetUp() override { test::ensureShellTestApplication(); }

    // Keeps every started flow here, with the title its error box would carry.
    CommandRegistry registry_{[this](Task<void>&& task, const QString& title) {
        // The tests read their counters straight after execute(), so the flow has to be finished
        // when this returns.
        titles_.append(title);
        test::runTask(std::move(task));
    }};
    // Declared after the registry whose callback uses it, which works as long as no flow starts
    // during the registry's construction or destruction.
    QStringList titles_;
};

TEST_F(CommandRegistryTest, ACommandBoundBeforeItsFlowRegisteredRunsWhatRegisteredLast) {
    Command* command = registry_.command(QStringLiteral("compress"));
    EXPECT_EQ(command, registry_.command(QStringLiteral("compress")));
    EXPECT_FALSE(registry_.isRegistered(QStringLiteral("compress")));
    command->execute();
    EXPECT_TRUE(titles_.isEmpty());

    int first = 0;
    int second = 0;
    registry_.addFlow(QStringLiteral("compress"), [&first]() -> Task<void> {
        ++first;
        co_return;
    });
    command->execute();
    // A controller attached again replaces the flow behind the same command.
    registry_.addFlow(
        QStringLiteral("compress"),
        [&second]() -> Task<void> {
            ++second;
            co_return;
        },
        QStringLiteral("error.copy"));
    command->execute();
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 1);
    EXPECT_EQ(titles_, (QStringList{QStringLiteral("error.generic"), QStringLiteral("error.copy")}));
}

TEST_F(CommandRegistryTest, ARouteThatAppliesRunsInsteadOfTheFlowAlsoWhenAwaited) {
    bool list = false;
    QStringList ran;
    registry_.addFlow(
        QStringLiteral("delete"),
        [&ran]() -> Task<void> {
            ran << QStringLiteral("files");
            co_return;
        },
        QStringLiteral("error.delete"));
    registry_.addRoute(
        QStringLiteral("delete"), [&list] { return list; },
        [&ran]() -> Task<void> {
            ran << QStringLiteral("list");
            co_return;
        });
    registry_.command(QStringLiteral("delete"))->execute();
    // The condition is asked at each run, so changing the variable is enough to move from flow to
    // route.
    list = true;
    registry_.command(QStringLiteral("delete"))->execute();
    test::runTask(registry_.runAsync(QStringLiteral("delete")));
    EXPECT_EQ(ran, (QStringList{QStringLiteral("files"), QStringLiteral("list"), QStringLiteral("list")}));
    // Three runs but two titles: the awaited one did not go through the starter, and the route
    // carries error.generic, not the flow's title.
    EXPECT_EQ(titles_, (QStringList{QStringLiteral("error.delete"), QStringLiteral("error.generic")}));
}

TEST_F(CommandRegistryTest, AnImmediateCommandFollowsItsTestAndTakesItsParameter) {
    bool allowed = false;
    QVariant got;
    registry_.add(
        QStringLiteral("disconnect"), [&got](const QVariant& value) { got = value; },
        [&allowed] { return allowed; });
    Command* command = registry_.command(QStringLiteral("disconnect"));
    QSignalSpy changed(command, &Command::canExecuteChanged);
    EXPECT_FALSE(command->canExecute());
    command->execute(7);
    test::runTask(registry_.runAsync(QStringLiteral("disconnect")));
    // While the test refuses, neither execute() nor runAsync() reaches the action.
    EXPECT_FALSE(got.isValid());
    allowed = true;
    command->execute(7);
    EXPECT_EQ(got, QVariant(7));
    // Registering again tells the bound menu items to ask again.
    registry_.add(QStringLiteral("disconnect"), [](const QVariant&) {});
    // Changing the allowed variable raised no signal, and the first registration came before the
    // spy, so the one signal is from the second registration.
    EXPECT_EQ(changed.count(), 1);
}

TEST_F(CommandRegistryTest, KeysBindEveryMappedCatalogActionToItsCommand) {
    const ShortcutMap map = ShortcutMap::defaults(Shortcuts::isMacOS());
    const QList<ShortcutBinding> bindings = registry_.bindings(map);
    ASSERT_FALSE(bindings.isEmpty());
    for (const ShortcutBinding& binding : bindings) {
        SCOPED_TRACE(binding.actionId.toStdString());
        EXPECT_EQ(binding.command, registry_.command(binding.actionId));
        EXPECT_FALSE(binding.parameter.isValid());
        EXPECT_EQ(binding.panelScope,
                  ShortcutActions::byId().value(binding.actionId).scope == ShortcutScope::Panel);
    }
    ShortcutAction unknown;
    unknown.id = QStringLiteral("not_an_action");
    // An id outside the catalog gives null, whereas command() hands out an object for an id that
    // has no flow yet.
    EXPECT_EQ(registry_.commandFor(unknown), nullptr);
}

} // namespace
