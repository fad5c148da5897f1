#pragma once

// The inner state of LanDiscovery, shared by its sources (the lookups and the loops in
// LanDiscovery.cpp, the pairing-mode side in LanDiscoveryPairing.cpp); not for callers.

#include "core/logging/TransferLog.h"
#include "network/lan/ILanNetwork.h"
#include "network/lan/IntervalLimiter.h"
#include "network/lan/LanDiscovery.h"
#include "network/lan/LanMessage.h"
#include "network/lan/RateLimiter.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <vector>

namespace qb {

QString errnoSymbol(int code);

struct LanDiscovery::Device {
    LanAddress address;
    QString name;
    QString platform;
    TimeSpan lastSeen{0};
    int port = 0;
    bool alreadyPaired = false;
};

// One lookup in flight: the endpoints it has offered (each once) and those its reader
// has not taken yet.
struct LanDiscovery::Lookup {
    LanPeer peer;
    TimeSpan started{0};
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<LanEndpoint> seen;
    std::deque<LanEndpoint> candidates;
    bool completed = false;

    void offer(const LanEndpoint& endpoint);
    void complete();
};

// The send times of one lookup, as offsets from its start.
struct LanDiscovery::ResendSchedule {
    QList<TimeSpan> offsets;
    std::mutex mutex;
    qsizetype nextIndex = 0;
    bool stopped = false;

    // The sends due at once; nextOffset is the offset of the next one, if any.
    int takeImmediate(std::optional<TimeSpan>& nextOffset);
    // False when stopped or past the end; otherwise one more send, and the delay to the
    // one after it when there is one.
    bool next(std::optional<TimeSpan>& delay);
    void stop();
};

struct LanDiscovery::State : std::enable_shared_from_this<LanDiscovery::State> {
    explicit State(const LanDiscoveryOptions& options);
    ~State();

    inline static const QString category = QStringLiteral("lan");

    // The options' values.
    const std::shared_ptr<ILanNetwork> network;
    const LanAddress bindAddress;
    QByteArray ownFingerprint;
    QByteArray ownKey;
    const QString ownName;
    const QString ownPlatform;
    const std::function<QList<LanPeer>()> peers;
    const LanTimeouts timeouts;
    ITimeProvider* const time;
    TransferLog* const log;
    const bool isMacOS;

    CancellationSource stop;
    RateLimiter inbound;
    RateLimiter foundBucket;
    IntervalLimiter<LanAddress> foundPerAddress;
    IntervalLimiter<LanEndpoint> replyLimiter;
    IntervalLimiter<QString> logLimiter;

    // Guards everything below up to the handlers.
    mutable std::mutex mutex;
    std::condition_variable socketReady;
    std::vector<Device> devices;
    std::map<QString, std::shared_ptr<Lookup>> lookups;
    std::shared_ptr<ILanDatagramSocket> socket;
    TimerHandle tickTimer;
    TimerHandle announceTimer;
    TimeSpan pairingStart{0};
    int preferredPort = 0;
    int targetPort = 28217;
    int boundPort = 0;
    int generation = 0;
    int announcedPort = 0;
    int announceStep = 0;
    LanPairingWarnings warnings = LanPairingWarnings::None;
    bool onPreferredPort = false;
    bool starting = false;
    bool started = false;
    bool replacing = false;
    bool disposed = false;
    bool pairing = false;
    bool denied = false;

    // Read without the lock.
    std::atomic<std::shared_ptr<const QList<LanDiscoveredDevice>>> snapshot;
    std::atomic<int> servicePort{0};
    std::atomic<bool> answerLookups{false};

    std::mutex handlersMutex;
    std::map<int, std::function<void()>> handlers;
    int nextHandler = 0;

    // What disposal waits for.
    std::mutex doneMutex;
    std::condition_variable doneChanged;
    bool receiveLoopDone = true;
    bool tickStopped = false;
    int ticking = 0;
    int workers = 0;

    void write(const QString& text) const;
    void note(const QString& key, const QString& text);
    // "socket " + the errno's symbolic name for socket errors, else the error's type name.
    static QString kindOf(std::exception_ptr error);
    static QString typeOf(std::exception_ptr error);
    void spawn(std::function<void()> work);
    void workerEnded();

    int connectChanged(std::function<void()> handler);
    void disconnectChanged(int id);
    void raiseChanged();
    bool setWarningLocked(LanPairingWarnings flag, bool on);

    std::shared_ptr<ILanDatagramSocket> openSocket(const QList<int>& ports);
    QList<LanEndpoint> safeTargets(int port);
    bool installLocked(std::shared_ptr<ILanDatagramSocket> installed);
    void recreateSocket();
    std::shared_ptr<ILanDatagramSocket> waitForSocket(const CancellationToken& token);
    bool isCurrent(const std::shared_ptr<ILanDatagramSocket>& candidate);

    SendResult trySend(ILanDatagramSocket& through, const QByteArray& datagram, const LanEndpoint& target,
                       const CancellationToken& token);
    void sendRound(const QByteArray& datagram, const CancellationToken& token);
    void sendOne(ILanDatagramSocket& through, const QByteArray& datagram, const LanEndpoint& target,
                 const CancellationToken& token);
    void recordSendOutcome(bool unreachable, bool sent);

    bool pause(TimeSpan span, const CancellationToken& token);
    void receiveLoop();
    // False when the inbound bucket refused the datagram.
    bool handle(ILanDatagramSocket& current, const QByteArray& buffer, const LanEndpoint& from, int length);
    void yieldUnderFlood(const CancellationToken& token);
    void handleLookup(ILanDatagramSocket& current, const LanMessage& message, const LanEndpoint& sender,
                      int length);
    void handleFound(const LanMessage& message, const LanEndpoint& sender);
    void handleAnnounce(ILanDatagramSocket& current, const LanMessage& message, const LanEndpoint& sender,
                        int length);

    // The pairing-mode side.
    bool isAlreadyPaired(const QByteArray& key);
    bool upsertLocked(const LanAddress& address, int port, const QString& name, const QString& platform,
                      bool alreadyPaired);
    void rebuildSnapshotLocked();
    void onAnnounceTimer();
    void armAnnounceTimerLocked(TimeSpan delay);
    TimeSpan nextAnnounceInterval() const;
    void announce(int forGeneration, bool reply);
    QByteArray buildAnnounce(bool reply, int port) const;
    bool updateDeniedWarningLocked();
    void tick();
    void onTick();

    void dispose();
};

} // namespace qb
