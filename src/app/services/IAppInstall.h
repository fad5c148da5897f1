#pragma once

#include "core/CancellationToken.h"

#include <QString>
#include <optional>
#include "app/viewmodels/Task.h"

namespace qb {

// Where the running program is and where an install would put it.
struct AppInstallOffer {
    QString source;
    QString target;
    bool operator==(const AppInstallOffer&) const = default;
};

// The install seam: whether the program runs from a temporary place and can be
// installed for the user, the install itself, and the restart into the installed copy.
class IAppInstall {
public:
    virtual ~IAppInstall() = default;

    // Fixed when the object is made; none when there is nothing to offer.
    virtual std::optional<AppInstallOffer> offer() const = 0;
    // Fails with an error whose message is shown; a cancellation ends it quietly.
    virtual Task<void> installAsync(AppInstallOffer offer, CancellationToken token) = 0;
    // Starts the installed copy and ends this program. True when that is under way;
    // false when a window refused to close (the copy is installed all the same).
    virtual Task<bool> launchAndQuitAsync(AppInstallOffer offer) = 0;
};

} // namespace qb
