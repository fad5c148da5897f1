#pragma once

#include "core/burning/DiscImageEstimate.h"
#include "core/configuration/DirectoryMark.h"

#include <QString>
#include <optional>

namespace qb {

// How full the disc of a template-marked directory would be: the estimate of the
// directory (absent until known, or when it could not be made) against the template's
// capacity less the spare areas.
struct DiscTemplateUsage {
    QString directoryPath;
    DiscTemplate discTemplate;
    std::optional<DiscImageEstimate> estimate;
    bool scanning = false;
    qint64 spareBytes = 0;

    // The capacity left for data once the spare areas are taken; 0 at least.
    qint64 capacityBytes() const noexcept;
    // The estimated image size; 0 without an estimate.
    qint64 usedBytes() const noexcept;
    qint64 freeBytes() const noexcept;
    qint64 excessBytes() const noexcept;
    // Whole percent rounded down, may pass 100; 0 for a capacity of 0.
    int usedPercent() const noexcept;
    bool isOverflow() const noexcept;

    bool operator==(const DiscTemplateUsage&) const = default;
    QString toString() const;
};

} // namespace qb
