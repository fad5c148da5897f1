#pragma once

#include <QString>

namespace qb {

// One nominal disc capacity; Id is the key stored in the settings.
struct DiscPreset {
    QString id;
    QString label;
    qint64 bytes = 0;
    int bluRayLayers = 0;

    // 768 MiB of spare area per Blu-ray recording layer.
    qint64 defaultSpareBytes() const { return qint64(bluRayLayers) * 805306368LL; }
    QString toString() const;
    bool operator==(const DiscPreset&) const = default;
};

} // namespace qb
