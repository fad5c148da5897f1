/*
 * Translates LAN errors to and from their wire tokens and gives their names for messages. All
 * three functions read one constant table whose row number is the numeric value of the error, so
 * they share no changing state and can be called in any order.
 */
#include "network/lan/LanError.h"

#include <array>

namespace qb {

namespace {

struct ErrorInfo {
    const char* name;
    const char* token;
};

// Rows must stay in the order of the enum. A missing row at the end would still compile and leave
// null pointers there; a null token marks an error that has no wire form.
constexpr std::array<ErrorInfo, LanErrors::count> errors{{
    {"NotPaired", "not_paired"},
    {"PairingClosed", "pairing_closed"},
    {"Busy", "busy"},
    {"TooManyAttempts", "too_many_attempts"},
    {"Declined", "declined"},
    {"Cancelled", "cancelled"},
    {"Timeout", "timeout"},
    {"CodesDiffer", "codes_differ"},
    {"CommitmentMismatch", "commitment_mismatch"},
    {"SameIdentity", "same_identity"},
    {"UnsupportedVersion", "unsupported_version"},
    {"BadRequest", "bad_request"},
    {"Internal", "internal"},
    {"PeerLimit", "peer_limit"},
    {"NotServing", "not_serving"},
    {"Unknown", nullptr},
    {"Unreachable", nullptr},
    {"LocalNetwork", nullptr},
    {"OffLink", nullptr},
    {"PinMismatch", nullptr},
    {"Interrupted", nullptr},
    {"PackageDamaged", nullptr},
    {"PackageNewer", nullptr},
    {"NotOwner", nullptr},
    {"KeyUnavailable", nullptr},
    {"Broken", nullptr},
    {"NewerFile", nullptr},
    {"PortsBusy", nullptr},
    {"Storage", nullptr},
    {"AlreadyRunning", nullptr},
    {"PairingAlreadyOpen", nullptr},
}};

// Null for a number cast to the enum from outside 0 to 30.
const ErrorInfo* infoOf(LanError error) {
    const int value = int(error);
    return value >= 0 && value < LanErrors::count ? &errors[size_t(value)] : nullptr;
}

} // namespace

std::optional<QString> LanErrors::wireCode(LanError error) {
    const ErrorInfo* info = infoOf(error);
    if (!info || !info->token)
        return std::nullopt;
    return QString::fromLatin1(info->token);
}

// Case matters: "busy" gives Busy, while "Busy" gives Unknown, as does "unreachable", whose row
// has no token.
LanError LanErrors::fromWireCode(const QString& code) {
    for (int value = 0; value < count; ++value) {
        const char* token = errors[size_t(value)].token;
        if (token && code == QLatin1String(token))
            return LanError(value);
    }
    return LanError::Unknown;
}

QString LanErrors::name(LanError error) {
    const ErrorInfo* info = infoOf(error);
    return info ? QString::fromLatin1(info->name) : QString::number(int(error));
}

} // namespace qb
