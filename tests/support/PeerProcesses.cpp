#include "support/PeerProcesses.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>

#include <arpa/inet.h>
#include <atomic>
#include <ctime>
#include <random>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qb::test::peer {

// Ports come from below the kernel's ephemeral range (32768 and up): a port the kernel
// handed out for bind(0) is handed out again to the next connect() or bind(0) of any
// parallel test, which could take it between this check and the server's own bind.
// Random picks below that range meet only other tests' picks, and rarely.
int freePort() {
    static std::atomic<unsigned> sequence{0};
    std::minstd_rand random(unsigned(::getpid()) * 7919u + unsigned(::time(nullptr)) +
                            sequence.fetch_add(1) * 104729u);
    std::uniform_int_distribution<int> pick(20000, 32000);
    for (int attempt = 0; attempt < 500; ++attempt) {
        const int port = pick(random);
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(quint16(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
        if (bound && !accepting(port))
            return port;
    }
    return 0;
}

bool accepting(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(quint16(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

bool run(const QString& program, const QStringList& arguments, QString* error, const QByteArray& input) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!input.isEmpty()) {
        process.write(input);
        process.closeWriteChannel();
    }
    // Generous: a peer that packs or hashes tens of megabytes takes minutes on a loaded
    // two-core machine; the wait ends as soon as it does.
    if (!process.waitForFinished(300000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        if (error)
            *error = program + QStringLiteral(" failed: ") + QString::fromLocal8Bit(process.readAll());
        return false;
    }
    return true;
}

bool writeFile(const QString& path, const QByteArray& content) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

int killChildrenOf(qint64 parentPid) {
    const QString parent = QString::number(parentPid);
    int killed = 0;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString& entry : entries) {
        bool numeric = false;
        const int pid = entry.toInt(&numeric);
        if (!numeric)
            continue;
        // Field 4 of /proc/<pid>/stat is the parent; the name in field 2 may hold spaces.
        const QByteArray stat = readFile(QStringLiteral("/proc/%1/stat").arg(pid));
        const qsizetype close = stat.lastIndexOf(')');
        if (close < 0)
            continue;
        const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
        if (fields.size() > 1 && QString::fromLatin1(fields[1]) == parent) {
            ::kill(pid, SIGKILL);
            ++killed;
        }
    }
    return killed;
}

namespace {

const char* const tagVariable = "QB_PEER_TAG";
const char* const tagProperty = "qbPeerTag";

// Processes whose environment holds name=value, this process left out.
QList<pid_t> processesWithEnvironment(const QByteArray& entry) {
    QList<pid_t> found;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString& name : entries) {
        bool numeric = false;
        const pid_t pid = name.toInt(&numeric);
        if (!numeric || pid == ::getpid())
            continue;
        const QByteArray environment = readFile(QStringLiteral("/proc/%1/environ").arg(pid));
        for (const QByteArray& variable : environment.split('\0')) {
            if (variable == entry) {
                found.append(pid);
                break;
            }
        }
    }
    return found;
}

} // namespace

void confine(QProcess& process, int deathSignal) {
    if (::gettid() != ::getpid()) {
        std::fprintf(stderr, "peer::confine: start test servers on the main thread: the parent-death "
                             "signal would end them together with this worker thread\n");
        std::abort();
    }
    static std::atomic<int> counter{0};
    const QByteArray tag = QByteArray::number(qint64(::getpid())) + '-' + QByteArray::number(++counter);
    QProcessEnvironment environment = process.processEnvironment();
    if (environment.isEmpty())
        environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(tagVariable), QString::fromLatin1(tag));
    process.setProcessEnvironment(environment);
    process.setProperty(tagProperty, tag);
    const pid_t parent = ::getpid();
    // Runs in the child between fork and exec: only async-signal-safe calls.
    process.setChildProcessModifier([parent, deathSignal] {
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, deathSignal);
        // The parent may have died before the signal was armed.
        if (::getppid() != parent)
            ::_exit(127);
    });
}

void stopConfined(QProcess& process, int graceMs) {
    const qint64 pid = process.processId();
    if (pid > 0 && process.state() != QProcess::NotRunning) {
        // The leader by its own pid too, should it not lead a group (never confined).
        ::kill(-pid_t(pid), SIGTERM);
        ::kill(pid_t(pid), SIGTERM);
        if (!process.waitForFinished(graceMs)) {
            ::kill(-pid_t(pid), SIGKILL);
            ::kill(pid_t(pid), SIGKILL);
            process.waitForFinished(graceMs);
        }
        // Members of the group that outlived its leader.
        ::kill(-pid_t(pid), SIGKILL);
    }
    const QByteArray tag = process.property(tagProperty).toByteArray();
    if (tag.isEmpty())
        return;
    const QByteArray entry = QByteArray(tagVariable) + '=' + tag;
    // A process in the middle of an exec shows no environment for a moment: only two
    // empty scans in a row mean that nothing of the tag is left.
    int emptyScans = 0;
    for (int round = 0; round < 50 && emptyScans < 2; ++round) {
        const QList<pid_t> left = processesWithEnvironment(entry);
        emptyScans = left.isEmpty() ? emptyScans + 1 : 0;
        for (const pid_t other : left)
            ::kill(other, SIGKILL);
        QThread::msleep(20);
    }
}

} // namespace qb::test::peer
