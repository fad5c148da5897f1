// The pairing-mode side of LanDiscovery: announces on a fixed schedule, replies to
// announces that ask for one, the list of computers heard (at most 32, each dropped 10 s
// after its last announce) and the warning that local-network traffic seems blocked.

#include "network/lan/LanDiscoveryState.h"

#include "core/Exception.h"
#include "core/RuntimeExceptions.h"
#include "core/platform/DeviceNames.h"
#include "network/lan/LanDatagrams.h"
#include "network/lan/LanProtocol.h"

#include <QRandomGenerator>

#include <cmath>

namespace qb {

namespace {

// Bounds the memory and the notification work that announces under ever new addresses or ports can
// cause.
const int maxDevices = 32;
// Used in both directions: own announces are built to this size, and an announce that asks for a
// reply gets one only if it is at least this long, so the answer doesn't exceed the question.
const int announceSize = 512;

} // namespace

// Called without the lock, since peers() is the owner's function.
bool LanDiscovery::State::isAlreadyPaired(const QByteArray& key) {
    for (const LanPeer& peer : peers()) {
        // The size test comes first because left(16) of a shorter array returns the whole array,
        // which is no 16-byte prefix.
        if (peer.keyBytes.size() >= 16 && peer.keyBytes.left(16) == key)
            return true;
    }
    return false;
}

// Takes the lock twice: once to drop announces cheaply outside pairing mode, once to store the
// result. Parsing and the peers() call run between them unlocked.
void LanDiscovery::State::handleAnnounce(ILanDatagramSocket& current, const LanMessage& message,
                                         const LanEndpoint& sender, int length) {
    {
        std::lock_guard lock(mutex);
        if (!pairing)
            return;
    }
    const QString name = DeviceNames::clean(
        message.text(QStringLiteral("name"), DeviceNames::kMaxRunes, DeviceNames::kMaxUtf8Bytes));
    const QString platform = message.token(QStringLiteral("platform"), 16);
    const int port = int(message.integer(QStringLiteral("port"), 1, 65535));
    const QByteArray key = message.hex(QStringLiteral("key"), 16);
    const bool reply = message.boolean(QStringLiteral("reply"));
    // A broadcast can come back to its sender; without this test the computer would list itself
    // and answer itself.
    if (key == ownKey)
        return;
    const bool alreadyPaired = isAlreadyPaired(key);
    // An unfamiliar platform costs the device only its platform label; it is still listed.
    const QString shown = LanProtocol::platforms().contains(platform) ? platform : QString();
    bool changed = false;
    bool still = false;
    int announced = 0;
    {
        std::lock_guard lock(mutex);
        // Pairing mode may have ended while the lock was free, and a device added then would stay
        // in a list that leavePairing() has just emptied.
        still = pairing;
        if (still) {
            changed = upsertLocked(sender.address, port, name, shown, alreadyPaired);
            announced = announcedPort;
        }
    }
    if (changed)
        raiseChanged();
    if (!still)
        return;
    // The limiter is asked last, so announces that want no reply or are too short don't use up the
    // sender's allowance. The reply carries reply = false; otherwise two computers would keep
    // answering each other.
    if (reply && length >= announceSize && replyLimiter.tryTake(sender))
        sendOne(current, buildAnnounce(false, announced), sender, stop.token());
}

// Address and port together identify a device, so a new name updates its entry, while a second
// port on one address makes a second entry. Returns true only when the visible list changed.
bool LanDiscovery::State::upsertLocked(const LanAddress& address, int port, const QString& name,
                                       const QString& platform, bool alreadyPaired) {
    const TimeSpan now = time->monotonicNow();
    auto found = std::find_if(devices.begin(), devices.end(), [&](const Device& device) {
        return device.port == port && device.address == address;
    });
    if (found != devices.end()) {
        found->lastSeen = now;
        // Only lastSeen moved, and the snapshot doesn't carry it, so there is nothing to rebuild
        // or report.
        if (found->name == name && found->platform == platform && found->alreadyPaired == alreadyPaired)
            return false;
        found->name = name;
        found->platform = platform;
        found->alreadyPaired = alreadyPaired;
    } else {
        // A full list turns newcomers away but still refreshes known devices above; room appears
        // when onTick() expires one.
        if (int(devices.size()) >= maxDevices)
            return false;
        devices.push_back(Device{address, name, platform, now, port, alreadyPaired});
    }
    rebuildSnapshotLocked();
    return true;
}

// Builds a new list and swaps it in whole, so a reader without the lock sees the old list or the
// new one, not a mixture. Needed after each visible change to devices.
void LanDiscovery::State::rebuildSnapshotLocked() {
    auto list = std::make_shared<QList<LanDiscoveredDevice>>();
    list->reserve(qsizetype(devices.size()));
    for (const Device& device : devices)
        list->append(LanDiscoveredDevice{device.name, device.platform, device.address, device.port,
                                         device.alreadyPaired});
    snapshot.store(std::move(list));
}

void LanDiscovery::State::armAnnounceTimerLocked(TimeSpan delay) {
    if (announceTimer)
        announceTimer->dispose();
    // A strong pointer would form a cycle, as the state holds the timer and the timer holds this
    // action.
    std::weak_ptr<State> weak = weak_from_this();
    announceTimer = time->schedule(delay, [weak] {
        if (auto alive = weak.lock())
            alive->onAnnounceTimer();
    });
}

void LanDiscovery::State::onAnnounceTimer() {
    int forGeneration = 0;
    {
        std::lock_guard lock(mutex);
        if (disposed || !pairing)
            return;
        forGeneration = generation;
        // enterPairing() sets the step to 1 and arms 1 s. The firing at 1 s reads 1 and arms
        // another second; the firing at 2 s reads 2 and changes to the random interval.
        const int step = announceStep++;
        armAnnounceTimerLocked(step < 2 ? TimeSpan(std::chrono::seconds(1)) : nextAnnounceInterval());
    }
    // A timer's action must not block: the broadcast runs on a worker.
    std::weak_ptr<State> weak = weak_from_this();
    spawn([weak, forGeneration] {
        if (auto alive = weak.lock())
            alive->announce(forGeneration, false);
    });
}

// Spreads the interval by up to a sixth either way, so computers that began together don't keep
// announcing together. With 3 s the jitter is 0.5 s and u lies in [-1, 1), giving 2.5 to 3.5 s.
TimeSpan LanDiscovery::State::nextAnnounceInterval() const {
    const std::int64_t jitter = std::llround(double(timeouts.announceInterval.count()) / 6.0);
    const double u = 2.0 * QRandomGenerator::global()->generateDouble() - 1.0;
    return timeouts.announceInterval + TimeSpan(std::int64_t(std::llround(double(jitter) * u)));
}

void LanDiscovery::State::announce(int forGeneration, bool reply) {
    try {
        int port = 0;
        {
            std::lock_guard lock(mutex);
            // Entering and leaving pairing mode both raise the generation, so a worker queued
            // before either drops its outdated announce here.
            if (disposed || !pairing || generation != forGeneration)
                return;
            port = announcedPort;
        }
        // Sent after the lock is released, with the port copied under it.
        sendRound(buildAnnounce(reply, port), stop.token());
    } catch (const std::bad_alloc&) {
    } catch (...) {
        const QString type = typeOf(std::current_exception());
        note(QStringLiteral("announce ") + type, QStringLiteral("announce failed (%1)").arg(type));
    }
}

QByteArray LanDiscovery::State::buildAnnounce(bool reply, int port) const {
    return LanDatagrams::build(
        LanMessage::create(QStringLiteral("announce"),
                           {{QStringLiteral("name"), ownName},
                            {QStringLiteral("platform"), ownPlatform},
                            {QStringLiteral("port"), port},
                            {QStringLiteral("key"), QString::fromLatin1(ownKey.toHex())},
                            {QStringLiteral("reply"), reply}}),
        announceSize, true);
}

// An unreachable result outweighs a successful one, and a round with neither leaves the denied
// state as it was.
void LanDiscovery::State::recordSendOutcome(bool unreachable, bool sent) {
    bool changed = false;
    bool replace = false;
    {
        std::lock_guard lock(mutex);
        if (disposed)
            return;
        if (unreachable) {
            denied = true;
        } else if (sent && denied) {
            denied = false;
            // Set only on the change from denied to sent, so later successes don't replace the
            // socket again.
            replace = isMacOS;
        }
        changed = updateDeniedWarningLocked();
    }
    if (changed)
        raiseChanged();
    // After a denial the first success also brings a socket opened since the system
    // began to allow local-network traffic.
    if (replace)
        recreateSocket();
}

// The delay counts from the start of pairing, not from the first denial. onTick() calls this too,
// because the delay can run out when nothing is being sent.
bool LanDiscovery::State::updateDeniedWarningLocked() {
    const bool on = isMacOS && pairing && denied &&
                    time->monotonicNow() - pairingStart >= timeouts.localNetworkWarningDelay;
    return setWarningLocked(LanPairingWarnings::LocalNetworkDenied, on);
}

void LanDiscovery::State::onTick() {
    const TimeSpan now = time->monotonicNow();
    bool removed = false;
    bool changed = false;
    {
        std::lock_guard lock(mutex);
        if (disposed)
            return;
        const auto before = devices.size();
        // A device last heard at 5 s with a 10 s expiry goes at the first tick from 15 s on.
        std::erase_if(devices,
                      [&](const Device& device) { return now - device.lastSeen >= timeouts.announceExpiry; });
        removed = devices.size() != before;
        if (removed)
            rebuildSnapshotLocked();
        changed = updateDeniedWarningLocked();
    }
    if (removed || changed)
        raiseChanged();
}

std::shared_future<void> LanDiscovery::enterPairing(int servicePort) {
    State& s = *state_;
    if (servicePort < 1 || servicePort > 65535)
        throw ArgumentOutOfRangeException(QStringLiteral("servicePort"), QString::number(servicePort),
                                          QStringLiteral("Port musi leżeć w zakresie 1–65535."));
    int forGeneration = 0;
    bool changed = false;
    {
        std::lock_guard lock(s.mutex);
        if (s.disposed)
            throw ObjectDisposedException(QStringLiteral("LanDiscovery"));
        if (!s.started)
            throw InvalidOperationException(QStringLiteral("Wykrywanie nie zostało uruchomione."));
        s.pairing = true;
        s.announcedPort = servicePort;
        // The announce spawned below counts as step 0.
        s.announceStep = 1;
        s.pairingStart = s.time->monotonicNow();
        s.denied = false;
        // Cancels announces still queued from an earlier entry; the timer armed below replaces the
        // earlier one.
        forGeneration = ++s.generation;
        changed = s.setWarningLocked(LanPairingWarnings::LocalNetworkDenied, false);
        s.armAnnounceTimerLocked(std::chrono::seconds(1));
    }
    if (changed)
        s.raiseChanged();
    // Shared because std::function needs a copyable callable and a promise can only be moved.
    auto done = std::make_shared<std::promise<void>>();
    std::shared_future<void> first = done->get_future().share();
    std::weak_ptr<State> weak = state_;
    s.spawn([weak, forGeneration, done] {
        if (auto alive = weak.lock())
            alive->announce(forGeneration, true);
        // Reached even if the state is gone or the announce was dropped, so a waiting caller isn't
        // left hanging.
        done->set_value();
    });
    return first;
}

void LanDiscovery::leavePairing() {
    State& s = *state_;
    bool changed = false;
    {
        std::lock_guard lock(s.mutex);
        if (!s.pairing)
            return;
        s.pairing = false;
        ++s.generation;
        s.denied = false;
        if (!s.disposed && s.announceTimer) {
            s.announceTimer->dispose();
            s.announceTimer.reset();
        }
        changed = !s.devices.empty();
        s.devices.clear();
        s.rebuildSnapshotLocked();
        // The call stands left of || so that it runs even when devices were already cleared; the
        // other way round, the warning could stay on.
        changed = s.setWarningLocked(LanPairingWarnings::LocalNetworkDenied, false) || changed;
    }
    if (changed)
        s.raiseChanged();
}

void LanDiscovery::refresh() {
    State& s = *state_;
    int forGeneration = 0;
    bool wasPairing = false;
    {
        std::lock_guard lock(s.mutex);
        if (s.disposed)
            throw ObjectDisposedException(QStringLiteral("LanDiscovery"));
        if (!s.started)
            return;
        // Taken together with the pairing flag, so the announce is dropped if pairing mode is left
        // or entered again before the worker runs.
        forGeneration = s.generation;
        wasPairing = s.pairing;
    }
    std::weak_ptr<State> weak = state_;
    s.spawn([weak, forGeneration, wasPairing] {
        auto alive = weak.lock();
        if (!alive)
            return;
        // Done outside pairing mode too, and before the announce so that it can use the new
        // socket.
        if (alive->isMacOS)
            alive->recreateSocket();
        if (wasPairing)
            alive->announce(forGeneration, true);
    });
}

} // namespace qb
