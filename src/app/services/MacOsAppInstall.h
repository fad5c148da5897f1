#pragma once

#include "app/services/IAppInstall.h"

#include <memory>

namespace qb {

class IProcessRunner;

// The macOS install: a bundle started from a mounted disk image (a path under
// "/Volumes/") is copied with ditto into the Applications folder of the user's home,
// loses its quarantine attribute and is started with open -n. The path rules are
// plain text and compiled everywhere; the install itself only on macOS.
class MacOsAppInstall
#ifdef Q_OS_MACOS
    final : public IAppInstall
#endif
{
public:
    // The innermost enclosing folder whose name ends in ".app"; empty when none.
    static QString bundlePath(const QString& directory);
    static std::optional<AppInstallOffer> offerFor(const QString& bundlePath, const QString& homeDirectory,
                                                   bool isMacOS);

#ifdef Q_OS_MACOS
    explicit MacOsAppInstall(std::shared_ptr<IProcessRunner> runner = {});
    std::optional<AppInstallOffer> offer() const override { return offer_; }
    Task<void> installAsync(AppInstallOffer offer, CancellationToken token) override;
    Task<bool> launchAndQuitAsync(AppInstallOffer offer) override;

private:
    std::shared_ptr<IProcessRunner> runner_;
    std::optional<AppInstallOffer> offer_;
#endif
};

} // namespace qb
