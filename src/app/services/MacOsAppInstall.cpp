/*
 * Finds the bundle the program runs from, offers to copy it to the user's Applications folder when
 * it lies on a mounted volume, and does so with system tools. The two path functions work on text
 * alone and need no file access. On macOS the constructor combines them into the stored offer,
 * installAsync() copies on a worker, and launchAndQuitAsync() opens the copy and ends this
 * process.
 */
#include "app/services/MacOsAppInstall.h"

#ifdef Q_OS_MACOS
#include "app/viewmodels/WorkerTask.h"
#include "core/filesystems/FileSystemException.h"
#include "core/platform/SystemProcessRunner.h"

#include <QCoreApplication>
#include <QDir>
#endif

namespace qb {

QString MacOsAppInstall::bundlePath(const QString& directory) {
    if (directory.isEmpty())
        return {};
    QString path = directory;
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    // Cuts one component per round: /Volumes/Q/Q.app/Contents/MacOS is reduced twice and gives
    // /Volumes/Q/Q.app. The search ends at the first component, or at a relative name without a
    // slash.
    while (!path.isEmpty()) {
        if (path.size() > 3 && path.endsWith(QLatin1String(".app")))
            return path;
        const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
        if (slash <= 0)
            break;
        path.truncate(slash);
    }
    return {};
}

std::optional<AppInstallOffer> MacOsAppInstall::offerFor(const QString& bundlePath, const QString& homeDirectory,
                                                         bool isMacOS) {
    if (!isMacOS || bundlePath.isEmpty() || homeDirectory.isEmpty() ||
        !bundlePath.startsWith(QLatin1String("/Volumes/")))
        return std::nullopt;
    // Trailing slashes are cut to avoid a double one: /Users/a/ and Q.app give
    // /Users/a/Applications/Q.app.
    QString home = homeDirectory;
    while (home.endsWith(QLatin1Char('/')))
        home.chop(1);
    return AppInstallOffer{bundlePath,
                           home + QStringLiteral("/Applications/") + bundlePath.section(QLatin1Char('/'), -1)};
}

#ifdef Q_OS_MACOS

// The offer is computed once, from the application's directory, so the QCoreApplication must exist
// before this object.
MacOsAppInstall::MacOsAppInstall(std::shared_ptr<IProcessRunner> runner)
    : runner_(runner ? std::move(runner) : std::make_shared<SystemProcessRunner>()),
      offer_(offerFor(bundlePath(QCoreApplication::applicationDirPath()), QDir::homePath(), true)) {}

Task<void> MacOsAppInstall::installAsync(AppInstallOffer offer, CancellationToken token) {
    // The worker shares ownership of the runner and does not depend on this object.
    std::shared_ptr<IProcessRunner> runner = runner_;
    auto copying = WorkerTask::run(nullptr, token, [runner, offer, token] {
        QDir().mkpath(offer.target.left(offer.target.lastIndexOf(QLatin1Char('/'))));
        const ProcessResult copied =
            runner->run({QStringLiteral("/usr/bin/ditto"), {offer.source, offer.target}, std::nullopt, std::nullopt},
                        token);
        if (copied.exitCode != 0) {
            const QString error = copied.standardError.trimmed();
            throw FileSystemException(FileSystemExceptionKind::IoError, offer.target,
                                      error.isEmpty() ? QStringLiteral("ditto: kod %1").arg(copied.exitCode) : error);
        }
        // The copy is complete by now, so failing to remove the attribute does not fail the
        // install: the exit code is ignored and exceptions are swallowed. Cancellation alone is
        // passed on.
        try {
            runner->run({QStringLiteral("/usr/bin/xattr"),
                         {QStringLiteral("-d"), QStringLiteral("-r"), QStringLiteral("com.apple.quarantine"),
                          offer.target},
                         std::nullopt,
                         std::nullopt},
                        token);
        } catch (const OperationCanceled&) {
            throw;
        } catch (...) {
        }
    });
    co_await std::move(copying);
}

Task<bool> MacOsAppInstall::launchAndQuitAsync(AppInstallOffer offer) {
    // Without -n, open could bring the running copy to the front instead of starting the installed
    // one.
    runner_->start({QStringLiteral("/usr/bin/open"), {QStringLiteral("-n"), offer.target}, std::nullopt, std::nullopt});
    QCoreApplication::quit();
    co_return true;
}

#endif

} // namespace qb
