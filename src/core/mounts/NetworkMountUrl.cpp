/*
 * Builds a mount URL by mapping the file-system type to a scheme and then recognising the source
 * by its form, either //server/share or host:path. A blank argument, a type without a scheme or a
 * source of neither form gives no URL.
 */
#include "core/mounts/NetworkMountUrl.h"

namespace qb {

namespace {

// Several types share a scheme because the URL names the protocol family, not its version: smb2,
// smb3 and cifs all give smb.
std::optional<QString> schemeOf(const QString& type) {
    const QString key = type.trimmed().toLower();
    if (key == QLatin1String("smbfs") || key == QLatin1String("smb2") || key == QLatin1String("smb3") ||
        key == QLatin1String("cifs"))
        return QStringLiteral("smb");
    if (key == QLatin1String("afpfs"))
        return QStringLiteral("afp");
    if (key == QLatin1String("nfs") || key == QLatin1String("nfs4"))
        return QStringLiteral("nfs");
    if (key == QLatin1String("webdav"))
        return QStringLiteral("http");
    return std::nullopt;
}

} // namespace

std::optional<QString> NetworkMountUrl::fromSource(const QString& source, const QString& fileSystemType) {
    if (source.trimmed().isEmpty() || fileSystemType.trimmed().isEmpty())
        return std::nullopt;
    const auto scheme = schemeOf(fileSystemType);
    if (!scheme)
        return std::nullopt;
    const QString trimmed = source.trimmed();
    // The source already carries its slashes, so only the scheme and a colon go in front.
    if (trimmed.size() > 1 && trimmed.startsWith(QLatin1String("//")))
        return *scheme + QLatin1Char(':') + trimmed;
    const qsizetype colon = trimmed.indexOf(QLatin1Char(':'));
    // The colon needs text on both sides. From server:/export/data come host server and path
    // export/data, the leading slashes being dropped because one is added back; server:/ leaves no
    // path and gives nothing.
    if (colon > 0 && colon < trimmed.size() - 1) {
        const QString host = trimmed.left(colon);
        QString path = trimmed.mid(colon + 1);
        while (path.startsWith(QLatin1Char('/')))
            path.remove(0, 1);
        if (!path.isEmpty())
            return *scheme + QStringLiteral("://") + host + QLatin1Char('/') + path;
    }
    return std::nullopt;
}

} // namespace qb
