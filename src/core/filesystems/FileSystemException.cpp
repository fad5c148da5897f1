/*
 * Constructs the file-system errors: the general one takes over the texts and inner exception
 * given to it, while the verification one fixes its kind as IoError and builds a translated
 * message naming the path.
 */
#include "core/filesystems/FileSystemException.h"

#include "core/loc/Loc.h"

namespace qb {

FileSystemException::FileSystemException(FileSystemExceptionKind kind, QString path, QString message,
                                         std::exception_ptr inner)
    : Exception(std::move(message)), kind_(kind), path_(std::move(path)), inner_(std::move(inner)) {}

TransferVerificationException::TransferVerificationException(const QString& path)
    : FileSystemException(FileSystemExceptionKind::IoError, path,
                          Loc::tr(QStringLiteral("error.transfer_verification_failed"), {{QStringLiteral("path"), path}})) {}

} // namespace qb
