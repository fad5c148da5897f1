/*
 * Formats a process request and its result as text, with nothing quoted, shortened or masked, so
 * environment values and captured output appear in full.
 */
#include "core/platform/ProcessRequest.h"

namespace qb {

QString ProcessRequest::toString() const {
    QStringList env;
    if (environment) {
        for (auto it = environment->cbegin(); it != environment->cend(); ++it)
            env << it.key() + QLatin1Char('=') + it.value();
    }
    // The four values go into one arg() call, so a "%2" inside an argument stays literal. An unset
    // environment prints null, an empty one {}.
    return QStringLiteral(
               "ProcessRequest { FileName = %1, Arguments = [%2], Environment = %3, Timeout = %4 }")
        .arg(fileName, arguments.join(QStringLiteral(", ")),
             environment ? QStringLiteral("{%1}").arg(env.join(QStringLiteral(", ")))
                         : QStringLiteral("null"),
             timeout ? QStringLiteral("%1 ms").arg(timeout->count()) : QStringLiteral("null"));
}

QString ProcessResult::toString() const {
    return QStringLiteral(
               "ProcessResult { ExitCode = %1, StandardOutput = %2, StandardError = %3, TimedOut = %4 }")
        .arg(QString::number(exitCode), standardOutput, standardError,
             timedOut ? QStringLiteral("True") : QStringLiteral("False"));
}

} // namespace qb
