#include "app/viewmodels/ConversationLogBuffer.h"

#include "app/ShellTestApplication.h"
#include "app/viewmodels/UiThreadRelay.h"
#include "core/Exception.h"
#include "support/ManualDelayScheduler.h"
#include "support/QtWait.h"

#include <QCoreApplication>
#include <QHash>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace qb {
namespace {

class ConversationLogBufferTest : public ::testing::Test {
protected:
    // The widgets and the relay below need the application before they are built,
    // also when this test runs alone in its process.
    struct ApplicationFirst {
        ApplicationFirst() { test::ensureShellTestApplication(); }
    } application_;
    void SetUp() override { test::ensureShellTestApplication(); }

    // Lets every quiet period end, on the buffer's virtual clock.
    void endQuietPeriod() { scheduler_.advance(ConversationLogBuffer::quietPeriod); }

    // Appends the lines on a thread of their own, as a remote file system's worker does.
    void appendOnWorker(const QStringList& lines) {
        std::thread worker([this, lines] {
            for (const QString& line : lines)
                buffer_.append(line);
        });
        worker.join();
    }

    UiThreadRelay relay_;
    test::ManualDelayScheduler scheduler_;
    QString text_;
    int publishes_ = 0;
    ConversationLogBuffer buffer_{&relay_,
                                  [this](const QString& text) {
                                      text_ = text;
                                      ++publishes_;
                                  },
                                  &scheduler_};
};

TEST_F(ConversationLogBufferTest, KeepsTheLast500LinesAndEmptyLines) {
    for (int i = 0; i < 501; ++i)
        buffer_.append(i == 7 ? QString() : QString::number(i));
    const QStringList lines = text_.split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 500);
    EXPECT_EQ(lines.first(), QStringLiteral("1"));
    EXPECT_EQ(lines.last(), QStringLiteral("500"));
    EXPECT_EQ(lines.at(6), QString()); // the empty line stays a line
    EXPECT_FALSE(text_.endsWith(QLatin1Char('\n')));
    EXPECT_THROW(ConversationLogBuffer(nullptr, [](const QString&) {}), ArgumentNullException);
}

TEST_F(ConversationLogBufferTest, UiThreadLineIsPublishedAtOnceEvenWithAWorkerFlushQueued) {
    std::thread worker([this] { buffer_.append(QStringLiteral("from worker")); });
    worker.join();
    // The worker's flush waits in the queue; the UI thread's line does not wait for it.
    EXPECT_EQ(publishes_, 0);
    buffer_.append(QStringLiteral("from ui"));
    EXPECT_EQ(publishes_, 1);
    EXPECT_EQ(text_, QStringLiteral("from worker\nfrom ui"));
    // The queued flush finds nothing left and publishes nothing.
    QCoreApplication::processEvents();
    EXPECT_EQ(publishes_, 1);
}

TEST_F(ConversationLogBufferTest, WorkerBurstIsPublishedByOneFlush) {
    std::thread worker([this] {
        for (int i = 0; i < 1000; ++i)
            buffer_.append(QString::number(i));
    });
    worker.join();
    EXPECT_EQ(publishes_, 0);
    QB_WAIT_TRUE(publishes_ > 0, 30000);
    QCoreApplication::processEvents();
    EXPECT_EQ(publishes_, 1);
    EXPECT_EQ(text_.split(QLatin1Char('\n')).size(), 500);
    EXPECT_TRUE(text_.endsWith(QStringLiteral("\n999")));
}

// Eight threads writing at once: the text holds exactly the 500 lines that arrived
// last, so each thread's lines in it are the tail of what it wrote, in order.
TEST_F(ConversationLogBufferTest, EightThreadsEndWithExactlyTheLast500Lines) {
    constexpr int threads = 8;
    constexpr int perThread = 10000;
    std::atomic<int> running{threads};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([this, t, &running] {
            for (int i = 0; i < perThread; ++i)
                buffer_.append(QStringLiteral("%1:%2").arg(t).arg(i));
            --running;
        });
    }
    while (running > 0) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        endQuietPeriod();
    }
    for (auto& worker : workers)
        worker.join();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    endQuietPeriod();

    const QStringList lines = text_.split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 500);
    QHash<int, QList<int>> byThread;
    for (const QString& line : lines) {
        const QStringList parts = line.split(QLatin1Char(':'));
        ASSERT_EQ(parts.size(), 2) << line.toStdString();
        byThread[parts[0].toInt()].append(parts[1].toInt());
    }
    for (auto it = byThread.cbegin(); it != byThread.cend(); ++it) {
        const QList<int>& numbers = it.value();
        for (int k = 0; k < numbers.size(); ++k)
            EXPECT_EQ(numbers[k], perThread - numbers.size() + k) << "thread " << it.key();
    }
    // The very last line is some thread's last one.
    EXPECT_TRUE(lines.last().endsWith(QStringLiteral(":%1").arg(perThread - 1)));
}

// A flood of worker lines costs one publish per quiet period: the first line after a
// quiet spell is shown by the next turn of the loop, later ones wait for the period's
// end and are shown together, and once a period passes without lines the next one is
// shown at once again.
TEST_F(ConversationLogBufferTest, WorkerLinesWithinAQuietPeriodArePublishedTogetherAtItsEnd) {
    appendOnWorker({QStringLiteral("first")});
    QB_WAIT_TRUE(publishes_ == 1, 30000);
    EXPECT_EQ(text_, QStringLiteral("first"));

    appendOnWorker({QStringLiteral("second"), QStringLiteral("third")});
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(publishes_, 1);
    scheduler_.advance(ConversationLogBuffer::quietPeriod - std::chrono::milliseconds(1));
    EXPECT_EQ(publishes_, 1);
    scheduler_.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(publishes_, 2);
    EXPECT_EQ(text_, QStringLiteral("first\nsecond\nthird"));

    // A period without lines ends the flood: nothing to publish, and the next line is
    // relayed at once.
    endQuietPeriod();
    EXPECT_EQ(publishes_, 2);
    EXPECT_EQ(scheduler_.pendingCount(), 0u);
    appendOnWorker({QStringLiteral("fourth")});
    QB_WAIT_TRUE(publishes_ == 3, 30000);
    EXPECT_EQ(text_, QStringLiteral("first\nsecond\nthird\nfourth"));

    // A UI-thread line does not wait for the period: it shows what waited with it.
    appendOnWorker({QStringLiteral("fifth")});
    QCoreApplication::processEvents();
    buffer_.append(QStringLiteral("sixth"));
    EXPECT_EQ(publishes_, 4);
    EXPECT_TRUE(text_.endsWith(QStringLiteral("fourth\nfifth\nsixth")));
    endQuietPeriod();
    endQuietPeriod();
    EXPECT_EQ(publishes_, 4);
}

} // namespace
} // namespace qb
