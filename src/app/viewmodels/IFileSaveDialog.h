#pragma once

#include <QString>
#include <optional>
#include "app/viewmodels/Task.h"

namespace qb {

// The file-save picker seam: a local path, or none when the user chose no file.
class IFileSaveDialog {
public:
    virtual ~IFileSaveDialog() = default;
    virtual Task<std::optional<QString>> pickAsync(QString title, QString suggestedFileName) = 0;
};

} // namespace qb
