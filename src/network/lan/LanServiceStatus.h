#pragma once

#include "network/lan/LanError.h"

#include <QList>
#include <QString>

namespace qb {

enum class LanServiceState {
    Off = 0,     // no runtime
    Running = 1, // runtime present, no pairing window
    Pairing = 2, // runtime present and a pairing window open
};

// Why the service is not running or not fully serving.
enum class LanProblem {
    None = 0,
    NotOwner = 1,       // another process holds the service lock
    KeyUnavailable = 2, // the sync key could not be read or created
    Broken = 3,         // the pairing file or its identity cannot be used
    NewerFile = 4,      // the pairing file comes from a newer format version
    PortsBusy = 5,      // none of the TCP ports could be bound
};

class LanProblems {
public:
    static constexpr int count = 6;

    // The error an operation blocked by the problem raises; Unknown for None.
    static LanError errorOf(LanProblem problem);
    // NotOwner, KeyUnavailable, Broken and NewerFile stop pairing and most operations.
    static bool isBlocking(LanProblem problem);
    static QString name(LanProblem problem);
};

// What the service publishes about itself. Replaced as a whole, never changed in place,
// so any thread may read the current one without a lock.
struct LanServiceStatus {
    LanServiceState state = LanServiceState::Off;
    LanProblem problem = LanProblem::None;
    // The user's serving setting: the pairing file's flag while running, the remembered
    // one while stopped.
    bool serving = true;
    // The TCP ports that failed to open when the problem is PortsBusy, else empty.
    QList<int> busyPorts;

    bool operator==(const LanServiceStatus&) const = default;
    QString toString() const;
};

} // namespace qb
