#pragma once

#include "network/lan/LanAddress.h"
#include "network/lan/LanError.h"
#include "network/lan/LanServiceStatus.h"

#include <QString>
#include <optional>

namespace qb {

// Texts of the local-network side of settings sync for the user, in the catalog's
// current language. Pure functions, so a call after a language change answers in it.
// One error code reads differently when pulling settings and when pairing (during
// pairing NotPaired means the other window is closed, in a pull that the other computer
// dropped this one), hence two tables.
class LanTexts {
public:
    // Catalog keys of a failed pull and a failed pairing; a code outside the error
    // list is an ArgumentOutOfRangeException naming "error".
    static QString pullErrorKey(LanError error);
    static QString pairingErrorKey(LanError error);

    // name is the paired computer's name; address fills {address} ("?" when unknown).
    static QString pullError(LanError error, const QString& name, const std::optional<LanAddress>& address);
    static QString pairingError(LanError error, const std::optional<LanAddress>& address);

    // The settings window's banner key for the problem: none for None; a value outside
    // the problem list is an ArgumentOutOfRangeException naming "problem".
    static std::optional<QString> problemKey(LanProblem problem);
    // The banner text, empty without a problem. The busy-ports text names the ports that
    // failed, or the protocol's service ports when the status lists none.
    static QString problemText(const LanServiceStatus& status);

    // A change in the LAN section that failed: a save failure for Storage, otherwise
    // the pointer to the Synchronization tab.
    static QString actionError(LanError error);

    // The display name of one of the protocol's platform tokens ("macos", "windows",
    // "linux", compared exactly); any other token, or none, is "another system".
    static QString systemName(const std::optional<QString>& platform);

    // The text between the catalog's quotation marks of the current language.
    static QString quoted(const QString& text);

    // "?" for none; an IPv4-mapped address is written as its IPv4 address.
    static QString addressText(const std::optional<LanAddress>& address);
};

} // namespace qb
