#pragma once

#include "app/viewmodels/Task.h"
#include <QString>
#include <optional>

namespace qb {

// The system file-open picker as dialogs see it (SSH keys, the ffmpeg program).
class IFileOpenDialog {
public:
    virtual ~IFileOpenDialog() = default;
    // A local path, or nothing when cancelled.
    virtual Task<std::optional<QString>> pickAsync(QString title, QString initialDirectory,
                                                          QString filterLabel) = 0;
};

} // namespace qb
