#pragma once

#include "core/preview/FilePreviewContent.h"

#include <QByteArray>
#include <functional>

namespace qb {

struct FileEntry;

// Decides what a preview shows from a directory entry and the bytes the caller read (the
// head of the file or all of it): an image by its magic bytes, when the optional check
// (the caller's decoder) accepts them; text when TextDetection says so, decoded whole;
// otherwise binary. Pure, on any thread; text detection looks at 8 KiB at most, but a
// text result decodes all the bytes given.
class FilePreviewContentBuilder {
public:
    using ImageCheck = std::function<bool(const QByteArray&)>;

    static FilePreviewContent build(const FileEntry& entry, const QByteArray& data,
                                    const ImageCheck& imageCheck = {});
    // Video with the entry's size as it is; the caller adds the duration.
    static FilePreviewContent buildVideo(const FileEntry& entry);
    // The line count a text preview shows, as wc -l counts: its line feeds, and one more
    // for a last line without one; none for an empty text.
    static qint32 lineCountOf(const QString& text);
};

} // namespace qb
