#pragma once

#include <QString>
#include <optional>

namespace qb {

// Every failure a LAN operation can report. Values 0 to 14 may cross the wire as the
// code of an "error" message; the rest are only ever raised locally. The numbers are
// kept: they are stored and compared.
enum class LanError {
    NotPaired = 0,
    PairingClosed = 1,
    Busy = 2,
    TooManyAttempts = 3,
    Declined = 4,
    Cancelled = 5,
    Timeout = 6,
    CodesDiffer = 7,
    CommitmentMismatch = 8,
    SameIdentity = 9,
    UnsupportedVersion = 10,
    BadRequest = 11,
    Internal = 12,
    PeerLimit = 13,
    NotServing = 14,
    Unknown = 15,
    Unreachable = 16,
    LocalNetwork = 17,
    OffLink = 18,
    PinMismatch = 19,
    Interrupted = 20,
    PackageDamaged = 21,
    PackageNewer = 22,
    NotOwner = 23,
    KeyUnavailable = 24,
    Broken = 25,
    NewerFile = 26,
    PortsBusy = 27,
    Storage = 28,
    AlreadyRunning = 29,
    PairingAlreadyOpen = 30,
};

// The wire tokens of the errors and the names used in messages and log lines.
class LanErrors {
public:
    static constexpr int count = 31;

    // The token of values 0 to 14; nothing for the others.
    static std::optional<QString> wireCode(LanError error);
    // The first value whose token equals code exactly; Unknown when none does.
    static LanError fromWireCode(const QString& code);
    // The value's name ("Timeout"); the number in decimal for a value outside the set.
    static QString name(LanError error);
};

} // namespace qb
