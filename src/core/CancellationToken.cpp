/*
 * Cancellation rests on std::stop_source: a source and its tokens share one stop state, and a
 * request runs the registered callbacks on the thread that makes it. A linked source keeps one
 * callback for each cancellable parent token, which passes the parent's request on to its own stop
 * source. Delayed cancellation goes to one timer thread, which holds its targets weakly and so
 * does not keep them alive.
 */
#include "core/CancellationToken.h"

#include "core/Exception.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace qb {

namespace {

using Callback = std::stop_callback<std::function<void()>>;

// One process-wide timer thread serves every cancelAfter: a thread per timer would
// be wasteful when scans arm one per directory.
class CancelTimerQueue {
public:
    static CancelTimerQueue& instance() {
        static CancelTimerQueue queue;
        return queue;
    }

    // The thread starts with the first timer, so a program that arms none has no such thread. The
    // wake-up is needed because the new timer may be due before the one the thread is waiting for.
    void add(std::chrono::steady_clock::time_point when, std::weak_ptr<std::stop_source> target) {
        std::lock_guard lock(mutex_);
        if (!thread_.joinable())
            thread_ = std::thread([this] { run(); });
        timers_.emplace(when, std::move(target));
        wake_.notify_all();
    }

private:
    CancelTimerQueue() = default;
    // Timers still pending at exit are dropped without cancelling anything. The lock must be
    // released before the join, since run() needs it to see stopping_ and end.
    ~CancelTimerQueue() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable())
            thread_.join();
    }

    void run() {
        std::unique_lock lock(mutex_);
        while (!stopping_) {
            if (timers_.empty()) {
                wake_.wait(lock);
                continue;
            }
            auto first = timers_.begin();
            if (first->first > std::chrono::steady_clock::now()) {
                // The wait may end early for a new timer or for shutdown, so the loop looks at the
                // front again instead of assuming that this one is due.
                wake_.wait_until(lock, first->first);
                continue;
            }
            auto target = first->second.lock();
            timers_.erase(first);
            if (target) {
                // Callbacks run inside request_stop. With the mutex held, one that calls
                // cancelAfter would deadlock in add().
                lock.unlock();
                target->request_stop();
                lock.lock();
            }
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::multimap<std::chrono::steady_clock::time_point, std::weak_ptr<std::stop_source>> timers_;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace

void CancellationToken::throwIfCancelled() const {
    if (token_.stop_requested())
        throw OperationCanceled();
}

struct CancellationRegistration::Impl {
    explicit Impl(const std::stop_token& token, std::function<void()> fn) : callback(token, std::move(fn)) {}
    Callback callback;
};

CancellationRegistration::~CancellationRegistration() = default;

CancellationRegistration CancellationToken::onCancel(std::function<void()> callback) const {
    CancellationRegistration registration;
    // A token without a source yields an empty registration, and the callback is dropped.
    if (token_.stop_possible())
        registration.impl_ = std::make_unique<CancellationRegistration::Impl>(token_, std::move(callback));
    return registration;
}

struct CancellationSource::State {
    std::shared_ptr<std::stop_source> source = std::make_shared<std::stop_source>();
    std::vector<std::unique_ptr<Callback>> links;
};

CancellationSource::CancellationSource() : state_(std::make_shared<State>()) {}

CancellationSource CancellationSource::createLinked(std::initializer_list<CancellationToken> tokens) {
    CancellationSource result;
    for (const auto& token : tokens) {
        if (!token.canBeCancelled())
            continue;
        // The callback holds the stop source itself, not the state, so that a link
        // firing while the state is being destroyed touches nothing freed.
        auto source = result.state_->source;
        result.state_->links.push_back(
            std::make_unique<Callback>(token.stopToken(), std::function<void()>([source] { source->request_stop(); })));
    }
    return result;
}

CancellationToken CancellationSource::token() const {
    // The token carries the state, so a linked token still follows its parents after the source
    // object is gone.
    return CancellationToken(state_->source->get_token(), state_);
}

void CancellationSource::cancel() noexcept { state_->source->request_stop(); }

bool CancellationSource::isCancellationRequested() const noexcept { return state_->source->stop_requested(); }

void CancellationSource::cancelAfter(std::chrono::milliseconds delay) {
    if (delay <= std::chrono::milliseconds::zero()) {
        cancel();
        return;
    }
    CancelTimerQueue::instance().add(std::chrono::steady_clock::now() + delay, state_->source);
}

} // namespace qb
