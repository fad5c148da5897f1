#pragma once

#include "core/Exception.h"

#include <cstdint>
#include <functional>
#include <mutex>

namespace qb {

// A callback that an operation calls on its own thread while another thread may set,
// replace or clear it: the conversation-log receivers and the verification-progress
// sink of the SFTP and FTP file systems and of the FTP client. The receiver is the
// caller's business, not the operation's, so the rule is:
// - a callback that fails (throws anything but OperationCanceled) is cleared, so that
//   no later call reaches it, and the failure goes no further: a closed window must
//   never fail a transfer;
// - a callback that throws OperationCanceled is no broken receiver but the user's
//   answer, given the same way the transfer's own progress callbacks stop a running
//   transfer: it passes on to the operation unchanged, and the callback stays set.
// A callback replaced while it was running is never cleared by its predecessor's
// failure. The lock is held only to read or change the slot, never during the call.
template <typename... Args> class GuardedCallback {
public:
    using Function = std::function<void(Args...)>;

    GuardedCallback() = default;
    explicit GuardedCallback(Function function) : function_(std::move(function)) {}
    GuardedCallback(const GuardedCallback&) = delete;
    GuardedCallback& operator=(const GuardedCallback&) = delete;

    void set(Function function) {
        std::lock_guard lock(mutex_);
        function_ = std::move(function);
        ++generation_;
    }

    bool isSet() const {
        std::lock_guard lock(mutex_);
        return bool(function_);
    }

    // Calls the callback when one is set, by the rule above.
    void operator()(Args... args) {
        Function function;
        std::uint64_t generation = 0;
        {
            std::lock_guard lock(mutex_);
            function = function_;
            generation = generation_;
        }
        if (!function)
            return;
        try {
            function(std::forward<Args>(args)...);
        } catch (const OperationCanceled&) {
            throw;
        } catch (...) {
            std::lock_guard lock(mutex_);
            if (generation_ == generation) {
                function_ = nullptr;
                ++generation_;
            }
        }
    }

private:
    mutable std::mutex mutex_;
    Function function_;
    std::uint64_t generation_ = 0;
};

} // namespace qb
