#pragma once

#include "core/burning/DiscPreset.h"

#include <QList>
#include <optional>

namespace qb {

// The fixed table of disc types a directory can be marked with.
class DiscPresets {
public:
    static const QList<DiscPreset>& all();
    // Trimmed id compared ignoring ASCII case; nothing when unknown.
    static std::optional<DiscPreset> find(const QString& id);
    // The preset's Blu-ray spare area when spare areas are on, else 0.
    static qint64 spareBytesFor(const QString& presetId, bool spareAreasEnabled);
};

} // namespace qb
