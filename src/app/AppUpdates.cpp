/*
 * Builds the release-feed updater from the build's settings plus a restart callback that closes
 * the main windows first; the window is only checked for null, not kept.
 */
#include "app/AppUpdates.h"

#include "app/AppRestart.h"
#include "app/services/ReleaseFeedUpdates.h"
#include "core/Exception.h"

namespace qb {

std::shared_ptr<IAppUpdates> AppUpdates::createDefault(MainWindow* window) {
    if (!window)
        throw ArgumentNullException(QStringLiteral("window"));
    ReleaseFeedSettings settings = ReleaseFeedUpdates::buildSettings();
    settings.restart = [](QString program) -> Task<bool> {
        co_return AppRestart::closeWindowsAndRestart(program);
    };
    return std::make_shared<ReleaseFeedUpdates>(std::nullopt, std::move(settings));
}

} // namespace qb
