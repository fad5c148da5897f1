#pragma once

#include "core/archives/ArchiveTypes.h"

#include <QString>
#include <QStringList>

namespace qb {

// One row of the format table: its key, label, extensions (lower case, canonical
// first), compression and whether the program can write it.
struct ArchiveFormat {
    QString key;
    QString labelKey;
    QStringList extensions;
    ArchiveCompression compression = ArchiveCompression::None;
    bool canCreate = false;

    bool operator==(const ArchiveFormat&) const = default;

    bool isZip() const { return key == QLatin1String("zip"); }
    bool isGzip() const { return key == QLatin1String("gzip"); }
    bool isSevenZip() const { return key == QLatin1String("sevenzip"); }
    bool isRar() const { return key == QLatin1String("rar"); }
    bool isSingleFile() const;
    bool isTar() const { return !isZip() && !isGzip() && !isSevenZip() && !isRar() && !isSingleFile(); }
    bool canEncrypt() const { return isZip(); }

    QString toString() const;
};

} // namespace qb
