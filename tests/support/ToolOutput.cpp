/*
 * Finds command-line tools and runs them to completion, treating a failed start, a timeout, a
 * crash and a nonzero exit code alike.
 */
#include "support/ToolOutput.h"

#include "support/PeerProcesses.h"

#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

namespace qb::test {

std::optional<QByteArray> toolOutput(const QString& program, const QStringList& arguments, QString* error,
                                     int timeoutMs) {
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    // A tool that reads its input gets end of file at once instead of waiting.
    process.setStandardInputFile(QProcess::nullDevice());
    peer::confine(process);
    peer::ConfinedStop stop(process, 1000);
    process.start();
    if (!process.waitForStarted(10000) || !process.waitForFinished(timeoutMs) ||
        process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        // Standard output is cut to its last 2000 bytes, where the final messages stand.
        if (error)
            *error = program + QStringLiteral(": ") + QString::fromUtf8(process.readAllStandardError()) +
                     QString::fromUtf8(process.readAllStandardOutput().right(2000));
        return std::nullopt;
    }
    return process.readAllStandardOutput();
}

QString findTool(const QString& name, const QStringList& fallbacks) {
    // Fallbacks are tried first, in their order, so an executable one wins over PATH.
    for (const QString& path : fallbacks) {
        if (QFileInfo(path).isExecutable())
            return path;
    }
    return QStandardPaths::findExecutable(name);
}

} // namespace qb::test
