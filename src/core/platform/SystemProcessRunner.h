#pragma once

#include "core/platform/IProcessRunner.h"

#include <memory>

namespace qb {

// Runs programs with an argument list, started by posix_spawn. Each child starts its own
// session (setsid), so a time-out or a cancellation can kill the child together with
// everything it started by signalling the process group. Both output streams are read
// from the start, so a chatty program never stalls on a full pipe. Stateless: one
// instance serves any number of concurrent runs.
class SystemProcessRunner : public IProcessRunner {
public:
    ProcessResult run(const ProcessRequest& request, const CancellationToken& token) override;
    int runStreaming(const ProcessRequest& request, const std::function<void(const QString&)>& onLine,
                     const CancellationToken& token) override;
    void start(const ProcessRequest& request) override;
    void startWithShell(const QString& path) override;

    // The runner the services fall back to when none is given.
    static std::shared_ptr<IProcessRunner> orDefault(std::shared_ptr<IProcessRunner> runner);
};

} // namespace qb
