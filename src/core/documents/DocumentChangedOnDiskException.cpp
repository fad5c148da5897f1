/*
 * Builds an I/O error carrying the path, so handlers of FileSystemException catch this refusal
 * too.
 */
#include "core/documents/DocumentChangedOnDiskException.h"

namespace qb {

DocumentChangedOnDiskException::DocumentChangedOnDiskException(const QString& path)
    : FileSystemException(FileSystemExceptionKind::IoError, path,
                          QStringLiteral("Plik zmienił się na dysku od otwarcia: ") + path) {}

} // namespace qb
