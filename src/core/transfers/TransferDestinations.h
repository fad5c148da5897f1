#pragma once

#include "core/CancellationToken.h"
#include "core/filesystems/IFileSystem.h"
#include "core/transfers/TransferOptions.h"

#include <QStringList>
#include <optional>

namespace qb {

class MountTable;
class TransferLog;

// The answer of the same-place check before a transfer: an error with its box title
// and text, or none.
struct TransferTargetCheck {
    bool isError = false;
    std::optional<QString> title;
    std::optional<QString> message;
    bool operator==(const TransferTargetCheck&) const = default;
};

// Whether ignore rules exist over a set of roots and whether any of them applies by
// default.
struct CopyRulesState {
    bool available = false;
    bool defaultEnabled = false;
    bool operator==(const CopyRulesState&) const = default;
};

// What the last check before a transfer found of the folder it writes into
// (TransferDestinations::checkTargetFolder).
struct TargetFolderCheck {
    // The folder that must already exist; empty when the destination names none.
    QString path;
    // It is the target panel's folder, which the panel listed (gone, it "no longer
    // exists"); otherwise the folder a typed destination lies in, which may never have.
    bool listed = false;
    // It is a folder, and on the local disk the one the panel listed where that is known.
    bool present = true;
    // Its device and inode on the local disk: as the panel listed it, else as found now.
    std::optional<FileIdentity> identity;
    bool operator==(const TargetFolderCheck&) const = default;
};

// Entries and their destination paths after the ignore rules, still paired by index.
struct FilteredTransfer {
    QList<FileEntry> entries;
    QStringList destinationPaths;
    bool operator==(const FilteredTransfer&) const = default;
};

// The stateless path and rule helpers of the transfer flow: from the text of the
// copy dialog to one destination per entry, the same-place and into-itself refusal
// shown before any scan, which per-directory ignore rules govern a transfer, and
// whether a preparation window is worth showing. Every comparison is ordinal on
// normalizePath of the path's own file system. The blocking ones ask the file
// systems (and the mount table) and are meant for a worker thread.
class TransferDestinations {
public:
    // "/" becomes the separator on file systems whose separator is "\"; the leading
    // run of separators (or a drive prefix) stays, empty, "." and resolvable ".."
    // components go; an empty result is ".". A null file system is an argument error
    // naming "fileSystem".
    static QString normalizePath(const IFileSystem* fileSystem, const QString& path);

    // One entry: the directory joined with its name; otherwise the directory itself.
    static QString defaultTarget(const QList<FileEntry>& entries, const IFileSystem* targetFileSystem,
                                 const QString& targetDirectory);
    // One destination per entry, in entry order (see the .cpp for the one-entry rule).
    static QStringList resolveDestinations(const QList<FileEntry>& entries, IFileSystem* targetFileSystem,
                                           const QString& targetValue, const CancellationToken& token);
    static QStringList sourceIgnoreRoots(const QList<FileEntry>& entries, const IFileSystem* fileSystem);
    static QStringList destinationIgnoreRoots(const QList<FileEntry>& entries,
                                              const QStringList& destinationPaths,
                                              const IFileSystem* fileSystem);
    static CopyRulesState collectCopyRulesState(IFileSystem* fileSystem, const QStringList& rootPaths,
                                                const CancellationToken& token);
    // Null when not enabled or when no root has rules.
    static PathPredicate buildScopedIgnore(IFileSystem* fileSystem, const QStringList& rootPaths,
                                           bool enabled, const CancellationToken& token);
    static FilteredTransfer filterIgnored(const QList<FileEntry>& entries,
                                          const QStringList& destinationPaths,
                                          const PathPredicate& sourceIgnore,
                                          const PathPredicate& destinationIgnore);
    // Remote sides always; local sides when a path lies on a network mount, or when the
    // mount table cannot tell (a "warning" line in log, the shared log when null). Never
    // throws.
    static bool needsPreparation(const FileSystemPtr& sourceFileSystem, const FileSystemPtr& targetFileSystem,
                                 const QStringList& sourcePaths, const QStringList& destinationPaths,
                                 MountTable& mountTable, TransferLog* log = nullptr);
    static TransferTargetCheck transferTargetError(const QList<FileEntry>& entries,
                                                   const FileSystemPtr& sourceFileSystem,
                                                   const FileSystemPtr& targetFileSystem,
                                                   const QStringList& destinationPaths,
                                                   const QString& titleKey);
    static bool isDescendantPath(const IFileSystem* fileSystem, const QString& parent, const QString& path);
    // The folder that must already exist for a transfer to the destination text: the
    // target directory (the target panel's folder) when the text is it or lies below
    // it, otherwise the folder the typed path lies in. Names below it that do not exist
    // are new and are made by the transfer. A null file system is an argument error
    // naming "targetFileSystem".
    static QString requiredTargetFolder(const IFileSystem* targetFileSystem, const QString& targetDirectory,
                                        const QString& destinationText);
    // Blocking: what that folder is now. On the local disk the target panel's folder
    // must still be the one the panel listed (listedIdentity, when known): an unmounted
    // volume leaves an empty folder of the same path on the disk beneath, a different
    // one. Errors of the check propagate.
    static TargetFolderCheck checkTargetFolder(IFileSystem* targetFileSystem, const QString& targetDirectory,
                                               const std::optional<FileIdentity>& listedIdentity,
                                               const QString& destinationText,
                                               const CancellationToken& token);
    // Exists and is a directory; a FileSystemException answers false.
    static bool existsDirectory(IFileSystem* fileSystem, const QString& path, const CancellationToken& token);
    // The same object, or two file systems on the same connection.
    static bool sameFileSystem(const FileSystemPtr& first, const FileSystemPtr& second);

private:
    // Each root once, the first of those with the same normal form, in order.
    static QStringList distinctRoots(const IFileSystem* fileSystem, const QStringList& rootPaths);
    static QString normalizeWith(QChar separator, const QString& path);
    static bool descendsWith(QChar separator, const QString& parent, const QString& path);
};

} // namespace qb
