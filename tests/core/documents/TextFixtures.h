#pragma once

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <optional>

namespace qb::test {

// Runs a peer program (iconv, python3, grep, wc) and returns its standard output, or
// none when it cannot start, fails or runs over the time limit.
inline std::optional<QByteArray> capture(const QString& program, const QStringList& arguments,
                                         const QByteArray& input = {}, int timeoutMs = 300000) {
    QProcess process;
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start(program, arguments);
    if (!process.waitForStarted(10000))
        return std::nullopt;
    if (!input.isEmpty())
        process.write(input);
    process.closeWriteChannel();
    QByteArray output;
    while (process.state() != QProcess::NotRunning) {
        if (!process.waitForReadyRead(timeoutMs) && process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
            return std::nullopt;
        }
        output += process.readAllStandardOutput();
    }
    output += process.readAllStandardOutput();
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return std::nullopt;
    return output;
}

inline bool writeFixture(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

inline QByteArray readFixture(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The Polish word list of the wpolish package.
inline QString polishWordList() {
    return QStringLiteral("/usr/share/dict/polish");
}

// Every step-th word of the Polish word list that Windows-1250 can hold, one a line,
// as UTF-8 (through iconv, which drops what the code page lacks and brings the rest
// back), or empty when the list or iconv is missing.
inline QByteArray polishSample(const QString& folder, int step) {
    QFile list(polishWordList());
    if (!list.open(QIODevice::ReadOnly))
        return {};
    QByteArray words;
    int line = 0;
    while (!list.atEnd()) {
        const QByteArray word = list.readLine();
        if (line++ % step == 0)
            words += word;
    }
    const QString utf8 = folder + QStringLiteral("/words.utf8");
    if (!writeFixture(utf8, words))
        return {};
    // iconv -c drops what the code page lacks and then exits with 1, so its status is not
    // judged here; the conversion back checks the result.
    QProcess process;
    process.start(QStringLiteral("iconv"),
                  {QStringLiteral("-c"), QStringLiteral("-f"), QStringLiteral("UTF-8"), QStringLiteral("-t"),
                   QStringLiteral("CP1250"), utf8});
    if (!process.waitForFinished(120000))
        return {};
    const QByteArray cp1250 = process.readAllStandardOutput();
    const auto back = capture(
        QStringLiteral("iconv"),
        {QStringLiteral("-f"), QStringLiteral("CP1250"), QStringLiteral("-t"), QStringLiteral("UTF-8")},
        cp1250);
    return back.value_or(QByteArray());
}

} // namespace qb::test
