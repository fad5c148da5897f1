#pragma once

#include "core/burning/DiscPreset.h"

#include <QList>
#include <optional>
#include <utility>

namespace qb {

// The fixed table of disc types a directory can be marked with.
class DiscPresets {
public:
    static const QList<DiscPreset>& all();
    // Trimmed id compared ignoring ASCII case; nothing when unknown.
    static std::optional<DiscPreset> find(const QString& id);
    // The preset's Blu-ray spare area when spare areas are on, else 0.
    static qint64 spareBytesFor(const QString& presetId, bool spareAreasEnabled);
    // A Blu-ray medium that reports its capacity less the spare areas: (spare bytes,
    // nominal bytes) of the smallest Blu-ray preset whose spare area explains the
    // difference; (0, 0) for anything else.
    static std::pair<qint64, qint64> spareOf(const QString& typeName, qint64 totalBytes);
};

} // namespace qb
