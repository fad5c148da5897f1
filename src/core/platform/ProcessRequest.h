#pragma once

#include <QMap>
#include <QString>
#include <QStringList>
#include <chrono>
#include <optional>

namespace qb {

// One run of an external program. The arguments are handed over one by one and never
// joined into a command line, so no shell ever reads them.
struct ProcessRequest {
    QString fileName;
    QStringList arguments;
    // When present, the child's complete environment; when absent it inherits ours.
    std::optional<QMap<QString, QString>> environment;
    // Honoured only by IProcessRunner::run.
    std::optional<std::chrono::milliseconds> timeout;

    bool operator==(const ProcessRequest&) const = default;
    QString toString() const;
};

struct ProcessResult {
    int exitCode = 0;
    QString standardOutput;
    QString standardError;
    bool timedOut = false;

    bool operator==(const ProcessResult&) const = default;
    QString toString() const;
};

} // namespace qb
