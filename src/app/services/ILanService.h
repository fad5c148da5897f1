#pragma once

#include "core/CancellationToken.h"
#include "network/lan/LanPeerInfo.h"

#include <QList>
#include <QMap>
#include <QString>

#include <optional>

namespace qb {

// What windows use of the service that shares files with the user's paired computers.
// One per process, owned by the application; disposal may come from any thread and
// more than once.
class ILanService {
public:
    virtual ~ILanService() = default;
    // Starts serving only when computers are paired; false when it did not start.
    virtual bool startIfPaired(const CancellationToken& token) = 0;
    // The paired computers; empty while the service does not run.
    virtual QList<LanPeerInfo> peers() const = 0;
    // Brings the sealed cache of server passwords that paired computers may receive up
    // to date: name -> the password now stored, or nothing when it was removed. Blocking.
    virtual void rememberPasswords(const QMap<QString, std::optional<QString>>& changes,
                                   const CancellationToken& token) = 0;
    virtual void dispose() = 0;
};

} // namespace qb
