#pragma once

#include "support/PeerProcesses.h"

#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>
#include <string>

namespace qb::test::lan {

// One "lan_test_node service" in a network namespace, with a HOME and TMPDIR of its own,
// and the lines it printed, read in order.
class ServiceNodeProcess {
public:
    ServiceNodeProcess() = default;
    ServiceNodeProcess(const ServiceNodeProcess&) = delete;
    ServiceNodeProcess& operator=(const ServiceNodeProcess&) = delete;
    ~ServiceNodeProcess() { kill(); }

    // folder/home and folder/tmp are made and given to the node.
    void start(const QString& node, const QString& space, const QString& folder, const QStringList& extra = {}) {
        QDir().mkpath(folder + QStringLiteral("/home"));
        QDir().mkpath(folder + QStringLiteral("/tmp"));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), folder + QStringLiteral("/home"));
        environment.insert(QStringLiteral("TMPDIR"), folder + QStringLiteral("/tmp"));
        process_.setProcessEnvironment(environment);
        peer::confine(process_);
        process_.start(QStringLiteral("ip"),
                       QStringList{QStringLiteral("netns"), QStringLiteral("exec"), space, node,
                                   QStringLiteral("service"), folder} +
                           extra);
        process_.waitForStarted(10000);
    }

    qint64 pid() const { return process_.processId(); }

    void send(const QString& command) {
        process_.write((command + u'\n').toUtf8());
        process_.waitForBytesWritten(5000);
    }

    // The next line that starts with prefix (the lines before it are dropped); none when
    // the node ended or timeoutMs passed.
    std::optional<QString> waitFor(const QString& prefix, int timeoutMs = 30000) {
        return waitForAny({prefix}, timeoutMs);
    }

    std::optional<QString> waitForAny(const QStringList& prefixes, int timeoutMs = 30000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            while (process_.canReadLine()) {
                const QString line = QString::fromUtf8(process_.readLine()).trimmed();
                seen_.append(line);
                for (const QString& prefix : prefixes) {
                    if (line.startsWith(prefix))
                        return line;
                }
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            if (left.count() <= 0 || process_.state() == QProcess::NotRunning)
                return std::nullopt;
            process_.waitForReadyRead(int(std::min<qint64>(left.count(), 500)));
        }
    }

    // Sends a command and returns its last line: the status for the commands that end
    // with it, "NAME done" for those that list, else one that starts with the command's
    // name; or its "error" or "fail" line. Empty when none came in time.
    std::string ask(const QString& command, int timeoutMs = 60000) {
        const QString name = command.section(u' ', 0, 0);
        static const QStringList withStatus{QStringLiteral("start"), QStringLiteral("retry"),
                                            QStringLiteral("removeall"), QStringLiteral("share"),
                                            QStringLiteral("serving"), QStringLiteral("remove")};
        static const QStringList withList{QStringLiteral("log"), QStringLiteral("peers"), QStringLiteral("roots"),
                                          QStringLiteral("ls")};
        const QString end = withStatus.contains(name) ? QStringLiteral("status ")
                            : withList.contains(name) ? name + QStringLiteral(" done")
                                                      : name + u' ';
        send(command);
        return waitForAny({end, QStringLiteral("error ") + name + u' ', QStringLiteral("fail ") + name + u' '},
                          timeoutMs)
            .value_or(QString())
            .toStdString();
    }

    // Every line read so far.
    const QStringList& seen() const { return seen_; }
    // The lines read so far that start with prefix, without it.
    QStringList seenWith(const QString& prefix) const {
        QStringList found;
        for (const QString& line : seen_) {
            if (line.startsWith(prefix))
                found.append(line.mid(prefix.size()));
        }
        return found;
    }

    // Ends the node by closing its input, as a user would quit; false when it did not
    // say "stopped" and end within timeoutMs.
    bool stop(int timeoutMs = 15000) {
        if (process_.state() == QProcess::NotRunning)
            return false;
        process_.closeWriteChannel();
        const bool said = waitFor(QStringLiteral("stopped"), timeoutMs).has_value();
        return process_.waitForFinished(timeoutMs) && said;
    }

    void kill() {
        if (process_.state() != QProcess::NotRunning)
            peer::stopConfined(process_, 2000);
    }

    QProcess& process() { return process_; }

private:
    QProcess process_;
    QStringList seen_;
};

} // namespace qb::test::lan
