#include "core/platform/SystemProcessRunner.h"

#include "core/filesystems/LocalPath.h"

#include <QStringDecoder>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

extern char** environ;

namespace qb {

namespace {

using Clock = std::chrono::steady_clock;
// How often a blocking wait looks at the cancellation token.
constexpr int kPollMs = 20;

// The system's own words for an error number.
QString describe(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// Closes a descriptor once, whatever path leaves the scope.
class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Descriptor& operator=(Descriptor&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    ~Descriptor() { reset(); }
    int get() const { return fd_; }
    bool isOpen() const { return fd_ >= 0; }
    void reset() {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

// The strings behind an argv or envp array, kept alive as long as the array.
class CStrings {
public:
    void add(QByteArray text) { texts_.push_back(std::move(text)); }
    char* const* pointers() {
        pointers_.clear();
        for (auto& text : texts_)
            pointers_.push_back(text.data());
        pointers_.push_back(nullptr);
        return pointers_.data();
    }

private:
    std::vector<QByteArray> texts_;
    std::vector<char*> pointers_;
};

// A started child. The program is started with posix_spawn, which on Linux shares the
// parent's memory until the exec instead of copying its page tables: a fork of this
// large, many-threaded process holds the memory map locked long enough for the UI
// thread to miss frames. Each child leads a session of its own, so a time-out or a
// cancellation can kill it together with everything it started.
class Child {
public:
    // With merged, standard output and error share one pipe, so that their lines are
    // read in the order the child wrote them.
    Child(const ProcessRequest& request, bool capture, bool merged = false) {
        // Names read from the disk that are not valid UTF-8 hold their bytes escaped;
        // they reach the program as those bytes, so a path names the same file there.
        CStrings argv;
        argv.add(LocalPath::encode(request.fileName));
        for (const QString& argument : request.arguments)
            argv.add(LocalPath::encode(argument));
        CStrings envp;
        if (request.environment) {
            for (auto it = request.environment->cbegin(); it != request.environment->cend(); ++it)
                envp.add((it.key() + QLatin1Char('=') + it.value()).toLocal8Bit());
        }

        int outPipe[2] = {-1, -1};
        int errPipe[2] = {-1, -1};
        if (capture && merged) {
            if (::pipe2(outPipe, O_CLOEXEC) != 0)
                throw ProcessStartException(describe(errno));
            out_ = Descriptor(outPipe[0]);
            Descriptor outWrite(outPipe[1]);
            spawn(argv, envp, request, outWrite.get(), outWrite.get());
        } else if (capture) {
            if (::pipe2(outPipe, O_CLOEXEC) != 0)
                throw ProcessStartException(describe(errno));
            out_ = Descriptor(outPipe[0]);
            Descriptor outWrite(outPipe[1]);
            if (::pipe2(errPipe, O_CLOEXEC) != 0)
                throw ProcessStartException(describe(errno));
            err_ = Descriptor(errPipe[0]);
            Descriptor errWrite(errPipe[1]);
            spawn(argv, envp, request, outWrite.get(), errWrite.get());
        } else {
            spawn(argv, envp, request, -1, -1);
        }
        if (capture) {
            ::fcntl(out_.get(), F_SETFL, O_NONBLOCK);
            if (err_.isOpen())
                ::fcntl(err_.get(), F_SETFL, O_NONBLOCK);
        }
        // Readable once the child has ended; without it (old kernels) the waits poll.
        exited_ = Descriptor(static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0)));
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // Whatever path leaves a run early, the tree does not outlive it.
    ~Child() {
        if (!reaped_)
            kill();
    }

    pid_t pid() const { return pid_; }

    // Kills the child's process group (and the child itself, should setsid have failed)
    // and waits for the child; an already finished child or a refusal is ignored.
    void kill() {
        if (reaped_)
            return;
        ::kill(-pid_, SIGKILL);
        ::kill(pid_, SIGKILL);
        waitBlocking();
    }

    // True once the child has ended (and is reaped); never blocks.
    bool poll() {
        if (reaped_)
            return true;
        int status = 0;
        pid_t done;
        do {
            done = ::waitpid(pid_, &status, WNOHANG);
        } while (done < 0 && errno == EINTR);
        if (done == pid_ || (done < 0 && errno == ECHILD))
            finish(status, done == pid_);
        return reaped_;
    }

    // Waits up to sliceMs for output or the end of the child, reading what came into
    // the given buffers. Answers whether the child has ended.
    bool pump(int sliceMs, QByteArray* out, QByteArray* err) {
        pollfd fds[3];
        int count = 0;
        if (out_.isOpen())
            fds[count++] = pollfd{out_.get(), POLLIN, 0};
        if (err_.isOpen())
            fds[count++] = pollfd{err_.get(), POLLIN, 0};
        if (exited_.isOpen())
            fds[count++] = pollfd{exited_.get(), POLLIN, 0};
        // Without a pidfd a child whose streams are closed is looked at every few ms.
        const int wait = exited_.isOpen() || out_.isOpen() || err_.isOpen() ? sliceMs : std::min(sliceMs, 5);
        if (::poll(fds, static_cast<nfds_t>(count), wait) < 0 && errno != EINTR)
            throw InvalidOperationException(describe(errno));
        drain(out_, out);
        drain(err_, err);
        if (!poll())
            return false;
        // The child is gone; what it wrote before it went is still in the pipes. A
        // grandchild that keeps them open does not hold the run.
        drain(out_, out);
        drain(err_, err);
        return true;
    }

    int exitCode() const { return exitCode_; }

private:
    void spawn(CStrings& argv, CStrings& envp, const ProcessRequest& request, int outWrite, int errWrite) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        if (outWrite >= 0) {
            posix_spawn_file_actions_adddup2(&actions, outWrite, STDOUT_FILENO);
            posix_spawn_file_actions_adddup2(&actions, errWrite, STDERR_FILENO);
        }
        // The child starts with no signal blocked or ignored, whatever this process set
        // up for its own threads (an ignored SIGPIPE would change how tools end).
        sigset_t none;
        sigemptyset(&none);
        sigset_t all;
        sigfillset(&all);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setsigdefault(&attributes, &all);
        posix_spawnattr_setflags(&attributes,
                                 POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        const int error = ::posix_spawnp(&pid_, argv.pointers()[0], &actions, &attributes, argv.pointers(),
                                         request.environment ? envp.pointers() : environ);
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
        if (error != 0) {
            reaped_ = true;
            throw ProcessStartException(describe(error) + QStringLiteral(": ") + request.fileName);
        }
    }

    // Reads what a non-blocking pipe holds now; closes it at its end.
    static void drain(Descriptor& fd, QByteArray* into) {
        if (!fd.isOpen())
            return;
        char buffer[65536];
        for (;;) {
            const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
            if (got > 0) {
                into->append(buffer, got);
                continue;
            }
            if (got < 0 && errno == EINTR)
                continue;
            if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
                fd.reset();
            return;
        }
    }

    void waitBlocking() {
        int status = 0;
        pid_t done;
        do {
            done = ::waitpid(pid_, &status, 0);
        } while (done < 0 && errno == EINTR);
        finish(status, done == pid_);
    }

    void finish(int status, bool known) {
        reaped_ = true;
        exited_.reset();
        if (!known)
            exitCode_ = -1;
        else if (WIFEXITED(status))
            exitCode_ = WEXITSTATUS(status);
        else if (WIFSIGNALED(status))
            // Like a shell, a death by signal reads as 128 + the signal number.
            exitCode_ = 128 + WTERMSIG(status);
    }

    pid_t pid_ = -1;
    Descriptor out_;
    Descriptor err_;
    Descriptor exited_;
    bool reaped_ = false;
    int exitCode_ = -1;
};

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
    Child child(request, true);

    const auto deadline = request.timeout ? std::optional(Clock::now() + *request.timeout) : std::nullopt;
    QByteArray out;
    QByteArray err;
    for (;;) {
        if (token.isCancellationRequested()) {
            child.kill();
            throw OperationCanceled();
        }
        int slice = kPollMs;
        if (deadline) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now());
            if (left.count() <= 0) {
                child.kill();
                return ProcessResult{-1, QString(), QString(), true};
            }
            slice = static_cast<int>(std::min<long long>(slice, left.count()));
        }
        if (child.pump(slice, &out, &err))
            break;
    }
    return ProcessResult{child.exitCode(), QString::fromUtf8(out), QString::fromUtf8(err), false};
}

int SystemProcessRunner::runStreaming(const ProcessRequest& request,
                                      const std::function<void(const QString&)>& onLine,
                                      const CancellationToken& token) {
    if (!onLine)
        throw ArgumentNullException(QStringLiteral("onLine"));
    token.throwIfCancelled();
    // One pipe for both streams: a tool's progress on one and its messages on the other
    // would otherwise be read out of order whenever both have lines waiting (a burn's
    // "writing completed" after its check had begun).
    Child child(request, true, true);

    LinePump outPump;
    LinePump errPump;
    for (;;) {
        if (token.isCancellationRequested()) {
            child.kill();
            throw OperationCanceled();
        }
        QByteArray out;
        QByteArray err;
        const bool ended = child.pump(kPollMs, &out, &err);
        outPump.feed(out, onLine);
        errPump.feed(err, onLine);
        if (ended)
            break;
    }
    outPump.flush(onLine);
    errPump.flush(onLine);
    return child.exitCode();
}

void SystemProcessRunner::start(const ProcessRequest& request) {
    auto child = std::make_shared<Child>(request, false);
    // Nothing waits for a started program, but its end must still be collected, or it
    // would stay a zombie for as long as this program runs. Its session of its own
    // keeps it alive when this program ends first.
    std::thread([child] {
        while (!child->pump(60'000, nullptr, nullptr)) {
        }
    }).detach();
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
