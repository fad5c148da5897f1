#pragma once

#include "core/CancellationToken.h"
#include "core/scheduling/ITimeProvider.h"
#include "network/lan/LanAddress.h"
#include "network/lan/LanPeer.h"
#include "network/lan/LanTimeouts.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>
#include <future>
#include <memory>
#include <optional>

namespace qb {

class ILanNetwork;
class TransferLog;

// What discovery needs of its owner. Every member is required.
struct LanDiscoveryOptions {
    std::shared_ptr<ILanNetwork> network;
    std::optional<LanAddress> bindAddress;
    // This computer's 32-byte key fingerprint; discovery keeps its own copy.
    QByteArray ownFingerprint;
    // Kept cleaned.
    QString ownName;
    // 1 to 16 characters a-z and underscore.
    QString ownPlatform;
    // The paired computers as they are now; asked on every use, never kept.
    std::function<QList<LanPeer>()> peers;
    LanTimeouts timeouts;
    ITimeProvider* time = nullptr;
    TransferLog* log = nullptr;
    // Turns on the handling of a system that blocks local-network traffic per program.
    bool isMacOS = false;
};

// One computer heard announcing while pairing mode is on.
struct LanDiscoveredDevice {
    QString name;
    // "macos", "windows", "linux" or empty.
    QString platform;
    LanAddress address;
    int port = 0;
    // A paired computer's fingerprint begins with the announced key.
    bool alreadyPaired = false;

    QString toString() const;
    bool operator==(const LanDiscoveredDevice&) const = default;
};

enum class LanPairingWarnings : int {
    None = 0,
    LocalNetworkDenied = 1,
    NoInterfaces = 2,
    NoBroadcastReceive = 4,
};

constexpr LanPairingWarnings operator|(LanPairingWarnings a, LanPairingWarnings b) {
    return LanPairingWarnings(int(a) | int(b));
}
constexpr LanPairingWarnings operator&(LanPairingWarnings a, LanPairingWarnings b) {
    return LanPairingWarnings(int(a) & int(b));
}
constexpr bool hasWarning(LanPairingWarnings set, LanPairingWarnings flag) {
    return (int(set) & int(flag)) != 0;
}

// The UDP side of the LAN work, on one socket (normally port 28217). While pairing mode
// is on it announces this computer, answers announces that ask for it and lists the
// computers it hears; it answers lookups whose tag proves a discovery key shared with
// this computer; and lookup() finds the current address of a paired computer.
//
// Every datagram passes, in this order, a size check, an inbound bucket (100 a second),
// a source-port and an on-link check and the parser before any handler sees it; answers
// are never longer than what caused them and are limited per sender and in all, and
// each kind of log line goes out at most once a minute, so outside input causes bounded
// work. One receive loop handles one datagram at a time; a 1 s tick expires silent
// computers; sends come from several threads at once. One lock guards the state and is
// never held while sending, receiving, calling the peers function, logging or raising
// the change notification.
class LanDiscovery {
public:
    enum class SendResult { Sent = 0, HostUnreachable = 1, Cancelled = 2, Failed = 3 };

    // The inner workings, declared in LanDiscoveryState.h for the sources alone.
    struct State;
    struct Device;
    struct Lookup;
    struct ResendSchedule;

    // Argument errors: a missing member names it ("options.Network", ...); a fingerprint
    // of another length than 32 bytes and a platform that is no token name "options".
    explicit LanDiscovery(const LanDiscoveryOptions& options);
    // Disposes.
    ~LanDiscovery();
    LanDiscovery(const LanDiscovery&) = delete;
    LanDiscovery& operator=(const LanDiscovery&) = delete;

    // Opens the socket on preferredPort (0: one the system chooses; broadcasts then go to
    // 28217), falling back to a system-chosen port when the preferred one is taken or
    // refused, and starts the loops. Throws the socket error of the last port tried,
    // InvalidOperationException "Wykrywanie już działa." when started or starting,
    // ObjectDisposedException once disposed.
    void start(int preferredPort, const CancellationToken& token = {});

    // Turns pairing mode on and announces at 0, 1 and 2 s, then every 2.5-3.5 s. The
    // future is ready once the first announce has been broadcast (never with an error).
    // Entering again restarts the schedule and keeps the device list.
    std::shared_future<void> enterPairing(int servicePort);
    // Turns pairing mode off and empties the device list.
    void leavePairing();
    // A new search while pairing: a fresh announce that asks for replies (and, where the
    // system blocks local-network traffic, a new socket first). In the background.
    void refresh();
    // In the background, tries to get the preferred port back when on a fallback port.
    void reclaimPreferredPort();

    // Looks up a paired computer: broadcasts a lookup at each resend offset and calls
    // found, on this thread, with every endpoint (answering address, its service port)
    // whose answer proves the shared discovery key, each once, as they arrive. Returns
    // when the lookup window has passed or discovery is disposed; the caller's
    // cancellation throws OperationCanceled. Refuses a discovery that is disposed
    // (ObjectDisposedException) or not started (InvalidOperationException).
    void lookup(const LanPeer& peer, const CancellationToken& token,
                const std::function<void(const LanEndpoint&)>& found);

    // Stops everything; waits for the loops at most StopWait. Only the first call does
    // anything. Never throws.
    void dispose();

    LanPairingWarnings warnings() const;
    // The computers heard while pairing, at most 32, in order of first sight; read
    // without the lock, always a complete list.
    QList<LanDiscoveredDevice> devices() const;
    int servicePort() const;
    // The TCP port given in answers; 0 turns answering off. Outside 0-65535 an
    // argument-out-of-range error naming "value".
    void setServicePort(int value);
    bool answerLookups() const;
    void setAnswerLookups(bool value);
    // The UDP port the socket is bound to now; 0 without one.
    int boundPort() const;

    // Raised outside the lock, on the thread that made the change, whenever devices()
    // or warnings() changed. Returns an id for disconnectChanged.
    int connectChanged(std::function<void()> handler);
    void disconnectChanged(int id);

private:
    std::shared_ptr<State> state_;
};

} // namespace qb
