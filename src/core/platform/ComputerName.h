#pragma once

#include <QString>
#include <optional>

namespace qb {

// This computer's display name, as other computers are shown it: the name the user gave
// the computer (the pretty host name on freedesktop systems) or else the host name,
// cleaned by DeviceNames.
class ComputerName {
public:
    static QString current();
    // The user's name when it is usable (not blank, at most 1023 UTF-8 bytes), else
    // the machine's host name; cleaned either way.
    static QString choose(const std::optional<QString>& userName, const QString& machineName);
    // PRETTY_HOSTNAME of a machine-info file ("/etc/machine-info"), unquoted.
    static std::optional<QString> prettyHostname(const QString& machineInfoPath);
};

} // namespace qb
