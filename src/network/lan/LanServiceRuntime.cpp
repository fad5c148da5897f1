/*
 * Guards the sync key and the list of tracked operations with one mutex, so that a stop can refuse
 * new work, wait for what is listed and then wipe the key.
 */
#include "network/lan/LanServiceRuntime.h"

#include "network/lan/DeviceIdentity.h"
#include "network/lan/LanDiscovery.h"
#include "network/lan/LanExport.h"
#include "network/lan/LanFileDialer.h"
#include "network/lan/LanPairingMode.h"
#include "network/lan/LanPeerSlots.h"
#include "network/lan/LanPeerStore.h"
#include "network/lan/LanServer.h"

#include <algorithm>

namespace qb {

LanServiceRuntime::LanServiceRuntime() : slots(LanPeerSlots::create()) {}

LanServiceRuntime::~LanServiceRuntime() = default;

std::optional<QByteArray> LanServiceRuntime::tryCopyKey() {
    std::lock_guard lock(mutex);
    if (key.isEmpty())
        return std::nullopt;
    // A deep copy, since a shared buffer would make wipe detach and zero only its own copy,
    // leaving the key's bytes in the other.
    return QByteArray(key.constData(), key.size());
}

void LanServiceRuntime::zeroKey() {
    std::lock_guard lock(mutex);
    wipe(key);
}

LanCompletionPtr LanServiceRuntime::tryTrack() {
    std::lock_guard lock(mutex);
    // Tested under the mutex: after a cancellation, operations() lists whatever was admitted and
    // nothing is added later.
    if (stopping.isCancellationRequested())
        return nullptr;
    auto completion = std::make_shared<LanCompletion>();
    tracked.push_back(completion);
    return completion;
}

void LanServiceRuntime::untrack(const LanCompletionPtr& completion) {
    {
        std::lock_guard lock(mutex);
        std::erase(tracked, completion);
    }
    completion->complete();
}

std::vector<LanCompletionPtr> LanServiceRuntime::operations() {
    std::lock_guard lock(mutex);
    return tracked;
}

void LanServiceRuntime::wipe(QByteArray& bytes) {
    if (!bytes.isEmpty()) {
        bytes.detach();
        std::fill(bytes.begin(), bytes.end(), '\0');
    }
    bytes.clear();
}

} // namespace qb
