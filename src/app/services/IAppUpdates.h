#pragma once

#include "app/services/AppUpdateInfo.h"
#include "core/CancellationToken.h"

#include <functional>
#include <optional>
#include "app/viewmodels/Task.h"

namespace qb {

// The window's way to the program's updater. The updates controller runs the flow
// (question, working window, messages); this seam only checks, downloads, installs
// and restarts.
class IAppUpdates {
public:
    virtual ~IAppUpdates() = default;

    // Whether the running copy was installed by this updater; a copy that was not
    // never contacts the feed.
    virtual bool isInstalled() const = 0;
    // A newer release, or none when the program is current or there is no updater.
    virtual Task<std::optional<AppUpdateInfo>> checkAsync(CancellationToken token) = 0;
    // Downloads and verifies the update, reporting whole percentages 0 to 100 on the
    // UI thread. A foreign payload does nothing.
    virtual Task<void> downloadAsync(AppUpdateInfo update, std::function<void(int)> progress,
                                            CancellationToken token) = 0;
    // Installs the downloaded update and asks the program to restart in it. True when
    // the restart is under way (every window has closed, the new version starts when
    // the process ends); false when the update is installed but a window stayed open.
    virtual Task<bool> applyAndRestartAsync(AppUpdateInfo update) = 0;
};

} // namespace qb
