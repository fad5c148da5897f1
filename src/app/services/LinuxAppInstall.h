#pragma once

#include "app/services/IAppInstall.h"

#include <QStringList>
#include <functional>

namespace qb {

// The places the Linux install looks at, as real paths; tests give their own.
struct LinuxInstallPlaces {
    // The running program's file.
    QString runningExecutable;
    // The per-user install root (AppInstallRoot).
    QString installRoot;
    // $XDG_DATA_HOME, by default ~/.local/share: the desktop entry and icon go there.
    QString dataHome;
    // Where a user unpacks a downloaded release for a first start.
    QStringList temporaryPlaces;
    // Closes the windows and arranges the start of program; true when all closed.
    std::function<Task<bool>(QString program)> restart;
};

// The Linux counterpart of starting the program from a mounted disk image: a release
// tree (it has release.toml) unpacked under the temporary directory, the download
// directory or removable media is offered an install into the per-user install root.
// Installing copies the tree into a partial sibling and renames it to
// versions/<version> (AppInstallRoot), switches current, then writes the desktop entry
// (its Exec is current's program) and the icon below $XDG_DATA_HOME, so the desktop's
// menus find the installed copy. Nothing is offered to a build folder or to the
// installed copy itself.
class LinuxAppInstall final : public IAppInstall {
public:
    explicit LinuxAppInstall(LinuxInstallPlaces places);
    // The running system's places: /proc/self/exe, $XDG_DATA_HOME/QuillBarrow, the
    // temporary directory ($TMPDIR, /tmp, /var/tmp), the user's download directory,
    // /media and /run/media.
    static LinuxInstallPlaces systemPlaces();
    // The offer for a release tree of version (none: not a release tree) at a real
    // path: only under one of the temporary places and outside the install root.
    static std::optional<AppInstallOffer> offerFor(const QString& tree, const std::optional<QString>& version,
                                                   const LinuxInstallPlaces& places);
    // The desktop entry that starts program.
    static QByteArray desktopEntry(const QString& program);

    std::optional<AppInstallOffer> offer() const override { return offer_; }
    Task<void> installAsync(AppInstallOffer offer, CancellationToken token) override;
    Task<bool> launchAndQuitAsync(AppInstallOffer offer) override;

private:
    LinuxInstallPlaces places_;
    std::optional<AppInstallOffer> offer_;
};

} // namespace qb
