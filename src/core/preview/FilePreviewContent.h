#pragma once

#include "core/preview/PreviewKind.h"

#include <QByteArray>
#include <QString>

namespace qb {

// What the preview of one file shows: an image known by its magic bytes, decoded text
// with its encoding and line count, bytes for a hex view, or a video's size. Callers
// derive completed copies (an image's size and depth, a video's duration) by copying
// and setting members. Data compares by identity: two records holding equal but
// distinct byte arrays differ, so comparing never walks a large buffer.
struct FilePreviewContent {
    PreviewKind kind = PreviewKind::Text;
    qint64 fileSize = 0;
    QString text;
    QString encoding;
    qint32 lineCount = 0;
    QString imageFormat;
    qint32 width = 0;
    qint32 height = 0;
    qint32 depth = 0;
    bool hasAlpha = false;
    QByteArray data;
    // In units of 100 ns.
    qint64 duration = 0;

    bool operator==(const FilePreviewContent& other) const;
    QString toString() const;
};

size_t qHash(const FilePreviewContent& content, size_t seed = 0) noexcept;

QString previewKindName(PreviewKind kind);

} // namespace qb
