#pragma once

#include "core/CancellationToken.h"
#include "core/volumes/VolumeFormatInfo.h"
#include "core/volumes/VolumeTarget.h"

#include <functional>
#include <optional>

namespace qb {

// Inspects a volume for formatting and erases it. Both calls block.
class IVolumeFormatter {
public:
    virtual ~IVolumeFormatter() = default;

    // None for a volume that must not or cannot be formatted; never throws for a refusal.
    virtual std::optional<VolumeFormatInfo> inspect(const VolumeTarget& target,
                                                    const CancellationToken& token) = 0;
    // Re-inspects and compares the identity first; cancellation counts only until the
    // erase has started.
    virtual void format(const VolumeFormatRequest& request,
                        const std::function<void(const QString&)>& progress,
                        const CancellationToken& token) = 0;
};

} // namespace qb
