/*
 * Chooses the formatter at compile time by platform and hands it the process runner.
 */
#include "app/platform/VolumeFormatters.h"

#include "app/platform/UdisksVolumeFormatter.h"
#include "core/platform/SystemProcessRunner.h"
#include "core/volumes/MacOsVolumeFormatter.h"

namespace qb {

std::shared_ptr<IVolumeFormatter> VolumeFormatters::createDefault(std::shared_ptr<IProcessRunner> runner) {
    if (!runner)
        runner = std::make_shared<SystemProcessRunner>();
#ifdef Q_OS_MACOS
    return std::make_shared<MacOsVolumeFormatter>(std::move(runner));
#else
    // The service object opens no connection here; it asks for the system bus when a call is made.
    return std::make_shared<UdisksVolumeFormatter>(std::move(runner), UdisksVolumeFormatter::systemService());
#endif
}

} // namespace qb
