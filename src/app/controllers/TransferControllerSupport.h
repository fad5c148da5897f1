/*
 * Supplies both halves of the transfer flow with small helpers for translated texts, error
 * messages, display paths and log callbacks, and defines the record that passes between them. The
 * two error helpers rethrow a stored exception locally, because its type can only be told by
 * catching it. The record is filled before the run starts and is then read by executeAsync.
 */
#pragma once

// Shared by the two halves of TransferController (confirmation and execution); not
// for use elsewhere.

#include "app/controllers/TransferController.h"
#include "core/filesystems/RemoteFileSystems.h"
#include "core/loc/Loc.h"
#include "core/transfers/TransferExecutor.h"
#include "core/transfers/TransferTargetException.h"

namespace qb {

namespace transfercontroller {

inline QString loc(const QString& key, const LocArgs& args = {}) {
    return Loc::tr(key, args);
}
inline QString loc(const char* key, const LocArgs& args = {}) {
    return Loc::tr(QString::fromLatin1(key), args);
}

// The pointer must not be null, as rethrowing a null one is undefined. An error not derived from
// std::exception carries no readable text and gets a fixed word.
inline QString messageOf(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return TransferExecutor::errorMessage(e);
    } catch (...) {
        return QStringLiteral("Exception");
    }
}

// Decides the icon in executeAsync: a problem with the target is shown as a warning, any other
// error as critical.
inline bool isTargetError(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const TransferTargetException&) {
        return true;
    } catch (const TransferTargetFolderException&) {
        return true;
    } catch (...) {
        return false;
    }
}

inline QString displayPathOf(const IFileSystem* fileSystem, const QString& path) {
    if (const auto* display = dynamic_cast<const IDisplayPathFileSystem*>(fileSystem))
        return display->displayPath(path);
    return path;
}

// An empty callback takes the log off again, as at the end of runTransferAsync.
inline void setLogCallbacks(const QList<FileSystemPtr>& remotes,
                            const std::function<void(const QString&)>& callback) {
    for (const FileSystemPtr& remote : remotes)
        RemoteFileSystems::setLogCallback(remote, callback);
}

inline constexpr CopyConflictStrategy conflictAnswers[] = {
    CopyConflictStrategy::OverwriteAll, CopyConflictStrategy::OverwriteOlder,
    CopyConflictStrategy::SkipDuplicates, CopyConflictStrategy::Cancel};

} // namespace transfercontroller

// What the confirmation half of the flow hands to the execution half.
struct TransferController::Execution {
    TransferOperation operation = TransferOperation::Copy;
    QList<TransferItem> items;
    CopyConflictStrategy strategy = CopyConflictStrategy::OverwriteAll;
    bool preserveDates = false;
    PathPredicate sourceIgnore;
    PathPredicate destinationIgnore;
    // If set, conflicts are asked about during the run and the progress model is built from items;
    // otherwise it is built from scan.
    bool fast = false;
    bool log = false;
    QString heading;
    QList<FileSystemPtr> remotes;
    TransferScan scan;
    QStringList destinationPaths;
    // The folder the run writes into, checked again as it runs.
    std::optional<TransferTargetFolder> targetFolder;
};

} // namespace qb
