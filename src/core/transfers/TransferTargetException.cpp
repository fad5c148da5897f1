/*
 * Builds the exceptions for a transfer whose target cannot be used, each pairing an error kind and
 * a path with a translated message. Code elsewhere gets the first type through two factories, as
 * its constructor is private, which keeps problem code and text matched. The base class carries
 * the source path, and the target path is held separately.
 */
#include "core/transfers/TransferTargetException.h"

#include "core/loc/DisplayName.h"
#include "core/loc/Loc.h"

namespace qb {

TransferTargetException::TransferTargetException(TransferTargetProblem problem, const QString& sourcePath,
                                                 QString targetPath, const QString& message)
    : FileSystemException(FileSystemExceptionKind::IoError, sourcePath, message), problem_(problem),
      targetPath_(std::move(targetPath)) {}

TransferTargetException TransferTargetException::sameLocation(const QString& sourcePath,
                                                              const QString& targetPath) {
    return TransferTargetException(TransferTargetProblem::SameLocation, sourcePath, targetPath,
                                   Loc::tr(QStringLiteral("error.same_location")));
}

TransferTargetException TransferTargetException::intoItself(const QString& sourcePath,
                                                            const QString& targetPath, const QString& name) {
    return TransferTargetException(
        TransferTargetProblem::IntoItself, sourcePath, targetPath,
        Loc::tr(QStringLiteral("error.transfer_into_self"), {{QStringLiteral("name"), name}}));
}

// The base class keeps the folder path unchanged for callers to compare, and only the message
// shows it in DisplayName's form.
TransferTargetFolderException::TransferTargetFolderException(const QString& folder)
    : FileSystemException(FileSystemExceptionKind::NotFound, folder,
                          Loc::tr(QStringLiteral("status.drop.target_missing"),
                                  {{QStringLiteral("path"), DisplayName::of(folder)}})) {}

} // namespace qb
