/*
 * Creates the installer for the platform it is built on; outside macOS it also supplies the
 * restart callback, which closes the main windows before the new program may start.
 */
#include "app/AppInstalls.h"

#include "app/AppRestart.h"
#include "app/services/LinuxAppInstall.h"
#include "app/services/MacOsAppInstall.h"

namespace qb {

std::shared_ptr<IAppInstall> AppInstalls::createDefault() {
#ifdef Q_OS_MACOS
    return std::make_shared<MacOsAppInstall>();
#else
    LinuxInstallPlaces places = LinuxAppInstall::systemPlaces();
    places.restart = [](QString program) -> Task<bool> {
        co_return AppRestart::closeWindowsAndRestart(program);
    };
    return std::make_shared<LinuxAppInstall>(std::move(places));
#endif
}

} // namespace qb
