/*
 * Checks what a GuardedCallback does when the function it holds throws. An ordinary exception
 * stops at the wrapper and unsets the function, whereas OperationCanceled reaches the caller and
 * leaves it set. The lambdas record their calls, which shows whether a later call still got
 * through.
 */
#include "network/GuardedCallback.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace qb {
namespace {

TEST(GuardedCallbackTest, AFailingCallbackIsDroppedAndItsFailureGoesNoFurther) {
    GuardedCallback<int> callback;
    int calls = 0;
    callback.set([&](int) {
        ++calls;
        throw std::runtime_error("closed window");
    });
    EXPECT_NO_THROW(callback(1));
    EXPECT_FALSE(callback.isSet());
    // The failed function is gone by now, so this call does nothing and the count stays at 1.
    EXPECT_NO_THROW(callback(2));
    EXPECT_EQ(calls, 1);
}

TEST(GuardedCallbackTest, ACancellationPassesOnAndTheCallbackStays) {
    GuardedCallback<int> callback;
    QList<int> seen;
    callback.set([&](int value) {
        seen.append(value);
        if (value == 1)
            throw OperationCanceled();
    });
    EXPECT_THROW(callback(1), OperationCanceled);
    EXPECT_TRUE(callback.isSet());
    callback(2);
    EXPECT_EQ(seen, (QList<int>{1, 2}));
}

TEST(GuardedCallbackTest, ACallbackReplacedWhileItRanIsNotClearedByItsPredecessor) {
    GuardedCallback<int> callback;
    int second = 0;
    callback.set([&](int) {
        // The receiver is swapped (a new window) while the old one is still running.
        callback.set([&](int) { ++second; });
        // Thrown after the swap: if the failure cleared whatever is set now, the new receiver
        // would be lost and second would stay 0.
        throw std::runtime_error("old receiver gone");
    });
    callback(1);
    ASSERT_TRUE(callback.isSet());
    callback(2);
    EXPECT_EQ(second, 1);
}

TEST(GuardedCallbackTest, NothingSetIsNoCall) {
    GuardedCallback<const QString&> callback;
    EXPECT_FALSE(callback.isSet());
    EXPECT_NO_THROW(callback(QStringLiteral("line")));
    callback.set(nullptr);
    EXPECT_NO_THROW(callback(QStringLiteral("line")));
}

} // namespace
} // namespace qb
