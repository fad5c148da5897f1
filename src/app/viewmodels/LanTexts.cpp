#include "app/viewmodels/LanTexts.h"

#include "core/loc/Loc.h"
#include "core/sync/SyncPlatform.h"

#include <QStringList>

namespace qb {

namespace {

// The platform tokens the LAN protocol and settings packages carry.
const QStringList& platformTokens() {
    static const QStringList tokens{QStringLiteral("macos"), QStringLiteral("windows"),
                                    QStringLiteral("linux")};
    return tokens;
}

} // namespace

QString LanTexts::systemName(const std::optional<QString>& platform) {
    if (platform && platformTokens().contains(*platform, Qt::CaseSensitive))
        return SyncPlatform::displayName(*platform);
    return Loc::tr(QStringLiteral("pairing.other_system"));
}

} // namespace qb
