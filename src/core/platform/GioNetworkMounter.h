#pragma once

#include "core/platform/INetworkMounter.h"
#include "core/platform/IProcessRunner.h"

#include <chrono>
#include <functional>
#include <memory>

namespace qb {

// Mounts through "gio mount" on freedesktop systems, with the URL as one argument; an
// URL that could pass for an option, or holds a control character, is refused. The
// time-out is asked for at every mount.
class GioNetworkMounter : public INetworkMounter {
public:
    using TimeoutFunction = std::function<std::chrono::milliseconds()>;

    explicit GioNetworkMounter(std::shared_ptr<IProcessRunner> runner = {}, TimeoutFunction timeout = {});
    bool mount(const QString& url, const CancellationToken& token) override;

private:
    std::shared_ptr<IProcessRunner> runner_;
    TimeoutFunction timeout_;
};

} // namespace qb
