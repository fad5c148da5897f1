/*
 * Presents one drive or paired computer as a button with an accessible name and a tooltip. The
 * tooltip is built once on construction; after a language change the bar builds it anew with the
 * static buildTooltip and hands it to setTooltip, which signals only a real change.
 */
#include "app/viewmodels/DriveButtonViewModel.h"

#include "core/drives/DriveList.h"
#include "core/loc/Loc.h"

namespace qb {

DriveButtonViewModel::DriveButtonViewModel(DriveEntry drive, std::optional<QString> peerId, QObject* parent)
    : QObject(parent), drive_(std::move(drive)), peerId_(std::move(peerId)) {
    // Reads the members, since the parameters have been moved from by now.
    tooltip_ = buildTooltip(drive_, peerId_.has_value());
}

QString DriveButtonViewModel::accessibleName() const {
    if (!drive_.name.isEmpty())
        return drive_.name;
    // The path is the last resort, so a drive with neither name nor label is still announced.
    if (!drive_.label.isEmpty())
        return drive_.label;
    return drive_.path;
}

void DriveButtonViewModel::setTooltip(const QString& value) {
    if (tooltip_ == value)
        return;
    tooltip_ = value;
    Q_EMIT tooltipChanged();
}

QString DriveButtonViewModel::buildTooltip(const DriveEntry& drive, bool isPairedComputer) {
    // A computer gets this one line only; its path is the bar's own "lan:" key, not a place on
    // disk.
    if (isPairedComputer)
        return Loc::tr(QStringLiteral("drives.tooltip_peer"), {{QStringLiteral("name"), drive.name}});
    // The name goes into whichever first line is chosen below, where the first match wins: cloud,
    // then a label, then the path "/", then network. A drive at "/" with a label thus gets the
    // name line, not the system one.
    const QString name = drive.name.isEmpty() ? Loc::tr(QStringLiteral("drives.no_label")) : drive.name;
    // "/" is this computer's own disk and a network mount is a server's: neither is an
    // external drive.
    const QString firstKey = drive.isCloud                      ? QStringLiteral("drives.tooltip_cloud")
                             : !drive.label.isEmpty()           ? QStringLiteral("drives.tooltip_name")
                             : drive.path == QLatin1String("/") ? QStringLiteral("drives.tooltip_system")
                             : drive.isNetwork                  ? QStringLiteral("drives.tooltip_network")
                                                                : QStringLiteral("drives.tooltip_external");
    QString text = Loc::tr(firstKey, {{QStringLiteral("name"), name}});
    text += QLatin1Char('\n') +
            Loc::tr(QStringLiteral("drives.tooltip_path"), {{QStringLiteral("path"), drive.path}});
    if (!drive.isAvailable)
        text += QLatin1Char('\n') + Loc::tr(QStringLiteral("drives.tooltip_not_answering"));
    // Both figures must be known, or the space line is left out whole.
    if (drive.totalBytes && drive.freeBytes) {
        text += QLatin1Char('\n') +
                Loc::tr(QStringLiteral("drives.tooltip_space"),
                        {{QStringLiteral("free"), DriveList::formatDriveSize(*drive.freeBytes)},
                         {QStringLiteral("total"), DriveList::formatDriveSize(*drive.totalBytes)}});
    }
    return text;
}

} // namespace qb
