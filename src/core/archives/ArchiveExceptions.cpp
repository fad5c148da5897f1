/*
 * Builds the archive exceptions whose wording comes from the message catalog, so the throwing code
 * picks a case and passes no text of its own.
 */
#include "core/archives/ArchiveExceptions.h"

#include "core/loc/Loc.h"

namespace qb {

// The inner pointer may be null; when set, it keeps the original exception alive so that a handler
// can still rethrow it.
InvalidArchiveException::InvalidArchiveException(QString message, std::exception_ptr inner)
    : Exception(std::move(message)), inner_(std::move(inner)) {}

InvalidArchiveException InvalidArchiveException::forEntryPath(const QString& entry) {
    return InvalidArchiveException(
        Loc::tr(QStringLiteral("error.archive_entry_path"), {{QStringLiteral("entry"), entry}}));
}

GzipArchiveException GzipArchiveException::singleFileOnly() {
    return GzipArchiveException(Loc::tr(QStringLiteral("error.archive_gzip_single_file")));
}

GzipArchiveException GzipArchiveException::sourceIsTarget() {
    return GzipArchiveException(Loc::tr(QStringLiteral("error.archive_gzip_source_is_target")));
}

} // namespace qb
