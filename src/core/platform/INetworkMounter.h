#pragma once

#include "core/CancellationToken.h"

#include <QString>

namespace qb {

// Mounts a remembered network share from its URL; true once the volume is mounted.
class INetworkMounter {
public:
    virtual ~INetworkMounter() = default;
    virtual bool mount(const QString& url, const CancellationToken& token) = 0;
};

} // namespace qb
