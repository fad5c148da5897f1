#pragma once

#include "core/filesystems/FileSystemException.h"

#include <memory>

namespace qb {

enum class TransferTargetProblem { SameLocation = 0, IntoItself = 1 };

// A copy or move whose destination is its source, or lies inside it. Kind IoError,
// path = the source; the message is the user's text from the catalog.
class TransferTargetException : public FileSystemException {
public:
    static TransferTargetException sameLocation(const QString& sourcePath, const QString& targetPath);
    static TransferTargetException intoItself(const QString& sourcePath, const QString& targetPath,
                                              const QString& name);

    TransferTargetProblem problem() const noexcept { return problem_; }
    const QString& targetPath() const noexcept { return targetPath_; }
    QString typeName() const override { return QStringLiteral("TransferTargetException"); }

private:
    TransferTargetException(TransferTargetProblem problem, const QString& sourcePath, QString targetPath,
                            const QString& message);

    TransferTargetProblem problem_;
    QString targetPath_;
};

// The folder a transfer writes into is gone, or another one has taken its path (a
// volume unmounted, a folder deleted or replaced), after the transfer was planned or
// while it ran. Kind NotFound, path = the folder; the message is "status.drop.target_missing".
// It ends the whole run: whatever comes next would be written where the user never chose.
class TransferTargetFolderException : public FileSystemException {
public:
    explicit TransferTargetFolderException(const QString& folder);
    QString typeName() const override { return QStringLiteral("TransferTargetFolderException"); }
};

// The answer to entering a linked directory: a refusal, or whether the link was
// pushed onto the guard's entered stack (then leaveLink must follow, also on failure).
struct LinkExpansion {
    std::shared_ptr<const TransferTargetException> problem;
    bool entered = false;
};

} // namespace qb
