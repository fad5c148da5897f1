#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <csignal>

class QProcess;

namespace qb::test::peer {

// Small steps every test server fixture takes: a free loopback port, waiting for it
// to accept, running a setup program, whole-file reads and writes, and killing the
// per-connection children of a forking server.
int freePort();
bool accepting(int port);
// False with the program's merged output in error when it fails or runs over a minute.
bool run(const QString& program, const QStringList& arguments, QString* error, const QByteArray& input = {});
bool writeFile(const QString& path, const QByteArray& content);
QByteArray readFile(const QString& path);
// Sends SIGKILL to every process whose parent is parentPid; returns how many.
int killChildrenOf(qint64 parentPid);

// A process a test starts must not outlive the test process, however that ends (a
// failed assertion, an exception, a crash, SIGKILL). confine(), called before start()
// and after any setProcessEnvironment(), makes the child the leader of a process group
// of its own, gives it deathSignal when this process dies, and tags its environment so
// that descendants which leave the group (sshd sessions call setsid) are found too.
// The parent-death signal follows the thread that forks, so a confined process must
// be started on the main thread, which lives as long as the process; confine() aborts
// the test process when called on any other thread rather than let a server die with
// a worker thread.
void confine(QProcess& process, int deathSignal = SIGKILL);
// Ends a confined process: SIGTERM to its group, SIGKILL to the group after graceMs,
// then SIGKILL to every process that still carries its tag. Safe to call twice and on
// a process that never started or already ended.
void stopConfined(QProcess& process, int graceMs = 5000);

// Stops a confined process when the scope ends.
class ConfinedStop {
public:
    explicit ConfinedStop(QProcess& process, int graceMs = 5000) : process_(process), graceMs_(graceMs) {}
    ~ConfinedStop() { stopConfined(process_, graceMs_); }
    ConfinedStop(const ConfinedStop&) = delete;
    ConfinedStop& operator=(const ConfinedStop&) = delete;

private:
    QProcess& process_;
    int graceMs_;
};

} // namespace qb::test::peer
