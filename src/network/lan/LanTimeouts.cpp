/*
 * Supplies one shared set of default LAN time limits and prints a set as a single line for
 * diagnostics. The text is put together from a hand-written list of names and values, with each
 * span given in seconds.
 */
#include "network/lan/LanTimeouts.h"

#include <QStringList>

namespace qb {

namespace {

// A span counts ticks of 100 ns, 10,000,000 to the second: 25,000,000 ticks print as "2.5s", and
// noLimit, -10,000 ticks, as "-0.001s". The 'g' format drops trailing zeros.
QString spanText(TimeSpan span) {
    return QString::number(double(span.count()) / 10'000'000.0, 'g', 12) + QLatin1Char('s');
}

} // namespace

// The static is built on the first call, which C++ makes safe between threads, and the reference
// stays valid until the program ends.
const LanTimeouts& LanTimeouts::defaults() {
    static const LanTimeouts values;
    return values;
}

QString LanTimeouts::toString() const {
    QStringList resends;
    for (const Span& span : lookupResends)
        resends << spanText(span);
    // Nothing ties this list to the struct, so a new field has to be added here by hand, at its
    // declared place. The comparison operator is defaulted and picks up new fields by itself.
    const std::pair<const char*, QString> members[] = {
        {"PairingConnect", spanText(pairingConnect)},
        {"SyncConnectPerCandidate", spanText(syncConnectPerCandidate)},
        {"SyncConnectTotal", spanText(syncConnectTotal)},
        {"Handshake", spanText(handshake)},
        {"Step", spanText(step)},
        {"ResponderDecision", spanText(responderDecision)},
        {"InitiatorWaitForAccept", spanText(initiatorWaitForAccept)},
        {"CodeDecision", spanText(codeDecision)},
        {"WaitForPeerConfirm", spanText(waitForPeerConfirm)},
        {"PairingSessionCap", spanText(pairingSessionCap)},
        {"SyncResponse", spanText(syncResponse)},
        {"Package", spanText(package)},
        {"ServerSyncCap", spanText(serverSyncCap)},
        {"Unauthenticated", spanText(unauthenticated)},
        {"ExportLock", spanText(exportLock)},
        {"Cooldown", spanText(cooldown)},
        {"PullInterval", spanText(pullInterval)},
        {"LookupWindow", spanText(lookupWindow)},
        {"LookupResends", QLatin1Char('[') + resends.join(QStringLiteral(", ")) + QLatin1Char(']')},
        {"AnnounceInterval", spanText(announceInterval)},
        {"AnnounceExpiry", spanText(announceExpiry)},
        {"AnnounceReplyInterval", spanText(announceReplyInterval)},
        {"LocalNetworkWarningDelay", spanText(localNetworkWarningDelay)},
        {"CloseDrain", spanText(closeDrain)},
        {"StopWait", spanText(stopWait)},
        {"NotOwnerRetry", spanText(notOwnerRetry)},
        {"KeychainRead", spanText(keychainRead)},
        {"InterfaceCache", spanText(interfaceCache)},
    };
    QStringList parts;
    for (const auto& [name, value] : members)
        parts << QLatin1String(name) + QStringLiteral(" = ") + value;
    return QStringLiteral("LanTimeouts { ") + parts.join(QStringLiteral(", ")) + QStringLiteral(" }");
}

} // namespace qb
