#include "core/search/SearchScan.h"
#include "core/Exception.h"
#include "support/BlockingFileSystem.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace qb {
namespace {

// A disk whose reads can hang at a gate, and that counts the reads that came back.
class CountingFileSystem final : public test::BlockingFileSystem {
public:
    QByteArray readFileRange(const QString& path, qint64 offset, qint32 count,
                             const CancellationToken& token) override {
        QByteArray read = BlockingFileSystem::readFileRange(path, offset, count, token);
        ++reads;
        return read;
    }

    std::atomic<int> reads{0};
};

class SearchScanTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(folder_.isValid()); }

    void write(const QString& relative, const QByteArray& content) {
        const QString path = folder_.filePath(relative);
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }

    static SearchCriteria containing(const char* text) {
        SearchCriteria criteria;
        criteria.contentEnabled = true;
        criteria.contentPattern = QString::fromLatin1(text);
        return criteria;
    }

    // Waits for a condition another thread brings about; false when it never came.
    template <typename Condition> static bool eventually(Condition condition) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

    QList<QString> names(const FileSystemPtr& fs, const SearchMatcher& matcher) {
        QList<QString> found;
        SearchScan::run(fs, folder_.path(), matcher, {},
                        [&found](const SearchHit& hit) { found.append(hit.entry.name); }, {});
        return found;
    }

    QTemporaryDir folder_;
};

// One slow file holds back every find after it: the finds come in the walk's order even
// when the files after it were decided long before.
TEST_F(SearchScanTest, AFindWaitsForTheSlowerTestsOfTheEntriesBeforeIt) {
    for (int i = 0; i < 40; ++i)
        write(QStringLiteral("f%1.txt").arg(i), i % 3 ? "has the needle" : "has none");
    write(QStringLiteral("slow.txt"), "the needle too");
    const SearchMatcher matcher(containing("needle"));
    const QList<QString> expected = names(std::make_shared<LocalFileSystem>(), matcher);
    ASSERT_EQ(expected.size(), 27);
    const qsizetype slowAt = expected.indexOf(QStringLiteral("slow.txt"));
    ASSERT_GE(slowAt, 0);

    auto fs = std::make_shared<CountingFileSystem>();
    fs->hangPrefix = folder_.filePath(QStringLiteral("slow.txt"));
    std::mutex mutex;
    QList<QString> found;
    std::thread scan([&] {
        SearchScan::run(fs, folder_.path(), matcher, {},
                        [&](const SearchHit& hit) {
                            std::lock_guard lock(mutex);
                            found.append(hit.entry.name);
                        },
                        {});
    });
    // Every other file has been read while the slow one hangs. A read that came back is
    // handed on a moment later, by the walk's thread: the finds before the slow file are
    // awaited, and none after it may come while it hangs.
    const auto foundCount = [&] {
        std::lock_guard lock(mutex);
        return found.size();
    };
    EXPECT_TRUE(
        eventually([&] { return fs->gate()->entered() == 1 && fs->reads == 40 && foundCount() >= slowAt; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(found, expected.mid(0, slowAt));
    }
    fs->gate()->release();
    scan.join();
    EXPECT_EQ(found, expected);
}

// Cancelling ends the scan while every content test hangs on a mount that does not
// answer; the tests leave with the cancellation and none of their files is found.
TEST_F(SearchScanTest, CancellingEndsTheScanWhileItsTestsHang) {
    for (int i = 0; i < 8; ++i)
        write(QStringLiteral("stuck/f%1.txt").arg(i), "needle");
    auto fs = std::make_shared<CountingFileSystem>();
    fs->hangPrefix = folder_.filePath(QStringLiteral("stuck"));
    const SearchMatcher matcher(containing("needle"));
    CancellationSource cancellation;
    std::atomic<bool> cancelled{false};
    int found = 0;
    std::thread scan([&] {
        try {
            SearchScan::run(
                fs, folder_.path(), matcher, {}, [&found](const SearchHit&) { ++found; },
                cancellation.token());
        } catch (const OperationCanceled&) {
            cancelled = true;
        }
    });
    // The scan's own threads at least are held.
    EXPECT_TRUE(eventually([&] { return fs->gate()->entered() >= SearchScan::threadCount; }));
    cancellation.cancel();
    scan.join();
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(found, 0);
    EXPECT_EQ(fs->gate()->cancelled(), fs->gate()->entered());
    EXPECT_EQ(fs->reads, 0);
}

// An error of the sink ends the scan with that error, its threads stopped.
TEST_F(SearchScanTest, TheSinksErrorEndsTheScan) {
    for (int i = 0; i < 300; ++i)
        write(QStringLiteral("d%1/f%2.txt").arg(i % 7).arg(i), "needle");
    const SearchMatcher matcher(containing("needle"));
    int found = 0;
    EXPECT_THROW(SearchScan::run(std::make_shared<LocalFileSystem>(), folder_.path(), matcher, {},
                                 [&found](const SearchHit&) {
                                     if (++found == 5)
                                         throw std::runtime_error("full");
                                 },
                                 {}),
                 std::runtime_error);
    EXPECT_EQ(found, 5);
}

} // namespace
} // namespace qb
