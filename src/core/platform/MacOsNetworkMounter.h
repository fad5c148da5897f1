#pragma once

#include "core/platform/INetworkMounter.h"
#include "core/platform/IProcessRunner.h"

#include <chrono>
#include <functional>
#include <memory>

namespace qb {

// Mounts through AppleScript's "mount volume". The URL sits inside an AppleScript
// string, so one holding a double quote or a backslash is refused outright. The time-out
// is asked for at every mount, so a changed setting applies to the next one.
class MacOsNetworkMounter : public INetworkMounter {
public:
    using TimeoutFunction = std::function<std::chrono::milliseconds()>;

    explicit MacOsNetworkMounter(std::shared_ptr<IProcessRunner> runner = {}, TimeoutFunction timeout = {});
    bool mount(const QString& url, const CancellationToken& token) override;

    static std::chrono::milliseconds defaultTimeout();

private:
    std::shared_ptr<IProcessRunner> runner_;
    TimeoutFunction timeout_;
};

} // namespace qb
