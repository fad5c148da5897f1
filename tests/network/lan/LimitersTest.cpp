/*
 * Checks two limiters against a clock that moves only when a test advances it, so the results are
 * exact and nothing sleeps. RateLimiter is a token bucket that allows a burst and then a steady
 * rate. IntervalLimiter lets each key through once per interval and keeps a bounded table of
 * recent keys. Both answer through tryTake, where false is a normal refusal, while bad settings
 * and null keys raise argument exceptions.
 */
#include "core/Exception.h"
#include "network/lan/IntervalLimiter.h"
#include "network/lan/LanAddress.h"
#include "network/lan/RateLimiter.h"
#include "support/ManualTimeProvider.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace qb;
using qb::test::ManualTimeProvider;

namespace {

constexpr TimeSpan ms(int value) {
    return std::chrono::milliseconds(value);
}

// Empties the bucket and counts the tokens. The loop ends because the manual clock stands still
// and no refill arrives meanwhile.
int takeAll(RateLimiter& limiter) {
    int taken = 0;
    while (limiter.tryTake())
        ++taken;
    return taken;
}

} // namespace

TEST(RateLimiterTest, AllowsABurstThenTheSteadyRate) {
    ManualTimeProvider clock;
    // Capacity 100 at 100 tokens per second: the bucket starts full, and afterwards one token
    // takes 10 ms.
    RateLimiter bucket(100, &clock, 100);
    EXPECT_EQ(takeAll(bucket), 100);
    EXPECT_FALSE(bucket.tryTake());
    clock.advance(ms(10));
    EXPECT_TRUE(bucket.tryTake());
    EXPECT_FALSE(bucket.tryTake());

    // Fractions add up across refused calls: 4 ms and 6 ms make one token.
    clock.advance(ms(4));
    EXPECT_FALSE(bucket.tryTake());
    clock.advance(ms(6));
    EXPECT_TRUE(bucket.tryTake());

    // A long quiet period fills the bucket to its capacity and no further.
    clock.advance(std::chrono::hours(1));
    // An hour would yield 360000 tokens at this rate, but the capacity holds it to 100.
    EXPECT_EQ(takeAll(bucket), 100);

    RateLimiter answers(20, &clock, 20);
    EXPECT_EQ(takeAll(answers), 20);
    clock.advance(ms(500));
    // Half a second at 20 per second gives 10, which shows that the refill follows the rate and
    // not the capacity.
    EXPECT_EQ(takeAll(answers), 10);
}

TEST(RateLimiterTest, RefusesBadSettings) {
    ManualTimeProvider clock;
    // NaN is listed because a plain test for rate <= 0 is false for it and would let it through.
    for (double rate : {0.0, -1.0, std::nan(""), std::numeric_limits<double>::infinity()}) {
        try {
            RateLimiter(1, &clock, rate);
            FAIL() << rate;
        } catch (const ArgumentOutOfRangeException& error) {
            EXPECT_EQ(error.paramName(), QStringLiteral("refillPerSecond"));
            EXPECT_EQ(error.message(), QStringLiteral("Tempo uzupełniania musi być dodatnie."));
        }
    }
    for (int capacity : {0, -5}) {
        try {
            RateLimiter(capacity, &clock, 1);
            FAIL() << capacity;
        } catch (const ArgumentOutOfRangeException& error) {
            EXPECT_EQ(error.paramName(), QStringLiteral("capacity"));
        }
    }
    // A null clock is accepted, and the first token is there at once.
    RateLimiter systemClock(1, nullptr, 1);
    EXPECT_TRUE(systemClock.tryTake());
}

TEST(IntervalLimiterTest, AllowsAKeyOncePerIntervalFromItsLastAllowedUse) {
    ManualTimeProvider clock;
    IntervalLimiter<QString> limiter(std::chrono::seconds(1), &clock, 1024);
    const QString key = QStringLiteral("a");
    EXPECT_TRUE(limiter.tryTake(key));
    clock.advance(ms(500));
    // Refused tries at 0.5 s and 0.9 s must not restart the interval; if they did, a key that
    // keeps asking would stay blocked and the try at 1.0 s would fail.
    EXPECT_FALSE(limiter.tryTake(key));
    clock.advance(ms(400));
    EXPECT_FALSE(limiter.tryTake(key)) << "at 0.9 s";
    // Another key has its own interval and passes while "a" is still held back.
    EXPECT_TRUE(limiter.tryTake(QStringLiteral("b")));
    clock.advance(ms(100));
    EXPECT_TRUE(limiter.tryTake(key)) << "exactly one interval after the first allowed use";
    EXPECT_FALSE(limiter.tryTake(key));
    try {
        // QString tells null from empty: null is a caller's mistake, while the empty string
        // further down is a key like any other.
        limiter.tryTake(QString());
        FAIL() << "a null key was taken";
    } catch (const ArgumentNullException& error) {
        EXPECT_EQ(error.paramName(), QStringLiteral("key"));
    }
    EXPECT_TRUE(limiter.tryTake(QStringLiteral(""))) << "an empty key is a key";
}

TEST(IntervalLimiterTest, AFullTableRefusesNewKeysUntilTheOldestAgeOut) {
    ManualTimeProvider clock;
    IntervalLimiter<int> limiter(std::chrono::seconds(1), &clock, 1024);
    // The table is filled in two halves, 0.5 s apart, so that only the first half is old enough to
    // leave at 1.0 s.
    for (int key = 0; key < 512; ++key)
        ASSERT_TRUE(limiter.tryTake(key));
    clock.advance(ms(500));
    for (int key = 512; key < 1024; ++key)
        ASSERT_TRUE(limiter.tryTake(key));
    // A full table refuses a new key and does not push out a recent one, whose interval would
    // otherwise be cut short.
    EXPECT_FALSE(limiter.tryTake(1024)) << "the limiter let a 1025th key in";
    EXPECT_EQ(limiter.size(), 1024);
    clock.advance(ms(500));
    EXPECT_TRUE(limiter.tryTake(1024));
    // Keys 512 to 1023 are only 0.5 s old and remain, which makes 512 plus the new key 1024.
    EXPECT_EQ(limiter.size(), 513) << "only the keys one interval old left the table";
    EXPECT_TRUE(limiter.tryTake(0)) << "a pruned key is new again";

    // An interval of zero and a table without room are both refused at construction.
    EXPECT_THROW(IntervalLimiter<int>(TimeSpan::zero(), &clock, 1), ArgumentOutOfRangeException);
    EXPECT_THROW(IntervalLimiter<int>(std::chrono::seconds(1), &clock, 0), ArgumentOutOfRangeException);
}

TEST(IntervalLimiterTest, KeysAreComparedAsEachUserNeeds) {
    ManualTimeProvider clock;
    // The clock stands still throughout this test, so each refusal comes from key equality alone.
    // An endpoint includes its port, so two ports on one address are two keys; the bare address
    // further down makes them one.
    const LanAddress address = LanAddress::ipv4(192, 168, 1, 9);
    IntervalLimiter<LanEndpoint> replies(std::chrono::seconds(2), &clock, 1024);
    EXPECT_TRUE(replies.tryTake(LanEndpoint{address, 28217}));
    EXPECT_TRUE(replies.tryTake(LanEndpoint{address, 28218}));
    EXPECT_FALSE(replies.tryTake(LanEndpoint{address, 28217}));
    IntervalLimiter<LanAddress> answers(std::chrono::seconds(1), &clock, 1024);
    EXPECT_TRUE(answers.tryTake(LanEndpoint{address, 28217}.address));
    EXPECT_FALSE(answers.tryTake(LanEndpoint{address, 28218}.address));

    // Plain QString keys differ by case.
    IntervalLimiter<QString> logLines(std::chrono::seconds(60), &clock, 1024);
    EXPECT_TRUE(logLines.tryTake(QStringLiteral("send failed")));
    EXPECT_TRUE(logLines.tryTake(QStringLiteral("Send failed")));
    // Hash and equality are replaced together, since keys that compare equal must also hash alike
    // for the table to find them.
    IntervalLimiter<QString, CaseInsensitiveKeyHash, CaseInsensitiveKeyEqual> pulls(std::chrono::seconds(3),
                                                                                    &clock, 1024);
    EXPECT_TRUE(pulls.tryTake(QStringLiteral("ab12cd")));
    EXPECT_FALSE(pulls.tryTake(QStringLiteral("AB12CD")));
}
