/*
 * Holds a fixed table of nominal disc capacities and answers questions from it: which preset an id
 * means, and how much of a Blu-ray disc goes to spare areas. The spare size is either computed
 * forwards from a preset or worked out backwards from a capacity that a drive reports. The table
 * is built once and handed out by reference, while lookups return copies.
 */
#include "core/burning/DiscPresets.h"

#include <algorithm>

namespace qb {

QString DiscPreset::toString() const {
    return QStringLiteral(
               "DiscPreset { Id = %1, Label = %2, Bytes = %3, BluRayLayers = %4, DefaultSpareBytes = %5 }")
        .arg(id, label)
        .arg(bytes)
        .arg(bluRayLayers)
        .arg(defaultSpareBytes());
}

const QList<DiscPreset>& DiscPresets::all() {
    static const QList<DiscPreset> presets = {
        {QStringLiteral("cd-650"), QStringLiteral("CD-R 650 MB"), 681984000LL, 0},
        {QStringLiteral("cd-700"), QStringLiteral("CD-R 700 MB"), 737280000LL, 0},
        {QStringLiteral("cd-800"), QStringLiteral("CD-R 800 MB"), 829440000LL, 0},
        {QStringLiteral("cd-870"), QStringLiteral("CD-R 870 MB"), 912384000LL, 0},
        {QStringLiteral("dvd-r"), QStringLiteral("DVD-R 4.7 GB"), 4707319808LL, 0},
        {QStringLiteral("dvd+r"), QStringLiteral("DVD+R 4.7 GB"), 4700372992LL, 0},
        {QStringLiteral("dvd-r-dl"), QStringLiteral("DVD-R DL 8.5 GB"), 8543666176LL, 0},
        {QStringLiteral("dvd+r-dl"), QStringLiteral("DVD+R DL 8.5 GB"), 8547991552LL, 0},
        {QStringLiteral("bd-25"), QStringLiteral("BD-R 25 GB"), 25025314816LL, 1},
        {QStringLiteral("bd-50"), QStringLiteral("BD-R DL 50 GB"), 50050629632LL, 2},
        {QStringLiteral("bd-100"), QStringLiteral("BD-R XL 100 GB"), 100103356416LL, 3},
        {QStringLiteral("bd-128"), QStringLiteral("BD-R XL 128 GB"), 128001769472LL, 4},
    };
    return presets;
}

std::optional<DiscPreset> DiscPresets::find(const QString& id) {
    const QString wanted = id.trimmed();
    for (const DiscPreset& preset : all()) {
        if (preset.id.compare(wanted, Qt::CaseInsensitive) == 0)
            return preset;
    }
    return std::nullopt;
}

// An unknown id and a CD or DVD preset both give 0, the latter because it has no Blu-ray layers.
// With spare areas on, "bd-50" gives 2 * 805306368 = 1610612736.
qint64 DiscPresets::spareBytesFor(const QString& presetId, bool spareAreasEnabled) {
    if (!spareAreasEnabled)
        return 0;
    const auto preset = find(presetId);
    return preset ? preset->defaultSpareBytes() : 0;
}

std::pair<qint64, qint64> DiscPresets::spareOf(const QString& typeName, qint64 totalBytes) {
    if (totalBytes <= 0)
        return {0, 0};
    QString name = typeName;
    while (!name.isEmpty() && name.front().isSpace())
        name.remove(0, 1);
    if (name.size() < 2 || !name.startsWith(QLatin1String("bd"), Qt::CaseInsensitive))
        return {0, 0};
    QList<DiscPreset> bluRays;
    for (const DiscPreset& preset : all())
        if (preset.bluRayLayers > 0)
            bluRays << preset;
    // The loop below takes the first match, so ascending capacity is what makes it the smallest
    // one, whatever the order of the table.
    std::stable_sort(bluRays.begin(), bluRays.end(),
                     [](const DiscPreset& a, const DiscPreset& b) { return a.bytes < b.bytes; });
    for (const DiscPreset& preset : bluRays) {
        const qint64 difference = preset.bytes - totalBytes;
        // A reported 24220008448 is 805306368 short of bd-25, just within its one layer of spare,
        // and gives (805306368, 25025314816). A reported 25025314816 differs by 0 from bd-25 and
        // by far more than the spare from the larger presets, so it ends as (0, 0).
        if (difference > 0 && difference <= preset.defaultSpareBytes())
            return {difference, preset.bytes};
    }
    return {0, 0};
}

} // namespace qb
