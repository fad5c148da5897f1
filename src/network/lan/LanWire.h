#pragma once

#include "core/CancellationToken.h"
#include "core/scheduling/ITimeProvider.h"
#include "network/lan/LanError.h"
#include "network/lan/LanMessage.h"

#include <QByteArray>
#include <QString>
#include <optional>

namespace qb {

class ILanFramedConnection;
struct LanTimeouts;

// What every conversation shares: the server's greeting, the "error" message either
// side refuses with, the choice of a common version, platform tokens, and the short
// key forms of log lines.
class LanWire {
public:
    static LanMessage welcomeMessage();
    // An error without a wire code is an argument error naming "error".
    static LanMessage errorMessage(LanError error);
    // The error an "error" message carries; unknown codes are Unknown.
    static LanError errorOf(const LanMessage& message);
    // The highest offered version this build speaks; nothing when there is none.
    static std::optional<int> commonVersion(const LanMessage& welcome);
    static bool isSupported(int version);
    // The token itself when it is a known platform, otherwise empty.
    static QString knownPlatform(const QString& platform);
    // The first 4 bytes in lower-case hexadecimal.
    static QString shortForm(const QByteArray& key);
    // The first 8 characters.
    static QString shortForm(const QString& key);

    // Sends a message whose loss does not matter: a closed connection is skipped, and
    // transport failures and cancellation are swallowed.
    static void sendQuietly(ILanFramedConnection* connection, const LanMessage& message, TimeSpan limit,
                            const CancellationToken& token);
    // Sends an "error" message quietly, then closes in order (not bound to token).
    static void refuse(ILanFramedConnection* connection, LanError error, const LanTimeouts* timeouts,
                       const CancellationToken& token);
};

} // namespace qb
