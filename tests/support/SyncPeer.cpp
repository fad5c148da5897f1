/*
 * Looks up python3, runs the peer script with the given arguments and blocks until its output, its
 * error text and the verdict on its exit are in the result.
 */
#include "support/SyncPeer.h"

#include <QProcess>
#include <QStandardPaths>

namespace qb::test {

SyncPeerResult runSyncPeer(const QStringList& arguments) {
    SyncPeerResult result;
    const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    if (python.isEmpty()) {
        result.error = QStringLiteral("python3 is missing");
        return result;
    }
    QProcess process;
    process.start(python, QStringList{QStringLiteral(QB_SYNC_PEER_SCRIPT)} + arguments);
    // Two minutes at most; the second wait reaps the killed process, and ok keeps its false
    // default.
    if (!process.waitForFinished(120000)) {
        process.kill();
        process.waitForFinished();
        result.error = QStringLiteral("the script did not finish");
        return result;
    }
    result.output = process.readAllStandardOutput();
    result.error = QString::fromUtf8(process.readAllStandardError());
    result.ok = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    return result;
}

} // namespace qb::test
