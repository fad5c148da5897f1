#pragma once

#include "core/CancellationToken.h"
#include "core/Exception.h"
#include "core/platform/ProcessRequest.h"

#include <functional>

namespace qb {

// The program could not be executed at all (missing file, no permission); the message
// is the system's own description.
class ProcessStartException : public Exception {
public:
    using Exception::Exception;
    QString typeName() const override { return QStringLiteral("ProcessStartException"); }
};

// Every external program goes through this seam, so tests can stand in for the system.
class IProcessRunner {
public:
    virtual ~IProcessRunner() = default;

    // Runs to the end with both streams captured. A time-out kills the whole process
    // tree and answers exit code -1 with timedOut set; cancellation kills it too and
    // throws OperationCanceled.
    virtual ProcessResult run(const ProcessRequest& request, const CancellationToken& token) = 0;
    // Hands every non-empty output line (standard output and error alike, in the order
    // the child wrote them) to onLine as it arrives, on a worker thread; ignores the
    // request's time-out.
    virtual int runStreaming(const ProcessRequest& request, const std::function<void(const QString&)>& onLine,
                             const CancellationToken& token) = 0;
    // Starts the program and returns at once; nothing is captured or awaited.
    virtual void start(const ProcessRequest& request) = 0;
    // Hands a document, folder or address to the desktop's default handler.
    virtual void startWithShell(const QString& path) = 0;
};

} // namespace qb
