#pragma once

#include "app/services/ILanService.h"

#include <atomic>

namespace qb {

// The LAN service of a computer that has no paired computers: it never starts, lists
// nobody and has nothing to stop. Stands in until pairing exists.
class NoPairedComputersLanService final : public ILanService {
public:
    bool startIfPaired(const CancellationToken& token) override;
    QList<LanPeerInfo> peers() const override { return {}; }
    // Nobody to share passwords with: nothing to remember.
    void rememberPasswords(const QMap<QString, std::optional<QString>>&, const CancellationToken&) override {}
    void dispose() override { disposed_ = true; }
    bool isDisposed() const { return disposed_; }

private:
    std::atomic<bool> disposed_{false};
};

} // namespace qb
