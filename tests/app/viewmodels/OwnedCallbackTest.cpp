// A callback made by an owner runs with its arguments while the owner lives, and does
// nothing once the owner has gone: it gives a default value, and a flow it would start
// ends at once with one.

#include "app/viewmodels/OwnedCallback.h"

#include "app/ShellTestApplication.h"
#include "app/TaskRunner.h"

#include <gtest/gtest.h>

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <string>

using namespace qb;

namespace {

struct Case {
    const char* name;
    bool ownerAlive;
    int expectedCalls;
    QString expectedResult;
    std::optional<int> expectedFlowResult;
};

class OwnedCallbackTest : public ::testing::TestWithParam<Case> {};

TEST_P(OwnedCallbackTest, RunsOnlyWhileItsOwnerLives) {
    test::ensureShellTestApplication();
    const Case& c = GetParam();
    auto owner = std::make_unique<QObject>();
    int calls = 0;
    QString seen;
    std::function<QString(const QString&, int)> callback =
        whileAlive(owner.get(), [&calls, &seen](const QString& text, int count) {
            ++calls;
            seen = text.repeated(count);
            return seen;
        });
    std::function<void(int)> sink = whileAlive(owner.get(), [&calls](int count) { calls += count; });
    std::function<Task<std::optional<int>>(int)> flow =
        whileAlive(owner.get(), [&calls](int value) -> Task<std::optional<int>> {
            calls += 100;
            co_return value * 2;
        });
    if (!c.ownerAlive)
        owner.reset();

    EXPECT_EQ(callback(QStringLiteral("ab"), 2), c.expectedResult);
    sink(10);
    EXPECT_EQ(test::runTask(flow(21)), c.expectedFlowResult);

    EXPECT_EQ(calls, c.expectedCalls);
    EXPECT_EQ(seen, c.expectedResult);
}

INSTANTIATE_TEST_SUITE_P(Owners, OwnedCallbackTest,
                         ::testing::Values(Case{"Alive", true, 111, QStringLiteral("abab"), 42},
                                           Case{"Destroyed", false, 0, QString(), std::nullopt}),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
