#pragma once

#include <gtest/gtest.h>

#include <QTest>

// Qt's QTRY_* macros report to a QTest run, which GoogleTest never sees: a timed-out wait
// would only return from the test and let it pass. These wait the same way but fail
// through GoogleTest.

#define QB_WAIT_TRUE(condition, timeoutMs)                                                                   \
    ASSERT_TRUE(QTest::qWaitFor([&] { return static_cast<bool>(condition); }, (timeoutMs)))                  \
        << "timed out waiting for: " #condition

#define QB_WAIT_EQ(actual, expected, timeoutMs)                                                              \
    do {                                                                                                     \
        (void)QTest::qWaitFor([&] { return (actual) == (expected); }, (timeoutMs));                          \
        ASSERT_EQ(actual, expected);                                                                         \
    } while (false)
