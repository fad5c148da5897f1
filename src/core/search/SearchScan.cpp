#include "core/search/SearchScan.h"

#include "core/Exception.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace qb {

namespace {

// The content tests of one scan. The walk's thread adds the entries that passed every
// other test, in its order; threads of their own test them ahead, and each decided
// entry at the front goes to the sink on the walk's thread, in that order. The walk
// tests the first entry itself when no thread has begun it and it must wait anyway.
class ContentTests {
public:
    ContentTests(const SearchMatcher& matcher, IFileSystem& fileSystem, const SearchScan::Found& found,
                 const CancellationToken& token)
        : matcher_(matcher), fileSystem_(fileSystem), found_(found),
          stop_(CancellationSource::createLinked({token})), token_(stop_.token()) {}
    ContentTests(const ContentTests&) = delete;
    ContentTests& operator=(const ContentTests&) = delete;

    ~ContentTests() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        // Tests nobody will take end at their next read.
        stop_.cancel();
        work_.notify_all();
        for (std::thread& thread : threads_)
            thread.join();
    }

    void add(const SearchHit& hit) {
        std::unique_lock lock(mutex_);
        while (slots_.size() >= size_t(SearchScan::window))
            settleFront(lock);
        slots_.push_back(Slot{hit});
        if (threads_.empty()) {
            threads_.reserve(SearchScan::threadCount);
            for (int i = 0; i < SearchScan::threadCount; ++i)
                threads_.emplace_back([this] { work(); });
        }
        // A wake-up costs about as much as a test of a small file: only an idle thread
        // is woken.
        if (idle_ > 0)
            work_.notify_one();
        handOut(lock);
    }

    // Once the walk has ended: every entry decided and handed on.
    void finish() {
        std::unique_lock lock(mutex_);
        while (!slots_.empty())
            settleFront(lock);
    }

private:
    enum class State { Waiting, Testing, Matched, Rejected, Failed };
    struct Slot {
        SearchHit hit;
        State state = State::Waiting;
        std::exception_ptr failure;
    };

    static bool decided(State state) { return state != State::Waiting && state != State::Testing; }

    State test(const Slot& slot, std::exception_ptr& failure) {
        try {
            return matcher_.matchesContent(slot.hit.entry, fileSystem_, token_) ? State::Matched
                                                                                : State::Rejected;
        } catch (...) {
            // Only a cancellation leaves the test: it reaches the walk at this entry.
            failure = std::current_exception();
            return State::Failed;
        }
    }

    // The decided entries at the front, in order; the sink runs without the lock.
    void handOut(std::unique_lock<std::mutex>& lock) {
        while (!slots_.empty() && decided(slots_.front().state)) {
            Slot slot = std::move(slots_.front());
            slots_.pop_front();
            if (started_ > 0)
                --started_;
            if (slot.state == State::Failed)
                std::rethrow_exception(slot.failure);
            if (slot.state == State::Matched) {
                lock.unlock();
                found_(slot.hit);
                lock.lock();
            }
        }
    }

    // Tests a begun slot with the lock let go meanwhile, and stores the outcome.
    void testUnlocked(Slot& slot, std::unique_lock<std::mutex>& lock) {
        slot.state = State::Testing;
        lock.unlock();
        std::exception_ptr failure;
        const State result = test(slot, failure);
        lock.lock();
        slot.state = result;
        slot.failure = failure;
    }

    // Decides the first entry: tested here when no thread has begun it (then none has
    // begun any entry), else awaited.
    void settleFront(std::unique_lock<std::mutex>& lock) {
        handOut(lock);
        if (slots_.empty())
            return;
        Slot& front = slots_.front();
        if (front.state == State::Waiting) {
            started_ = 1;
            testUnlocked(front, lock);
        } else {
            awaitingFront_ = true;
            done_.wait(lock, [&] { return decided(slots_.front().state); });
            awaitingFront_ = false;
        }
        handOut(lock);
    }

    void work() {
        std::unique_lock lock(mutex_);
        for (;;) {
            ++idle_;
            work_.wait(lock, [&] { return stopping_ || started_ < slots_.size(); });
            --idle_;
            if (stopping_)
                return;
            // Entries are begun in order: those before started_ are begun or decided.
            Slot& slot = slots_[started_++];
            testUnlocked(slot, lock);
            if (awaitingFront_ && &slot == &slots_.front())
                done_.notify_one();
        }
    }

    const SearchMatcher& matcher_;
    IFileSystem& fileSystem_;
    const SearchScan::Found& found_;
    CancellationSource stop_;
    CancellationToken token_;
    std::mutex mutex_;
    std::condition_variable work_; // the threads wait for entries
    std::condition_variable done_; // the walk waits for the first entry's test
    // Only the walk's thread adds and removes; a slot a thread tests stays where it is,
    // since the walk removes no undecided slot and a deque keeps the others in place.
    std::deque<Slot> slots_;
    size_t started_ = 0; // the entries at the front that have been begun
    int idle_ = 0;       // threads waiting for an entry
    bool awaitingFront_ = false;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

} // namespace

void SearchScan::run(const FileSystemPtr& fileSystem, const QString& rootPath, const SearchMatcher& matcher,
                     const SearchWalker::SkipTest& skip, const Found& found, const CancellationToken& token) {
    if (!fileSystem)
        throw ArgumentNullException(QStringLiteral("fileSystem"));
    if (!found)
        throw ArgumentNullException(QStringLiteral("found"));
    IFileSystem& fs = *fileSystem;
    const bool recursive = matcher.criteria().recursive;
    if (!matcher.criteria().contentEnabled || !fs.capabilities().local) {
        SearchWalker::run(
            fileSystem, rootPath, recursive, skip,
            [&](const SearchHit& hit) {
                if (matcher.matches(hit.entry, fs, token))
                    found(hit);
                return true;
            },
            token, matcher.neededDetail());
        return;
    }
    ContentTests tests(matcher, fs, found, token);
    SearchWalker::run(
        fileSystem, rootPath, recursive, skip,
        [&](const SearchHit& hit) {
            if (matcher.matchesMetadata(hit.entry) && matcher.readsContent(hit.entry))
                tests.add(hit);
            return true;
        },
        token, matcher.neededDetail());
    tests.finish();
}

} // namespace qb
