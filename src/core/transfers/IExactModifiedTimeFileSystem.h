#pragma once

#include "core/filesystems/IFileSystem.h"

#include <QDateTime>
#include <optional>

namespace qb {

// A file system whose listings give modification times only roughly (FTP LIST) but
// that can ask the server for one file's exact time (MDTM). The transfer engine asks
// it for each file it copies from there when times are preserved.
class IExactModifiedTimeFileSystem : public virtual IFileSystem {
public:
    // None when the server gives no time; runs inside the file system's reconnecting
    // guard, and failures are raised.
    virtual std::optional<QDateTime> exactModifiedTime(const QString& path, const CancellationToken& token) = 0;
};

} // namespace qb
