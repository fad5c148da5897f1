#pragma once

#include "app/services/ILanService.h"

#include <atomic>

namespace qb {

// A LAN service that never starts, lists nobody and has nothing to stop: what the windows
// get when the real service cannot be set up.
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
