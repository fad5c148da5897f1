#pragma once

#include "network/lan/LanError.h"
#include "network/lan/LanPeerInfo.h"

#include <QString>
#include <optional>

namespace qb {

// Where a pairing stands. The numbers are kept: the dialog keys its texts on them.
enum class PairingStage {
    Connecting = 0,
    WaitingForAccept = 1,
    Request = 2,
    Code = 3,
    WaitingForPeer = 4,
    Succeeded = 5,
    Failed = 6,
};

enum class PairingRole {
    Initiator = 0,
    Responder = 1,
};

// "initiator" or "responder", for log lines.
QString roleName(PairingRole role);

// One published state of a pairing; a new one is a copy with some members changed, so a
// reader on another thread always sees a whole state.
struct PairingSnapshot {
    static constexpr int maxAttemptsPerWindow = 3;

    PairingStage stage = PairingStage::Connecting;
    QString claimedName;    // the peer's cleaned name from its "pair_hello"
    QString remotePlatform; // a known platform token, or empty
    // "123 456" in stages Code and WaitingForPeer only.
    std::optional<QString> code;
    int attempt = 1;
    int maxAttempts = maxAttemptsPerWindow;
    std::optional<LanError> failure; // stage Failed only
    std::optional<LanPeerInfo> peer; // stage Succeeded only

    bool operator==(const PairingSnapshot&) const = default;
};

} // namespace qb
