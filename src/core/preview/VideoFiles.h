#pragma once

#include <QSet>
#include <QString>

namespace qb {

struct FileEntry;

// Names the Functions menu and the preview treat as videos: a file whose extension is in
// either of two sets of lower-case extensions with their dots.
class VideoFiles {
public:
    static const QSet<QString>& commonExtensions();
    static const QSet<QString>& mediaTypeExtensions();
    // False for a directory; otherwise whether entry.extension() is in either set.
    static bool isVideoFile(const FileEntry& entry);
};

} // namespace qb
