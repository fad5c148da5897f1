#pragma once

#include "core/CancellationToken.h"
#include "core/Progress.h"

#include <QStringList>
#include <optional>

namespace qb {

class IFileSystem;

// Removes the files macOS leaves beside and inside what it touches (".DS_Store" and
// the "._" companions) from paths just written, on any file system. The walk never
// enters a linked directory, so it cannot reach metadata outside the written tree,
// and visits each directory once per call. Nothing but cancellation is reported:
// missing files, refused deletions and unreadable directories are skipped.
class MacOsMetadata {
public:
    static bool isMetadataName(const QString& name);
    // Null fs or missing paths are argument errors naming "fs" and "paths".
    static void cleanup(IFileSystem* fs, const std::optional<QStringList>& paths,
                        const ProgressSink<QString>& progress, const CancellationToken& token);
};

} // namespace qb
