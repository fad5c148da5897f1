#pragma once

#include "core/filesystems/FileSystemException.h"

namespace qb {

// A save refused because the file is no longer the one the document was opened from.
class DocumentChangedOnDiskException : public FileSystemException {
public:
    explicit DocumentChangedOnDiskException(const QString& path);
    QString typeName() const override { return QStringLiteral("DocumentChangedOnDiskException"); }
};

} // namespace qb
