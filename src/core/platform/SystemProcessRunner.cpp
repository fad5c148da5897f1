#include "core/platform/SystemProcessRunner.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QStringDecoder>

#include <chrono>
#include <csignal>
#include <sys/types.h>
#include <unistd.h>

namespace qb {

namespace {

using Clock = std::chrono::steady_clock;
// How often a blocking wait looks at the cancellation token.
constexpr int kPollMs = 20;

// Program, arguments and, when the request gives one, the complete environment.
void setCommand(QProcess& process, const ProcessRequest& request) {
    process.setProgram(request.fileName);
    process.setArguments(request.arguments);
    if (request.environment) {
        QProcessEnvironment environment;
        for (auto it = request.environment->cbegin(); it != request.environment->cend(); ++it)
            environment.insert(it.key(), it.value());
        process.setProcessEnvironment(environment);
    }
}

void configure(QProcess& process, const ProcessRequest& request) {
    setCommand(process, request);
    process.setInputChannelMode(QProcess::ForwardedInputChannel);
    // A session of its own makes the child the leader of a new process group, which is
    // how a time-out finds and kills the whole tree.
    process.setChildProcessModifier([] { ::setsid(); });
}

void startOrThrow(QProcess& process, const ProcessRequest& request) {
    process.start();
    if (!process.waitForStarted(-1)) {
        if (process.error() == QProcess::FailedToStart)
            throw ProcessStartException(process.errorString());
        throw InvalidOperationException(QStringLiteral("Nie udało się uruchomić: ") + request.fileName);
    }
}

// Kills the child's process group (and the child itself, should setsid have failed);
// an already finished process or a refusal is ignored.
void tryKill(QProcess& process) {
    const qint64 pid = process.processId();
    if (pid > 0) {
        ::kill(-static_cast<pid_t>(pid), SIGKILL);
        ::kill(static_cast<pid_t>(pid), SIGKILL);
    }
    process.waitForFinished(-1);
}

// Whatever path leaves a run early, the tree does not outlive it.
class KillGuard {
public:
    explicit KillGuard(QProcess& process) : process_(process) {}
    ~KillGuard() {
        if (process_.state() != QProcess::NotRunning)
            tryKill(process_);
    }

private:
    QProcess& process_;
};

int exitCodeOf(const QProcess& process) {
    // Like a shell, a death by signal reads as 128 + the signal number.
    return process.exitStatus() == QProcess::CrashExit ? 128 + process.exitCode() : process.exitCode();
}

// Splits one stream into lines: CR and LF both end a line, empty lines are dropped.
class LinePump {
public:
    void feed(const QByteArray& bytes, const std::function<void(const QString&)>& onLine) {
        if (bytes.isEmpty())
            return;
        const QString text = decoder_(bytes);
        for (QChar c : text) {
            if (c == QLatin1Char('\n') || c == QLatin1Char('\r')) {
                flush(onLine);
            } else {
                line_.append(c);
            }
        }
    }
    void flush(const std::function<void(const QString&)>& onLine) {
        if (line_.isEmpty())
            return;
        const QString line = std::move(line_);
        line_.clear();
        onLine(line);
    }

private:
    QStringDecoder decoder_{QStringDecoder::Utf8};
    QString line_;
};

} // namespace

ProcessResult SystemProcessRunner::run(const ProcessRequest& request, const CancellationToken& token) {
    token.throwIfCancelled();
    QProcess process;
    configure(process, request);
    process.setProcessChannelMode(QProcess::SeparateChannels);
    KillGuard guard(process);
    startOrThrow(process, request);

    const auto deadline = request.timeout ? std::optional(Clock::now() + *request.timeout) : std::nullopt;
    QByteArray out;
    QByteArray err;
    for (;;) {
        if (token.isCancellationRequested()) {
            tryKill(process);
            throw OperationCanceled();
        }
        int slice = kPollMs;
        if (deadline) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now());
            if (left.count() <= 0) {
                tryKill(process);
                return ProcessResult{-1, QString(), QString(), true};
            }
            slice = static_cast<int>(std::min<long long>(slice, left.count()));
        }
        const bool finished = process.waitForFinished(slice) || process.state() == QProcess::NotRunning;
        out += process.readAllStandardOutput();
        err += process.readAllStandardError();
        if (finished)
            break;
    }
    out += process.readAllStandardOutput();
    err += process.readAllStandardError();
    return ProcessResult{exitCodeOf(process), QString::fromUtf8(out), QString::fromUtf8(err), false};
}

int SystemProcessRunner::runStreaming(const ProcessRequest& request,
                                      const std::function<void(const QString&)>& onLine,
                                      const CancellationToken& token) {
    if (!onLine)
        throw ArgumentNullException(QStringLiteral("onLine"));
    token.throwIfCancelled();
    QProcess process;
    configure(process, request);
    process.setProcessChannelMode(QProcess::SeparateChannels);
    KillGuard guard(process);
    startOrThrow(process, request);

    LinePump outPump;
    LinePump errPump;
    for (;;) {
        if (token.isCancellationRequested()) {
            tryKill(process);
            throw OperationCanceled();
        }
        const bool ready = process.waitForReadyRead(kPollMs);
        outPump.feed(process.readAllStandardOutput(), onLine);
        errPump.feed(process.readAllStandardError(), onLine);
        if (process.state() == QProcess::NotRunning)
            break;
        // A closed standard output makes waitForReadyRead answer at once; do not spin.
        if (!ready && process.waitForFinished(kPollMs))
            break;
    }
    outPump.feed(process.readAllStandardOutput(), onLine);
    errPump.feed(process.readAllStandardError(), onLine);
    outPump.flush(onLine);
    errPump.flush(onLine);
    return exitCodeOf(process);
}

void SystemProcessRunner::start(const ProcessRequest& request) {
    QProcess process;
    setCommand(process, request);
    if (!process.startDetached())
        throw ProcessStartException(process.errorString());
}

void SystemProcessRunner::startWithShell(const QString& path) {
    if (path.isNull())
        throw ArgumentNullException(QStringLiteral("path"));
    // A relative path that looks like an option must stay a path for the opener.
    const QString target = path.startsWith(QLatin1Char('-')) ? QStringLiteral("./") + path : path;
#ifdef Q_OS_MACOS
    start(ProcessRequest{QStringLiteral("/usr/bin/open"), {target}, std::nullopt, std::nullopt});
#else
    start(ProcessRequest{QStringLiteral("xdg-open"), {target}, std::nullopt, std::nullopt});
#endif
}

std::shared_ptr<IProcessRunner> SystemProcessRunner::orDefault(std::shared_ptr<IProcessRunner> runner) {
    return runner ? std::move(runner) : std::make_shared<SystemProcessRunner>();
}

} // namespace qb
