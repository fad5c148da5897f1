/*
 * Builds the short line and the longer tooltip that tell how full a planned disc would be. Both
 * take their numbers from the usage object, which does the clamping and the overflow test, and
 * only format them and choose catalog keys. An absent estimate is a normal state: the line then
 * falls back to a text without sizes, and the tooltip leaves out the data, image and
 * remaining-space lines.
 */
#include "core/burning/DiscTemplateTexts.h"

#include "core/burning/DiscPresets.h"
#include "core/drives/DriveList.h"
#include "core/loc/ByteUnits.h"
#include "core/loc/Loc.h"

namespace qb {

QString DiscTemplateTexts::displayName(const DiscTemplate& discTemplate) {
    // The id is looked up at each call, so an id that is not in the preset table, an empty one
    // included, shows as custom instead of failing.
    if (const std::optional<DiscPreset> preset = DiscPresets::find(discTemplate.preset))
        return preset->label;
    return Loc::tr(QStringLiteral("panel.disc_template.custom"));
}

QString DiscTemplateTexts::line(const DiscTemplateUsage& usage) {
    const QString disc = displayName(usage.discTemplate);
    // Without an estimate the used size would read as 0 and the disc would look empty, so this
    // case is settled before any size is formatted.
    if (!usage.estimate) {
        return Loc::tr(usage.scanning ? QStringLiteral("panel.disc_template.scanning")
                                      : QStringLiteral("panel.disc_template.unknown"),
                       {{QStringLiteral("disc"), disc}});
    }
    // Both texts get the same values. At least one of free and excess is 0, and an image that
    // fills the disc exactly counts as usage with both at 0.
    QString text = Loc::tr(usage.isOverflow() ? QStringLiteral("panel.disc_template.overflow")
                                              : QStringLiteral("panel.disc_template.usage"),
                           {{QStringLiteral("disc"), disc},
                            {QStringLiteral("used"), DriveList::formatDriveSize(usage.usedBytes())},
                            {QStringLiteral("capacity"), DriveList::formatDriveSize(usage.capacityBytes())},
                            {QStringLiteral("percent"), QString::number(usage.usedPercent())},
                            {QStringLiteral("free"), DriveList::formatDriveSize(usage.freeBytes())},
                            {QStringLiteral("excess"), DriveList::formatDriveSize(usage.excessBytes())}});
    // An estimate can be present while a scan is still running; the ellipsis marks the numbers as
    // provisional.
    if (usage.scanning)
        text += QStringLiteral(" …");
    return text;
}

QString DiscTemplateTexts::toolTip(const DiscTemplateUsage& usage) {
    QStringList lines;
    lines << Loc::tr(QStringLiteral("panel.disc_template.tooltip_directory"),
                     {{QStringLiteral("path"), usage.directoryPath}});
    lines << Loc::tr(QStringLiteral("panel.disc_template.tooltip_capacity"),
                     {{QStringLiteral("bytes"), ByteUnits::groupDigits(usage.capacityBytes())}});
    // The capacity above already has the spare areas taken off, so the nominal size is given here
    // to explain the difference.
    if (usage.spareBytes > 0) {
        lines << Loc::tr(
            QStringLiteral("panel.disc_template.tooltip_spare"),
            {{QStringLiteral("spare"), DriveList::formatDriveSize(usage.spareBytes)},
             {QStringLiteral("nominal"), ByteUnits::groupDigits(usage.discTemplate.capacityBytes)}});
    }
    if (usage.estimate) {
        lines << Loc::tr(
            QStringLiteral("panel.disc_template.tooltip_data"),
            {{QStringLiteral("files"), Loc::formatFileCount(usage.estimate->files)},
             {QStringLiteral("directories"), Loc::formatDirectoryCount(usage.estimate->directories)},
             {QStringLiteral("bytes"), ByteUnits::groupDigits(usage.estimate->dataBytes)}});
        lines << Loc::tr(QStringLiteral("panel.disc_template.tooltip_image"),
                         {{QStringLiteral("bytes"), ByteUnits::groupDigits(usage.estimate->imageBytes)}});
        // One of the two lines appears, since the clamped value of the other would be 0.
        if (usage.isOverflow()) {
            lines << Loc::tr(QStringLiteral("panel.disc_template.tooltip_excess"),
                             {{QStringLiteral("bytes"), ByteUnits::groupDigits(usage.excessBytes())}});
        } else {
            lines << Loc::tr(QStringLiteral("panel.disc_template.tooltip_free"),
                             {{QStringLiteral("bytes"), ByteUnits::groupDigits(usage.freeBytes())}});
        }
    }
    if (usage.scanning)
        lines << Loc::tr(QStringLiteral("panel.disc_template.tooltip_scanning"));
    return lines.join(QLatin1Char('\n'));
}

} // namespace qb
