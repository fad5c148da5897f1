#pragma once

#include "core/platform/AssociatedApplication.h"

#include <QList>
#include <functional>
#include "app/viewmodels/Task.h"

namespace qb {

// The applications able to open a local file, and the launch of one of them: the
// "Open with" of the preview of a video.
struct PreviewApplications {
    std::function<Task<QList<AssociatedApplication>>()> listAsync;
    // Whether the launch was started.
    std::function<bool(const AssociatedApplication&)> open;
};

} // namespace qb
