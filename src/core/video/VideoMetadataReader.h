#pragma once

#include "core/video/VideoMetadata.h"

#include <memory>

namespace qb {

class CancellationToken;
class IFileSystem;
struct FileEntry;

// Reads a video's metadata through any file system, local or remote: only the 16-byte
// headers of the top-level boxes (at most 64 of them) until the movie box, which is
// read up to 4 MiB. A media box before it is stepped over by its size, so a movie box
// at the end of a file of several gigabytes costs at most 65 reads.
class VideoMetadataReader {
public:
    static constexpr int maxBoxes = 64;
    static constexpr qint32 headerLength = 16;
    static constexpr qint32 maxMovieBoxBytes = 4 * 1024 * 1024;

    // None for a malformed or foreign file and for any read failure; cancellation
    // passes on as OperationCanceled.
    static std::optional<VideoMetadata> read(const std::shared_ptr<IFileSystem>& fileSystem,
                                             const FileEntry* entry, const CancellationToken& token);
    static std::optional<VideoMetadata> read(IFileSystem& fileSystem, const FileEntry& entry,
                                             const CancellationToken& token);
};

} // namespace qb
