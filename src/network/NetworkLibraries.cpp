#include "network/NetworkLibraries.h"

#include <libsecret/secret.h>
#include <libssh/libssh.h>

namespace qb {

QString NetworkLibraries::libssh() {
    // "0.10.4/openssl/zlib": the release, then the back ends it was built with.
    const char* text = ssh_version(0);
    return text ? QString::fromLatin1(text).section(QLatin1Char('/'), 0, 0) : QString();
}

QString NetworkLibraries::libsecret() {
    return QStringLiteral("%1.%2.%3")
        .arg(SECRET_MAJOR_VERSION)
        .arg(SECRET_MINOR_VERSION)
        .arg(SECRET_MICRO_VERSION);
}

} // namespace qb
