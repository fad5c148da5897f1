#pragma once

#include "core/CancellationToken.h"

#include <QHash>
#include <QString>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace qb {

// The client side's places per paired computer: the other side's server admits two
// connections per address and closes a third without a word, so a third call made at
// the same time waits here for a place instead of failing against a healthy computer.
class LanPeerSlots : public std::enable_shared_from_this<LanPeerSlots> {
public:
    class Lease {
    public:
        ~Lease();
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;

    private:
        friend class LanPeerSlots;
        Lease(std::shared_ptr<LanPeerSlots> owner, QString key);
        std::shared_ptr<LanPeerSlots> owner_;
        QString key_;
    };

    static std::shared_ptr<LanPeerSlots> create(int perPeer = 2);

    // Waits for a place for key (compared in lower case); cancellation is OperationCanceled.
    std::unique_ptr<Lease> enter(const QString& key, const CancellationToken& token);
    int inUse(const QString& key) const;

private:
    explicit LanPeerSlots(int perPeer) : perPeer_(perPeer) {}
    void leave(const QString& key);

    const int perPeer_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    QHash<QString, int> used_;
};

} // namespace qb
