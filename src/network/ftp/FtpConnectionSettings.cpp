/*
 * Turns the stored connect time-out into a usable number and gives the settings their equality and
 * a text form without the password.
 */
#include "network/ftp/FtpConnectionSettings.h"

#include <cmath>

namespace qb {

double FtpConnectionSettings::connectTimeoutInSeconds() const {
    // NaN needs a case of its own: comparisons with it are false, so std::max and std::min would
    // pass it through.
    if (std::isnan(connectTimeoutSeconds))
        return 10.0;
    return std::min(std::max(connectTimeoutSeconds, 0.1), 1e9);
}

std::chrono::milliseconds FtpConnectionSettings::connectTimeout() const {
    // Rounding up keeps a fraction of a millisecond from being cut off: 0.1001 s gives 101 ms.
    return std::chrono::milliseconds(static_cast<qint64>(std::ceil(connectTimeoutInSeconds() * 1000.0)));
}

bool FtpConnectionSettings::operator==(const FtpConnectionSettings& other) const {
    const bool sameSeconds = (std::isnan(connectTimeoutSeconds) && std::isnan(other.connectTimeoutSeconds)) ||
                             connectTimeoutSeconds == other.connectTimeoutSeconds;
    return host == other.host && port == other.port && username == other.username &&
           password == other.password && useTls == other.useTls && passiveMode == other.passiveMode &&
           sameSeconds;
}

QString FtpConnectionSettings::toString() const {
    return QStringLiteral("%1://%2@%3:%4")
        .arg(useTls ? QStringLiteral("ftps") : QStringLiteral("ftp"),
             username.isEmpty() ? QStringLiteral("anonymous") : username, host)
        .arg(port);
}

} // namespace qb
