#pragma once

#include "core/CancellationToken.h"
#include "core/volumes/VolumeFormatInfo.h"

#include <functional>
#include <optional>
#include "app/viewmodels/Task.h"

namespace qb {

// The erase a progress window runs once: blocking, on a worker thread, with the window's
// progress receiver and cancellation.
using VolumeFormatOperation =
    std::function<void(const std::function<void(const QString&)>& progress, const CancellationToken& token)>;

// What the volume format flow asks of the main window: the options dialog, the
// confirmation (Cancel is both default and cancel button) and the progress window.
class IVolumeFormatDialogs {
public:
    virtual ~IVolumeFormatDialogs() = default;

    virtual Task<std::optional<VolumeFormatRequest>> showFormatOptionsAsync(VolumeFormatInfo info) = 0;
    virtual Task<bool> confirmAsync(VolumeFormatRequest request) = 0;
    // True only when the operation succeeded.
    virtual Task<bool> showFormatProgressAsync(VolumeFormatRequest request,
                                                      VolumeFormatOperation operation) = 0;
};

} // namespace qb
