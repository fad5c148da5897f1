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

    // The capacity left for data once the spare areas are taken.
    qint64 usableBytes() const noexcept;
    // Whole percent rounded down; 0 without an estimate or for a capacity of 0 or less.
    int usedPercent() const noexcept;
    bool isOverflow() const noexcept;

    bool operator==(const DiscTemplateUsage&) const = default;
    QString toString() const;
};

} // namespace qb
