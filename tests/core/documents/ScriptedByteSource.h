#pragma once

#include "core/documents/IByteSource.h"

#include <QByteArray>
#include <QtGlobal>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <functional>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

namespace qb::test {

// A byte source over an array for cache and document tests: it records every read, can
// hold chosen reads (after their bytes are copied) until released, fail chosen reads,
// and claim a length larger than its bytes.
class ScriptedByteSource : public IByteSource {
public:
    struct Read {
        qint64 offset = 0;
        qint64 size = 0;
        bool operator==(const Read&) const = default;
    };

    explicit ScriptedByteSource(QByteArray data, qint64 claimedLength = -1)
        : data_(std::move(data)), length_(claimedLength < 0 ? data_.size() : claimedLength) {}

    qint64 length() const override { return length_; }

    qint32 read(qint64 offset, std::span<char> destination) override {
        if (offset >= length_ || destination.empty())
            return 0;
        std::unique_lock lock(mutex_);
        reads_.push_back({offset, qint64(destination.size())});
        if (fails_ && fails_(offset))
            std::rethrow_exception(failure_);
        const qint64 count = std::max<qint64>(
            0, std::min({qint64(data_.size()) - offset, length_ - offset, qint64(destination.size())}));
        if (count > 0)
            std::memcpy(destination.data(), data_.constData() + offset, size_t(count));
        if (holds_ && holds_(offset)) {
            ++held_;
            changed_.notify_all();
            changed_.wait(lock, [&] { return released_; });
            --held_;
        }
        return qint32(count);
    }

    void dispose() override {
        std::lock_guard lock(mutex_);
        disposed_ = true;
    }

    void prefetch(qint64 offset, qint64 length) override {
        std::lock_guard lock(mutex_);
        prefetches_.push_back({offset, length});
    }

    // Reads at offsets for which holds is true wait until release().
    void holdReadsWhere(std::function<bool(qint64)> holds) {
        std::lock_guard lock(mutex_);
        holds_ = std::move(holds);
        released_ = false;
    }
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }
    bool waitUntilHeld(int count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return held_ >= count; });
    }
    // Reads at offsets for which fails is true throw failure.
    void failReadsWhere(std::function<bool(qint64)> fails, std::exception_ptr failure) {
        std::lock_guard lock(mutex_);
        fails_ = std::move(fails);
        failure_ = std::move(failure);
    }
    // Later reads copy from data.
    void setData(QByteArray data) {
        std::lock_guard lock(mutex_);
        data_ = std::move(data);
    }

    std::vector<Read> reads() const {
        std::lock_guard lock(mutex_);
        return reads_;
    }
    bool disposed() const {
        std::lock_guard lock(mutex_);
        return disposed_;
    }
    // The ranges announced through prefetch, in order.
    std::vector<Read> prefetches() const {
        std::lock_guard lock(mutex_);
        return prefetches_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    QByteArray data_;
    const qint64 length_;
    std::vector<Read> reads_;
    std::vector<Read> prefetches_;
    std::function<bool(qint64)> holds_;
    std::function<bool(qint64)> fails_;
    std::exception_ptr failure_;
    bool released_ = false;
    int held_ = 0;
    bool disposed_ = false;
};

// Polls condition until it holds or the time is up.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Bytes that differ at every offset a test is likely to compare.
inline QByteArray patternBytes(qint64 size, quint32 seed = 1) {
    QByteArray bytes(size, Qt::Uninitialized);
    char* out = bytes.data();
    quint32 state = seed * 2654435761u + 1;
    for (qint64 i = 0; i < size; ++i) {
        state = state * 1664525u + 1013904223u;
        out[i] = char(state >> 24);
    }
    return bytes;
}

} // namespace qb::test
