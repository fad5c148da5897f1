#pragma once

#include "core/Exception.h"
#include "core/scheduling/ITimeProvider.h"
#include "core/scheduling/SystemTimeProvider.h"

#include <QString>

#include <functional>
#include <mutex>
#include <type_traits>
#include <unordered_map>
#include <vector>

namespace qb {

// Allows each key at most once per interval, counted from the key's last allowed use,
// in a table of at most maxKeys keys. A new key that meets a full table first prunes
// the keys at least one interval old; when none is, it is refused, so a flood of
// distinct senders costs bounded memory and the limiter fails closed. Thread-safe;
// measures time only on the provider's monotonic clock. Hash and Equal decide which keys
// are the same (case-insensitive texts: CaseInsensitiveKeyHash and ...Equal).
template <class Key, class Hash = std::hash<Key>, class Equal = std::equal_to<Key>> class IntervalLimiter {
public:
    // A null time provider means the system clock. interval and maxKeys must be
    // positive ("interval", "maxKeys").
    IntervalLimiter(TimeSpan interval, ITimeProvider* time, int maxKeys, Hash hash = Hash(),
                    Equal equal = Equal())
        : time_(time ? time : &SystemTimeProvider::instance()), interval_(interval), maxKeys_(maxKeys),
          table_(16, std::move(hash), std::move(equal)) {
        if (interval <= TimeSpan::zero())
            throw ArgumentOutOfRangeException(QStringLiteral("interval"), QString::number(interval.count()),
                                              QStringLiteral("Odstęp musi być dodatni."));
        if (maxKeys <= 0)
            throw ArgumentOutOfRangeException(QStringLiteral("maxKeys"), QString::number(maxKeys),
                                              QStringLiteral("Liczba kluczy musi być dodatnia."));
    }

    bool tryTake(const Key& key) {
        if constexpr (std::is_same_v<Key, QString>) {
            if (key.isNull())
                throw ArgumentNullException(QStringLiteral("key"));
        }
        std::lock_guard lock(mutex_);
        const TimeSpan now = time_->monotonicNow();
        auto found = table_.find(key);
        bool allowed = false;
        if (found != table_.end()) {
            allowed = now - found->second >= interval_;
        } else {
            if (qsizetype(table_.size()) >= maxKeys_)
                pruneLocked(now);
            allowed = qsizetype(table_.size()) < maxKeys_;
        }
        if (!allowed)
            return false;
        if (found != table_.end())
            found->second = now;
        else
            table_.emplace(key, now);
        return true;
    }

    // Forgets the keys whose last allowed use is at least one interval before now.
    void prune(TimeSpan now) {
        std::lock_guard lock(mutex_);
        pruneLocked(now);
    }

    qsizetype size() const {
        std::lock_guard lock(mutex_);
        return qsizetype(table_.size());
    }

private:
    void pruneLocked(TimeSpan now) {
        std::vector<Key> old;
        for (const auto& [key, stamp] : table_) {
            if (now - stamp >= interval_)
                old.push_back(key);
        }
        for (const Key& key : old)
            table_.erase(key);
    }

    mutable std::mutex mutex_;
    ITimeProvider* time_;
    TimeSpan interval_;
    int maxKeys_;
    std::unordered_map<Key, TimeSpan, Hash, Equal> table_;
};

// Texts as keys that differ only in letter case are one key (paired computers' keys).
struct CaseInsensitiveKeyHash {
    std::size_t operator()(const QString& key) const { return qHash(key.toLower()); }
};
struct CaseInsensitiveKeyEqual {
    bool operator()(const QString& a, const QString& b) const {
        return a.compare(b, Qt::CaseInsensitive) == 0;
    }
};

} // namespace qb
