#pragma once

#include "app/services/ILanService.h"

#include <memory>

namespace qb {

class LanService;
struct LanServiceOptions;

// The windows' view of the process's LAN service: pairing, serving settings and files to
// paired computers. Every call blocks; the windows make them on worker threads.
class SystemLanService final : public ILanService {
public:
    explicit SystemLanService(const LanServiceOptions& options);
    ~SystemLanService() override;

    bool startIfPaired(const CancellationToken& token) override;
    QList<LanPeerInfo> peers() const override;
    void rememberPasswords(const QMap<QString, std::optional<QString>>& changes,
                           const CancellationToken& token) override;
    void dispose() override;

    LanService& service() const { return *service_; }

private:
    std::unique_ptr<LanService> service_;
};

} // namespace qb
