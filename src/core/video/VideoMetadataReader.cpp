/*
 * Finds the movie box of an MP4 or QuickTime file with small ranged reads and passes its bytes to
 * VideoMetadata::parse(). walk() reads one box header at a time and uses the box size to jump to
 * the next; the read() overloads check the arguments and turn failures into an empty result.
 */
#include "core/video/VideoMetadataReader.h"

#include "core/CancellationToken.h"
#include "core/Exception.h"
#include "core/filesystems/FileEntry.h"
#include "core/filesystems/IFileSystem.h"

#include <cstring>

namespace qb {

namespace {

quint32 readU32(const char* p) {
    const auto* u = reinterpret_cast<const uchar*>(p);
    return (quint32(u[0]) << 24) | (quint32(u[1]) << 16) | (quint32(u[2]) << 8) | quint32(u[3]);
}

std::optional<VideoMetadata> walk(IFileSystem& fileSystem, const FileEntry& entry,
                                  const CancellationToken& token) {
    qint64 offset = 0;
    for (int boxes = 0; boxes < VideoMetadataReader::maxBoxes; ++boxes) {
        token.throwIfCancelled();
        const QByteArray header =
            fileSystem.readFileRange(entry.path, offset, VideoMetadataReader::headerLength, token);
        // A short read means the end of the file; 8 bytes are the least that hold a size and a
        // type.
        if (header.size() < 8)
            return std::nullopt;
        const quint32 sizeField = readU32(header.constData());
        qint64 size = 0;
        qint64 headerLength = 8;
        // A size field of 1 announces a 64-bit size behind the type, and 0 a box that runs to the
        // end of the file.
        if (sizeField == 1) {
            if (header.size() < 16)
                return std::nullopt;
            size = static_cast<qint64>((quint64(readU32(header.constData() + 8)) << 32) |
                                       readU32(header.constData() + 12));
            headerLength = 16;
        } else if (sizeField == 0) {
            size = std::max<qint64>(8, entry.size - offset);
        } else {
            size = sizeField;
        }
        // A box cannot be smaller than its own header. This also stops a 64-bit size that turned
        // negative in the cast, which would move the offset backwards.
        if (size < headerLength)
            return std::nullopt;
        if (std::memcmp(header.constData() + 4, "moov", 4) == 0) {
            // The box size includes the header, so the read starts at the header again. A larger
            // box is cut off, and parse() works with the part it gets.
            const auto count =
                static_cast<qint32>(std::min<qint64>(size, VideoMetadataReader::maxMovieBoxBytes));
            return VideoMetadata::parse(fileSystem.readFileRange(entry.path, offset, count, token));
        }
        if (size > std::numeric_limits<qint64>::max() - offset)
            return std::nullopt;
        offset += size;
        // With no known file size the walk ends at a short read, a bad size or the box limit.
        if (entry.size > 0 && offset >= entry.size)
            return std::nullopt;
    }
    return std::nullopt;
}

} // namespace

std::optional<VideoMetadata> VideoMetadataReader::read(const std::shared_ptr<IFileSystem>& fileSystem,
                                                       const FileEntry* entry,
                                                       const CancellationToken& token) {
    if (!fileSystem)
        throw ArgumentNullException(QStringLiteral("fileSystem"));
    if (!entry)
        throw ArgumentNullException(QStringLiteral("entry"));
    // The null checks stay outside the try block of the other overload, so their exceptions reach
    // the caller.
    return read(*fileSystem, *entry, token);
}

std::optional<VideoMetadata> VideoMetadataReader::read(IFileSystem& fileSystem, const FileEntry& entry,
                                                       const CancellationToken& token) {
    try {
        return walk(fileSystem, entry, token);
    } catch (const OperationCanceled&) {
        // Handled ahead of the general case so that a cancellation does not become an empty
        // result.
        throw;
    } catch (const std::exception&) {
        // A read failure, a lost connection or a file that is not what its name says
        // all mean the same to the caller: no facts to show.
        if (token.isCancellationRequested())
            throw OperationCanceled();
        return std::nullopt;
    }
}

} // namespace qb
