/*
 * Passes each call on to the one LanService that it creates and owns.
 */
#include "app/services/SystemLanService.h"

#include "network/lan/LanService.h"

namespace qb {

SystemLanService::SystemLanService(const LanServiceOptions& options)
    : service_(std::make_unique<LanService>(options)) {}

// The owner may already have called dispose(), so the service can receive it a second time here.
SystemLanService::~SystemLanService() {
    dispose();
}

bool SystemLanService::startIfPaired(const CancellationToken& token) {
    service_->startIfPaired(token);
    // Any state other than Off counts as started.
    return service_->status().state != LanServiceState::Off;
}

QList<LanPeerInfo> SystemLanService::peers() const {
    return service_->peers();
}

void SystemLanService::rememberPasswords(const QMap<QString, std::optional<QString>>& changes,
                                         const CancellationToken& token) {
    service_->rememberPasswords(changes, token);
}

void SystemLanService::dispose() {
    service_->dispose();
}

} // namespace qb
