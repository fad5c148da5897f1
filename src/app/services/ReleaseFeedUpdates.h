#pragma once

#include "app/services/IAppUpdates.h"

#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

class QThreadPool;

namespace qb {

// What the build fixes for the updater; tests give their own.
struct ReleaseFeedSettings {
    // The channel (none: no updates).
    std::optional<QString> channel;
    // The trusted Ed25519 public key, PEM (empty: no updates).
    QByteArray publicKeyPem;
    // The per-user install root.
    QString installRoot;
    QString runningVersion;
    QString runningExecutable;
    // Closes the windows and arranges the start of program when the process ends; true
    // when every window closed. Empty: no restart, the new version starts next time.
    std::function<Task<bool>(QString program)> restart;
    // The one thread that writes and hashes downloads, in order; the updater's own when
    // none. It must outlive the updater.
    QThreadPool* writingPool = nullptr;
};

// The program's updater over a channel's signed release feed (the Linux form):
//
// 1. The feed base is the constructor's, else QUILLBARROW_RELEASES_URL, else the
//    built-in address; a build without channel, key or address has no manager, and
//    then nothing is ever requested.
// 2. The check fetches releases.json and releases.json.sig, verifies the Ed25519
//    signature against the built-in key before reading anything, and offers the
//    newest release newer than the running one.
// 3. The download streams the package into <root>/downloads, hashing as it comes, on a
//    writing thread of its own; a package longer than listed is cut off, and nothing is
//    kept unless its size and SHA-256 equal the signed feed's. A download that does not
//    end whole (its window closed meanwhile included) leaves no file: it is removed on
//    the writing thread after the last piece handed to it.
// 4. Apply unpacks the package into versions/<version> (AppInstallRoot) and switches
//    current, then asks for the restart.
// Only HTTPS is spoken, and redirects go to HTTPS only; plain HTTP only to a loopback
// host. Requests end at a 30-minute time-out or when their token is cancelled.
// UI thread only.
class ReleaseFeedUpdates final : public IAppUpdates {
public:
    explicit ReleaseFeedUpdates(std::optional<QString> feedBase = std::nullopt);
    ReleaseFeedUpdates(std::optional<QString> feedBase, ReleaseFeedSettings settings);
    ~ReleaseFeedUpdates() override;

    // The build's settings: its channel, key and install root, the running program.
    static ReleaseFeedSettings buildSettings();
    // The updater's start-up hook, run by main before any window: removes leftover
    // partial directories and downloads and the versions no longer used.
    static void runStartupHook();
    // Whether an address may be requested: https, or http to a loopback host.
    static bool isAllowedAddress(const QString& url);

    bool isInstalled() const override;
    Task<std::optional<AppUpdateInfo>> checkAsync(CancellationToken token) override;
    Task<void> downloadAsync(AppUpdateInfo update, std::function<void(int)> progress,
                                    CancellationToken token) override;
    Task<bool> applyAndRestartAsync(AppUpdateInfo update) override;

private:
    class Manager;
    Manager* manager() const;

    std::optional<QString> feedBase_;
    ReleaseFeedSettings settings_;
    mutable std::shared_ptr<Manager> manager_;
    mutable bool managerMade_ = false;
};

} // namespace qb
