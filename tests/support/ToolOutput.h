#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>

namespace qb::test {

// Runs a peer program (ffmpeg, ffprobe, convert, php) to its end in a process group of
// its own that dies with the test, and hands back what it wrote to standard output;
// none when it cannot start, fails or runs longer than timeoutMs. The failure's
// standard error goes to error when given.
std::optional<QByteArray> toolOutput(const QString& program, const QStringList& arguments,
                                     QString* error = nullptr, int timeoutMs = 120000);

// The path of a program on PATH, or the first of the fallbacks that exists; empty when
// none is there.
QString findTool(const QString& name, const QStringList& fallbacks = {});

} // namespace qb::test
