#pragma once

#include "core/CancellationToken.h"
#include "core/filesystems/FileSystemValues.h"
#include "core/transfers/TransferRecords.h"

#include <functional>
#include <memory>
#include <optional>

namespace qb {

class TransferLog;
class FileMinifierCatalog;

// A predicate or resolver held by pointer, so that two options compare equal exactly
// when they carry the same function object.
using PathPredicate = std::shared_ptr<const std::function<bool(const QString& path)>>;
using ConflictResolver =
    std::shared_ptr<const std::function<CopyConflictStrategy(const CopyConflict&, const CancellationToken&)>>;

inline PathPredicate makePathPredicate(std::function<bool(const QString&)> predicate) {
    return std::make_shared<const std::function<bool(const QString&)>>(std::move(predicate));
}
inline ConflictResolver makeConflictResolver(
    std::function<CopyConflictStrategy(const CopyConflict&, const CancellationToken&)> resolver) {
    return std::make_shared<
        const std::function<CopyConflictStrategy(const CopyConflict&, const CancellationToken&)>>(
        std::move(resolver));
}

// The folder a transfer writes into, which it never makes: the target panel's folder
// or the folder a typed destination lies in. On the local disk its device and inode,
// as the panel listed it or as the last check before the run found it, tell it apart
// from whatever takes its place (the empty mount point of a volume unmounted
// meanwhile); none where the file system has no such identity.
struct TransferTargetFolder {
    QString path;
    std::optional<FileIdentity> identity;
    bool operator==(const TransferTargetFolder&) const = default;
};

// The settings of one transfer run. Every caller sets the first eight members.
struct TransferOptions {
    CopyConflictStrategy strategy = CopyConflictStrategy::Ask;
    // After a file is copied, give the destination the source's modification time.
    bool preserveModifiedTime = false;
    // Called with an entry's source path; true leaves the entry out.
    PathPredicate ignore;
    // Called with an entry's destination path; true leaves the entry out.
    PathPredicate destinationIgnore;
    // Answers the conflict question for strategy Ask.
    ConflictResolver conflictResolver;
    // Before each selected item, make sure its destination's parent exists.
    bool ensureDestinationParents = false;
    // Absent: the process-wide transfer log.
    std::shared_ptr<TransferLog> log;
    // Present: files with a registered extension are written minified.
    std::shared_ptr<const FileMinifierCatalog> minifiers;
    // Present: the run writes only while this folder is still the one recorded, and
    // stops with TransferTargetFolderException once it is not.
    std::optional<TransferTargetFolder> targetFolder;

    TransferLog& logOrDefault() const;
    bool operator==(const TransferOptions&) const = default;
};

} // namespace qb
