#pragma once

#include "core/archives/ArchiveFormat.h"

#include <QList>
#include <optional>

namespace qb {

// The constant table of formats. Its order decides which format a file name maps
// to: the tar family comes before the single-file formats, so x.tar.gz is a tar.
class ArchiveFormats {
public:
    static const QList<ArchiveFormat>& creatable();
    static const QList<ArchiveFormat>& readOnly();
    static const QList<ArchiveFormat>& all();

    static std::optional<ArchiveFormat> forPath(const QString& path);
    static QString extensionFor(const ArchiveFormat& format);
    // The name without its archive extension; "archive" when nothing would be left.
    static QString archiveBaseName(const QString& name);
    static QList<ArchiveCompressionLevel> levelsFor(const ArchiveFormat& format);
};

} // namespace qb
