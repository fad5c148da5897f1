#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>

namespace qb {

class CancellationRegistration;

// A read-only view of a CancellationSource, passed to every long operation. A
// default-constructed token can never be cancelled. Tokens are cheap to copy and
// safe to share between threads.
class CancellationToken {
public:
    CancellationToken() = default;

    static CancellationToken none() { return {}; }

    bool isCancellationRequested() const noexcept { return token_.stop_requested(); }
    bool canBeCancelled() const noexcept { return token_.stop_possible(); }
    // Long loops call this between steps: it throws OperationCanceled once cancelled.
    void throwIfCancelled() const;

    // Runs callback once when cancellation is requested (at once when it already is),
    // for as long as the returned registration lives. Used to break blocking waits.
    [[nodiscard]] CancellationRegistration onCancel(std::function<void()> callback) const;

    const std::stop_token& stopToken() const noexcept { return token_; }

private:
    friend class CancellationSource;
    CancellationToken(std::stop_token token, std::shared_ptr<const void> keepAlive)
        : token_(std::move(token)), keepAlive_(std::move(keepAlive)) {}

    std::stop_token token_;
    // Keeps the links of a linked source alive while any of its tokens exists.
    std::shared_ptr<const void> keepAlive_;
};

class CancellationRegistration {
public:
    CancellationRegistration() = default;
    CancellationRegistration(CancellationRegistration&&) noexcept = default;
    CancellationRegistration& operator=(CancellationRegistration&&) noexcept = default;
    ~CancellationRegistration();

private:
    friend class CancellationToken;
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Owns the right to cancel. Copies share one state. A linked source is cancelled
// when any of the tokens it links is; cancelAfter cancels on a timer.
class CancellationSource {
public:
    CancellationSource();
    static CancellationSource createLinked(std::initializer_list<CancellationToken> tokens);

    CancellationToken token() const;
    void cancel() noexcept;
    bool isCancellationRequested() const noexcept;
    // Cancels once the delay has passed (unless cancelled before). A later call
    // replaces nothing: each call arms its own timer, and the earliest wins.
    void cancelAfter(std::chrono::milliseconds delay);

private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace qb
