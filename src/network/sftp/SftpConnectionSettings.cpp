/*
 * Compares SFTP login settings and turns their raw timeout into a usable one, leaving the stored
 * value as configured.
 */
#include "network/sftp/SftpConnectionSettings.h"

#include <cmath>

namespace qb {

bool SftpConnectionSettings::operator==(const SftpConnectionSettings& other) const {
    // NaN never equals itself, so without this test a copy of settings holding NaN would differ
    // from its original.
    const bool bothNan = std::isnan(connectTimeoutSeconds) && std::isnan(other.connectTimeoutSeconds);
    return host == other.host && port == other.port && username == other.username &&
           password == other.password && (bothNan || connectTimeoutSeconds == other.connectTimeoutSeconds) &&
           privateKeyPath == other.privateKeyPath;
}

double SftpConnectionSettings::connectTimeoutSecondsNormalized() const {
    if (std::isnan(connectTimeoutSeconds))
        return 10.0;
    return std::max(connectTimeoutSeconds, 0.1);
}

std::chrono::milliseconds SftpConnectionSettings::connectTimeout() const {
    // The cap keeps infinity and huge values within the range of llround: 1e9 s gives 1e12 ms,
    // while 0.25 s gives 250 ms.
    return std::chrono::milliseconds(std::llround(std::min(connectTimeoutSecondsNormalized(), 1e9) * 1000.0));
}

QString SftpConnectionSettings::toString() const {
    const QString user = username.isEmpty() ? QStringLiteral("anonymous") : username;
    return QStringLiteral("sftp://%1@%2:%3").arg(user, host).arg(port);
}

} // namespace qb
