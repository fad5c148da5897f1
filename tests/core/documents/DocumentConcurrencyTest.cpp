// Workers read snapshots while the editing thread goes on: each worker checks what it
// reads against the content the snapshot was published with. Built with
// -DQB_SANITIZE=thread this is also the race check of the document engine.
#include "core/documents/ByteDocument.h"
#include "core/documents/MemoryByteSource.h"

#include "core/documents/ScriptedByteSource.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <random>
#include <thread>

namespace qb {
namespace {

constexpr qint64 Page = PageCache::PageSize;

// A snapshot with the bytes it must hold.
struct Published {
    // Shared ownership keeps the snapshot readable for a worker after the document has moved on to
    // newer ones.
    std::shared_ptr<const DocumentSnapshot> snapshot;
    QByteArray expected;
};

// Hands the latest state from the editing thread to the workers. The snapshot and its bytes are
// swapped under one lock, so a worker never pairs one state's snapshot with another's bytes.
class Board {
public:
    void publish(Published value) {
        std::lock_guard lock(mutex_);
        current_ = std::move(value);
    }
    // Returns a copy, so the worker reads without the lock and publishing does not wait for it.
    Published current() const {
        std::lock_guard lock(mutex_);
        return current_;
    }

private:
    mutable std::mutex mutex_;
    Published current_;
};

TEST(DocumentConcurrencyTest, WorkersPrefetchAndCopySnapshotsWhileTheDocumentIsEdited) {
    // The number of edits can be set from the environment, for example to shorten a slow sanitizer
    // run.
    const int editSteps = qEnvironmentVariableIsSet("QB_CONCURRENCY_STEPS")
                              ? qEnvironmentVariableIntValue("QB_CONCURRENCY_STEPS")
                              : 3000;
    QByteArray content = test::patternBytes(2 << 20);
    std::atomic<int> loaded{0};
    ByteDocument document(std::make_shared<MemoryByteSource>(content), 8);
    QObject::connect(&document, &ByteDocument::dataLoaded, [&] { ++loaded; });
    Board board;
    // Must happen before the workers start, since they use the snapshot without checking it for
    // null.
    board.publish({document.snapshot(), content});

    std::atomic<bool> stop{false};
    std::atomic<int> mismatches{0};
    std::atomic<qint64> reads{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < 8; ++w) {
        workers.emplace_back([&, w] {
            // Each worker gets its own fixed seed, so their ranges differ from one another but
            // repeat between runs.
            std::mt19937 random(w + 1);
            QByteArray buffer(3 * Page, '\0');
            while (!stop.load()) {
                const Published published = board.current();
                const qint64 length = published.snapshot->length();
                // For an empty document the upper bound becomes 0 instead of -1, which the
                // distribution would not accept.
                const qint64 offset =
                    std::uniform_int_distribution<qint64>(0, std::max<qint64>(length - 1, 0))(random);
                const qint64 size = std::uniform_int_distribution<qint64>(1, 3 * Page)(random);
                const std::span<char> target(buffer.data(), size_t(size));
                // mid() cuts the range at the end of the content, so its size is also the count
                // the copies must return.
                const QByteArray expected = published.expected.mid(offset, size);
                try {
                    // A failure is counted instead of thrown on, because an exception leaving a
                    // thread ends the process.
                    published.snapshot->prefetch(offset, size, CancellationToken::none()).waitForFinished();
                } catch (...) {
                    ++mismatches;
                }
                const auto check = [&](qint32 copied) {
                    // The buffer is reused between rounds, so only the copied part is compared.
                    if (copied != expected.size() || QByteArrayView(buffer.constData(), copied) != expected)
                        ++mismatches;
                };
                // Other workers may evict the pages at once: -1 is allowed here.
                const qint32 cached = published.snapshot->copy(offset, target, SnapshotReadMode::CachedOnly);
                if (cached != -1)
                    check(cached);
                check(published.snapshot->copy(offset, target, SnapshotReadMode::ThroughCache));
                check(published.snapshot->copy(offset, target, SnapshotReadMode::Direct));
                ++reads;
            }
        });
    }

    std::mt19937 random(99);
    // Returns 0 to bound - 1, so bound has to be at least 1.
    const auto pick = [&](qint64 bound) {
        return std::uniform_int_distribution<qint64>(0, bound - 1)(random);
    };
    qint64 typingAt = content.size() / 2;
    for (int step = 0; step < editSteps; ++step) {
        // Out of 100 draws about 50 type a byte, 25 replace a range, 13 undo, 10 redo and 2
        // rebase.
        const int kind = int(pick(100));
        if (kind < 50) {
            // Typing fills the shared chunk next to bytes the workers read.
            const char byte = char('a' + pick(26));
            document.replace(typingAt, 0, QByteArrayView(&byte, 1), EditGroup::Typing);
            ++typingAt;
        } else if (kind < 75) {
            // The extra 1 lets an edit start at the very end, which also keeps the bound valid for
            // an empty document.
            const qint64 offset = pick(document.snapshot()->length() + 1);
            document.replace(offset, pick(2 * Page), test::patternBytes(pick(300), quint32(step)),
                             EditGroup::None);
            typingAt = std::min(typingAt, document.snapshot()->length());
        } else if (kind < 88) {
            document.undo();
        } else if (kind < 98) {
            document.redo();
        } else {
            // Moves the document onto its own current bytes: the content stays the same while
            // source and history are replaced.
            document.rebase(std::make_shared<MemoryByteSource>(document.toArray()));
        }
        // An undo or redo may have shortened the document, so the typing position is pulled back
        // inside it.
        typingAt = std::min(typingAt, document.snapshot()->length());
        // Both values are taken on the only thread that edits, with no edit in between, so they
        // describe the same state.
        board.publish({document.snapshot(), document.toArray()});
    }
    // Let the workers read the last state a while.
    const qint64 readsAtEnd = reads.load();
    test::eventually([&] { return reads.load() > readsAtEnd + 100; });
    // The workers use local variables by reference and must be joined before those go away.
    stop = true;
    for (std::thread& worker : workers)
        worker.join();

    EXPECT_EQ(mismatches.load(), 0);
    // Without this, workers that hardly read anything would pass as free of mismatches.
    EXPECT_GT(reads.load(), 100);
    EXPECT_GT(loaded.load(), 0);
}

} // namespace
} // namespace qb
