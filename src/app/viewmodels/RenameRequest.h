#pragma once

#include "core/filesystems/FileEntry.h"

#include <QString>

namespace qb {

// An inline rename the user committed; the window validates the name and renames.
struct RenameRequest {
    FileEntry entry;
    QString newName;

    bool operator==(const RenameRequest&) const = default;
    QString toString() const {
        return QStringLiteral("RenameRequest { Entry = %1, NewName = %2 }").arg(entry.toString(), newName);
    }
};

} // namespace qb
