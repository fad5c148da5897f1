#pragma once

#include "core/platform/IProcessRunner.h"

#include <QList>
#include <functional>
#include <mutex>

namespace qb::test {

// Stands in for the system: records every request and answers run() through a
// handler the test sets (by default: exit code 0, no output).
class RecordingProcessRunner : public IProcessRunner {
public:
    std::function<ProcessResult(const ProcessRequest&, const CancellationToken&)> onRun;
    // When set, start() throws this start error instead of recording.
    bool failStart = false;

    ProcessResult run(const ProcessRequest& request, const CancellationToken& token) override {
        record(request);
        return onRun ? onRun(request, token) : ProcessResult{};
    }
    int runStreaming(const ProcessRequest& request, const std::function<void(const QString&)>&,
                     const CancellationToken& token) override {
        record(request);
        return onRun ? onRun(request, token).exitCode : 0;
    }
    void start(const ProcessRequest& request) override {
        if (failStart)
            throw ProcessStartException(QStringLiteral("No such file or directory"));
        record(request);
    }
    void startWithShell(const QString& path) override {
        record(ProcessRequest{QStringLiteral("<shell>"), {path}, std::nullopt, std::nullopt});
    }

    QList<ProcessRequest> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    void record(const ProcessRequest& request) {
        std::lock_guard lock(mutex_);
        requests_ << request;
    }

    mutable std::mutex mutex_;
    QList<ProcessRequest> requests_;
};

} // namespace qb::test
