/*
 * Turns LAN error codes, service problems, platform tokens and addresses into text for the user.
 * An error code is looked up in one constant table with a column for pulls and a column for
 * pairing, a service problem in a switch; both give a catalog key. The text functions pass that
 * key to Loc::tr with the values for its placeholders. Nothing here keeps state beyond constant
 * data, so the calls need no order. The key lookups throw for a value outside their enum instead
 * of falling back to a general text.
 */
#include "app/viewmodels/LanTexts.h"

#include "core/Exception.h"
#include "core/loc/Loc.h"
#include "core/sync/SyncPlatform.h"
#include "network/lan/LanAddresses.h"
#include "network/lan/LanProtocol.h"

#include <QStringList>
#include <array>

namespace qb {

namespace {

// The platform tokens the LAN protocol and settings packages carry.
const QStringList& platformTokens() {
    // Built on the first call and shared from then on, so the reference handed out stays valid for
    // later callers.
    static const QStringList tokens{QStringLiteral("macos"), QStringLiteral("windows"),
                                    QStringLiteral("linux")};
    return tokens;
}

// One row of the table: the catalog key for a failed pull and the one for a failed pairing. Both
// point to string literals, which live as long as the program, so a row can be handed out by
// reference.
struct ErrorKeys {
    const char* pull;
    const char* pairing;
};

// Indexed by the error's value, 0 to 30.
constexpr std::array<ErrorKeys, LanErrors::count> errorKeys{{
    {"sync.lan.error.not_paired", "pairing.failed.closed"},           // NotPaired
    {"sync.lan.error.protocol", "pairing.failed.closed"},             // PairingClosed
    {"sync.lan.error.busy", "pairing.failed.busy"},                   // Busy
    {"sync.lan.error.protocol", "pairing.failed.too_many_attempts"},  // TooManyAttempts
    {"sync.lan.error.protocol", "pairing.failed.declined"},           // Declined
    {"sync.lan.error.interrupted", "pairing.failed.cancelled"},       // Cancelled
    {"sync.lan.error.timeout", "pairing.failed.timeout"},             // Timeout
    {"sync.lan.error.protocol", "pairing.failed.codes_differ"},       // CodesDiffer
    {"sync.lan.error.protocol", "pairing.failed.commitment"},         // CommitmentMismatch
    {"sync.lan.error.protocol", "pairing.failed.same_identity"},      // SameIdentity
    {"sync.lan.error.version", "pairing.failed.version"},             // UnsupportedVersion
    {"sync.lan.error.protocol", "pairing.failed.protocol"},           // BadRequest
    {"sync.lan.error.protocol", "pairing.failed.protocol"},           // Internal
    {"sync.lan.error.protocol", "pairing.failed.limit"},              // PeerLimit
    {"sync.lan.error.not_serving", "pairing.failed.protocol"},        // NotServing
    {"sync.lan.error.protocol", "pairing.failed.protocol"},           // Unknown
    {"sync.lan.error.unreachable", "pairing.failed.unreachable"},     // Unreachable
    {"sync.lan.error.local_network", "pairing.failed.local_network"}, // LocalNetwork
    {"sync.lan.error.unavailable", "pairing.manual_off_link"},        // OffLink
    {"sync.lan.error.pin_mismatch", "pairing.failed.protocol"},       // PinMismatch
    {"sync.lan.error.interrupted", "pairing.failed.interrupted"},     // Interrupted
    {"sync.lan.error.package_damaged", "pairing.failed.protocol"},    // PackageDamaged
    {"sync.lan.error.package_newer", "pairing.failed.protocol"},      // PackageNewer
    {"sync.lan.error.unavailable", "pairing.failed.unavailable"},     // NotOwner
    {"sync.lan.error.unavailable", "pairing.failed.unavailable"},     // KeyUnavailable
    {"sync.lan.error.unavailable", "pairing.failed.unavailable"},     // Broken
    {"sync.lan.error.unavailable", "pairing.failed.unavailable"},     // NewerFile
    {"sync.lan.error.unavailable", "pairing.failed.unavailable"},     // PortsBusy
    {"sync.lan.error.unavailable", "pairing.failed.storage"},         // Storage
    {"sync.lan.error.already_running", "pairing.failed.unavailable"}, // AlreadyRunning
    {"sync.lan.error.unavailable", "pairing.already_open"},           // PairingAlreadyOpen
}};

// Uses the error's number as the row index, so the table's order must follow the enum's values.
// Busy, with value 2, gives the third row; 31 is refused. A new code needs its row at its own
// position: if only the count grew, the table would still compile and end in a row of null
// pointers.
const ErrorKeys& keysOf(LanError error) {
    const int value = static_cast<int>(error);
    // An enum variable can hold a number that has no name, and operator[] of std::array does not
    // check its index, so the range is tested first.
    if (value < 0 || value >= LanErrors::count) {
        throw ArgumentOutOfRangeException(QStringLiteral("error"), QString::number(value),
                                          QStringLiteral("Not a LAN error code."));
    }
    return errorKeys[static_cast<std::size_t>(value)];
}

} // namespace

QString LanTexts::pullErrorKey(LanError error) {
    return QString::fromLatin1(keysOf(error).pull);
}

QString LanTexts::pairingErrorKey(LanError error) {
    return QString::fromLatin1(keysOf(error).pairing);
}

// Name and address are passed for every code; the catalog text of the code decides which of them
// appear.
QString LanTexts::pullError(LanError error, const QString& name, const std::optional<LanAddress>& address) {
    return Loc::tr(pullErrorKey(error), {{QStringLiteral("name"), name},
                                         {QStringLiteral("address"), addressText(address)}});
}

QString LanTexts::pairingError(LanError error, const std::optional<LanAddress>& address) {
    return Loc::tr(pairingErrorKey(error), {{QStringLiteral("address"), addressText(address)}});
}

// The switch has no default, so a compiler can warn when a new problem lacks a case. The throw
// after it is reached only by a value that matches no case.
std::optional<QString> LanTexts::problemKey(LanProblem problem) {
    switch (problem) {
    case LanProblem::None:
        return std::nullopt;
    case LanProblem::NotOwner:
        return QStringLiteral("settings.sync.lan_not_owner");
    case LanProblem::KeyUnavailable:
        return QStringLiteral("settings.sync.lan_key_unavailable");
    case LanProblem::Broken:
        return QStringLiteral("settings.sync.lan_broken");
    case LanProblem::NewerFile:
        return QStringLiteral("settings.sync.lan_newer");
    case LanProblem::PortsBusy:
        return QStringLiteral("settings.sync.lan_ports_busy");
    }
    throw ArgumentOutOfRangeException(QStringLiteral("problem"), QString::number(static_cast<int>(problem)),
                                      QStringLiteral("Not a LAN service problem."));
}

QString LanTexts::problemText(const LanServiceStatus& status) {
    const std::optional<QString> key = problemKey(status.problem);
    if (!key)
        return QStringLiteral(""); // empty, not null: views bind it as a shown text
    // If the chosen list is a temporary, binding it to this const reference keeps it alive until
    // the function returns.
    const QList<int>& ports = status.busyPorts.isEmpty() ? LanProtocol::servicePorts() : status.busyPorts;
    QStringList texts;
    for (int port : ports)
        texts << QString::number(port);
    // The ports are passed for every problem, although only a text with that placeholder shows
    // them. Ports 5000 and 5001 become "5000, 5001".
    return Loc::tr(*key, {{QStringLiteral("ports"), texts.join(QStringLiteral(", "))}});
}

// Only Storage has a text of its own here; every other code, whatever its row in the table says,
// gets the general text.
QString LanTexts::actionError(LanError error) {
    return Loc::tr(error == LanError::Storage ? QStringLiteral("settings.sync.lan_save_error")
                                              : QStringLiteral("sync.lan.error.unavailable"));
}

// Tests for a value before reading it. The comparison respects case, so "linux" gets its display
// name while "Linux" gets the text for another system.
QString LanTexts::systemName(const std::optional<QString>& platform) {
    if (platform && platformTokens().contains(*platform, Qt::CaseSensitive))
        return SyncPlatform::displayName(*platform);
    return Loc::tr(QStringLiteral("pairing.other_system"));
}

QString LanTexts::quoted(const QString& text) {
    return Loc::tr(QStringLiteral("common.quoted"), {{QStringLiteral("text"), text}});
}

// The question mark keeps a sentence with an address placeholder readable when no address is
// known.
QString LanTexts::addressText(const std::optional<LanAddress>& address) {
    if (!address)
        return QStringLiteral("?");
    return LanAddresses::toIPv4(*address).toString();
}

} // namespace qb
