/*
 * Picks the volume actions for the platform and supplies what they share: running alternative
 * commands until one works, path handling, the actions for each kind of volume and building
 * requests with a timeout. The helpers are static and keep no state; what they need comes in as
 * arguments.
 */
#include "core/volumes/VolumeActions.h"

#include "core/loc/Loc.h"
#include "core/mounts/MountTable.h"
#include "core/platform/IProcessRunner.h"
#include "core/platform/SystemProcessRunner.h"
#include "core/volumes/LinuxVolumeActions.h"
#include "core/volumes/MacOsVolumeActions.h"

#include <chrono>

namespace qb {

std::shared_ptr<IVolumeActions> VolumeActions::createDefault(std::shared_ptr<IProcessRunner> runner,
                                                             MountLookup lookup) {
    if (!runner)
        runner = std::make_shared<SystemProcessRunner>();
    // The shared table is asked at each lookup, not once at creation.
    if (!lookup)
        lookup = [](const QString& path) { return MountTable::shared().describe(path); };
#ifdef Q_OS_MACOS
    return std::make_shared<MacOsVolumeActions>(std::move(runner), std::move(lookup));
#else
    return std::make_shared<LinuxVolumeActions>(std::move(runner), std::move(lookup));
#endif
}

// Output of a program that ran outranks a missing one. If the first program is missing, the second
// fails with "busy" and the third is missing, the exception says "busy". A timeout counts as a
// failure even with exit code 0.
void VolumeActions::runFirst(IProcessRunner& runner, const QList<ProcessRequest>& requests,
                             const CancellationToken& token) {
    QString lastFailure;
    for (const auto& request : requests) {
        ProcessResult result;
        try {
            result = runner.run(request, token);
        } catch (const ProcessStartException&) {
            if (lastFailure.isEmpty())
                lastFailure = Loc::tr(QStringLiteral("error.program_missing"),
                                      {{QStringLiteral("program"), request.fileName}});
            continue;
        }
        if (result.exitCode == 0 && !result.timedOut)
            return;
        // Error output comes first; the outer trim removes the joining line break when either part
        // is empty.
        QString failure =
            (result.standardError.trimmed() + QLatin1Char('\n') + result.standardOutput.trimmed()).trimmed();
        if (failure.isEmpty())
            failure = Loc::tr(QStringLiteral("error.program_exit_code"),
                              {{QStringLiteral("program"), request.fileName},
                               {QStringLiteral("code"), QString::number(result.exitCode)}});
        lastFailure = failure;
    }
    throw VolumeActionException(lastFailure);
}

// "/media/usb//" becomes "/media/usb"; the length test keeps the root "/" from becoming empty.
QString VolumeActions::normalize(const QString& path) {
    if (path.size() < 2)
        return path;
    QString result = path;
    while (result.endsWith(QLatin1Char('/')))
        result.chop(1);
    return result;
}

// "/media/usb" gives ("/media", "usb"), and "usb" gives an empty parent. A slash at index 0 has
// its own case because left(0) would lose the root.
std::pair<QString, QString> VolumeActions::splitUnix(const QString& path) {
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return {QString(), path};
    if (slash == 0)
        return {QStringLiteral("/"), path.mid(1)};
    return {path.left(slash), path.mid(slash + 1)};
}

QList<VolumeAction> VolumeActions::actionsFor(VolumeKind kind) {
    switch (kind) {
    case VolumeKind::Optical:
        return {VolumeAction::EjectDisc};
    case VolumeKind::External:
        return {VolumeAction::Unmount, VolumeAction::EjectDrive};
    case VolumeKind::Network:
    case VolumeKind::Fixed:
        break;
    }
    // Reached by network and fixed volumes, and by a value outside the enumeration.
    return {VolumeAction::Unmount};
}

// The LL suffix makes the product 64 bits wide, so large second counts do not overflow int; 30
// becomes 30000 milliseconds.
ProcessRequest VolumeActions::request(const QString& program, const QStringList& arguments,
                                      int timeoutSeconds) {
    return ProcessRequest{program, arguments, std::nullopt,
                          std::chrono::milliseconds(timeoutSeconds * 1000LL)};
}

} // namespace qb
