/*
 * Finds the name this computer is shown under. current() reads the user's name from the
 * machine-info file, except on macOS, where it stays empty, and choose() falls back to the host
 * name when that name is missing or unusable.
 */
#include "core/platform/ComputerName.h"

#include "core/platform/DeviceNames.h"

#include <QFile>
#include <QSysInfo>

namespace qb {

QString ComputerName::current() {
    std::optional<QString> userName;
#ifndef Q_OS_MACOS
    userName = prettyHostname(QStringLiteral("/etc/machine-info"));
#endif
    return choose(userName, QSysInfo::machineHostName());
}

QString ComputerName::choose(const std::optional<QString>& userName, const QString& machineName) {
    // The byte limit is measured on the name as read, before DeviceNames shortens it.
    const bool usable = userName && !userName->trimmed().isEmpty() && userName->toUtf8().size() <= 1023;
    return DeviceNames::clean(usable ? *userName : machineName);
}

std::optional<QString> ComputerName::prettyHostname(const QString& machineInfoPath) {
    QFile file(machineInfoPath);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray prefix = "PRETTY_HOSTNAME=";
    while (!file.atEnd()) {
        // Trimming removes the line ending as well as any indentation; the first line with the
        // prefix decides.
        const QByteArray line = file.readLine().trimmed();
        if (!line.startsWith(prefix))
            continue;
        QString value = QString::fromUtf8(line.mid(prefix.size()));
        // Values may be quoted as in a shell assignment; double quotes allow escapes.
        if (value.size() >= 2 && value.front() == value.back() &&
            (value.front() == QLatin1Char('"') || value.front() == QLatin1Char('\''))) {
            const bool doubleQuoted = value.front() == QLatin1Char('"');
            value = value.mid(1, value.size() - 2);
            if (doubleQuoted) {
                QString unescaped;
                for (qsizetype i = 0; i < value.size(); ++i) {
                    if (value[i] == QLatin1Char('\\') && i + 1 < value.size())
                        ++i;
                    unescaped += value[i];
                }
                value = unescaped;
            }
        }
        // May be an empty string, which choose() treats like no name at all.
        return value;
    }
    return std::nullopt;
}

} // namespace qb
