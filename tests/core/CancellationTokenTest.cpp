/*
 * Checks how a cancellation travels from a source to its tokens, and the text an Exception
 * reports. Tokens copied from one source share its state, and a linked source also takes on the
 * state of its parents. Callbacks run from cancel(), from a timer or straight from onCancel(), as
 * long as their registration lives.
 */
#include "core/CancellationToken.h"
#include "core/Exception.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace qb;
using namespace std::chrono_literals;

TEST(CancellationToken, DefaultTokenNeverCancels) {
    CancellationToken token;
    EXPECT_FALSE(token.canBeCancelled());
    EXPECT_FALSE(token.isCancellationRequested());
    EXPECT_NO_THROW(token.throwIfCancelled());
}

TEST(CancellationToken, CancelReachesEveryTokenAndThrowsOperationCanceled) {
    CancellationSource source;
    const CancellationToken a = source.token();
    const CancellationToken b = a;
    source.cancel();
    EXPECT_TRUE(a.isCancellationRequested());
    EXPECT_TRUE(b.isCancellationRequested());
    EXPECT_THROW(b.throwIfCancelled(), OperationCanceled);
}

TEST(CancellationToken, LinkedSourceFollowsAnyParentButNotTheOtherWay) {
    CancellationSource first;
    CancellationSource second;
    CancellationSource linked = CancellationSource::createLinked({first.token(), second.token()});
    linked.cancel();
    EXPECT_FALSE(first.isCancellationRequested());

    // A fresh linked source is needed, as the first is already cancelled. Only the second parent
    // is cancelled, so one of them must be enough.
    CancellationSource linked2 = CancellationSource::createLinked({first.token(), second.token()});
    const CancellationToken token = linked2.token();
    second.cancel();
    EXPECT_TRUE(token.isCancellationRequested());
}

TEST(CancellationToken, LinkedTokenOutlivesItsSource) {
    CancellationSource parent;
    CancellationToken token;
    {
        CancellationSource linked = CancellationSource::createLinked({parent.token()});
        // The linked source dies at the end of this block, before the parent is cancelled.
        token = linked.token();
    }
    parent.cancel();
    EXPECT_TRUE(token.isCancellationRequested());
}

TEST(CancellationToken, CancelAfterFiresOnTheTimerThread) {
    CancellationSource source;
    std::atomic<bool> called{false};
    // The registration must stay in scope during the wait, since ending it drops the callback.
    auto registration = source.token().onCancel([&] { called = true; });
    source.cancelAfter(20ms);
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    // The flag is set before the callbacks run on the timer thread, so wait for both.
    while (!(source.isCancellationRequested() && called.load()) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(2ms);
    EXPECT_TRUE(source.isCancellationRequested());
    EXPECT_TRUE(called.load());
}

TEST(CancellationToken, OnCancelRunsAtOnceWhenAlreadyCancelledAndNotAfterRegistrationEnds) {
    CancellationSource source;
    int calls = 0;
    {
        auto registration = source.token().onCancel([&] { ++calls; });
    }
    source.cancel();
    EXPECT_EQ(calls, 0);
    // Nothing cancels after this, so the count of 1 comes from onCancel() itself.
    auto late = source.token().onCancel([&] { ++calls; });
    EXPECT_EQ(calls, 1);
}

TEST(Exception, WhatGivesUtf8OfTheMessage) {
    const Exception error(QStringLiteral("zażółć"));
    // Six letters, four of them two bytes long in UTF-8, make ten bytes.
    EXPECT_STREQ(error.what(), "zażółć");
    EXPECT_EQ(error.message(), QStringLiteral("zażółć"));
}
