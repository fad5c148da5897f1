/*
 * Works out where the chosen entries of a transfer go and whether they may go there. Typed text
 * becomes destination paths, ignore rules from both sides can then drop pairs, and further checks
 * look at the target folder, at copies onto or into themselves, and at slow locations. Entries and
 * destination paths are parallel lists matched by index, and where both are walked together the
 * shorter one sets the end. Path comparisons rest on normalizeWith, which works on the text alone:
 * it resolves no links and does not fold case.
 */
#include "core/transfers/TransferDestinations.h"

#include "core/Exception.h"
#include "core/filesystems/FileSystemException.h"
#include "core/filesystems/RemoteFileSystems.h"
#include "core/loc/Loc.h"
#include "core/logging/TransferLog.h"
#include "core/mounts/MountTable.h"
#include "core/qbignore/IgnorePredicate.h"
#include "core/qbignore/QbignoreStore.h"

#include <QSet>

namespace qb {

namespace {

void require(const void* value, const char* name) {
    if (!value)
        throw ArgumentNullException(QString::fromLatin1(name));
}

bool isDriveLetter(QChar c) {
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
           (c >= QLatin1Char('A') && c <= QLatin1Char('Z'));
}

// A null pointer counts as not local.
bool isLocalFileSystem(const FileSystemPtr& fileSystem) {
    return fileSystem && fileSystem->capabilities().local;
}

} // namespace

QString TransferDestinations::normalizePath(const IFileSystem* fileSystem, const QString& path) {
    require(fileSystem, "fileSystem");
    return normalizeWith(fileSystem->separator(), path);
}

// Brings different spellings of a path to one form without touching the disk. With a backslash as
// separator, "C:/a/./b/../c" becomes "C:\a\c": the slashes are turned, the prefix "C:\" is set
// aside, "." is skipped and ".." removes "b".
QString TransferDestinations::normalizeWith(QChar separator, const QString& path) {
    QString text = path;
    if (separator == QLatin1Char('\\'))
        text.replace(QLatin1Char('/'), QLatin1Char('\\'));

    qsizetype start = 0;
    if (separator == QLatin1Char('\\') && text.size() >= 2 && isDriveLetter(text[0]) &&
        text[1] == QLatin1Char(':'))
        start = 2;
    // Leading separators stay in the prefix exactly as written, so "\\host\share" keeps both of
    // its own, while repeated ones further on collapse to one.
    while (start < text.size() && text[start] == separator)
        ++start;
    const QString prefix = text.left(start);

    QStringList parts;
    for (const QString& part : text.mid(start).split(separator, Qt::SkipEmptyParts)) {
        if (part == QLatin1String("."))
            continue;
        // A ".." with no name before it is kept, since the text does not tell where it leads:
        // "../x/../../a" becomes "../../a".
        if (part == QLatin1String("..") && !parts.isEmpty() && parts.last() != QLatin1String("..")) {
            parts.removeLast();
            continue;
        }
        parts.append(part);
    }
    const QString result = prefix + parts.join(separator);
    // A path that cancels itself out, such as "a/..", and an empty one both become ".".
    return result.isEmpty() ? QStringLiteral(".") : result;
}

// One entry gets a full path ending in its name, which can then be edited to rename it; several
// entries, or none, get the directory alone.
QString TransferDestinations::defaultTarget(const QList<FileEntry>& entries,
                                            const IFileSystem* targetFileSystem,
                                            const QString& targetDirectory) {
    require(targetFileSystem, "targetFileSystem");
    if (entries.size() == 1)
        return targetFileSystem->join(targetDirectory, {entries.first().name});
    return targetDirectory;
}

// Gives one destination per entry, in the same order. Several entries go under the text as a
// folder, whether or not it exists. For a single entry "logs", a missing "/srv/new" is taken as
// the full new path, an existing "/srv/data" gives "/srv/data/logs", and an existing "/srv/logs"
// stays as typed.
QStringList TransferDestinations::resolveDestinations(const QList<FileEntry>& entries,
                                                      IFileSystem* targetFileSystem,
                                                      const QString& targetValue,
                                                      const CancellationToken& token) {
    require(targetFileSystem, "targetFileSystem");
    const QString text = targetValue.trimmed();
    QStringList destinations;
    if (entries.size() != 1) {
        for (const FileEntry& entry : entries)
            destinations.append(targetFileSystem->join(text, {entry.name}));
        return destinations;
    }
    const FileEntry& entry = entries.first();
    if (!existsDirectory(targetFileSystem, text, token))
        return {text};
    // Typing the name of an existing directory that already carries the entry's name
    // means "merge into it", not "put a second level of the same name inside".
    const QChar separator = targetFileSystem->separator();
    // Without this, "/srv/logs/" would split into an empty last part and miss the comparison with
    // the entry's name.
    QString trimmed = text;
    while (trimmed.endsWith(separator))
        trimmed.chop(1);
    const QString last = trimmed.split(separator).last();
    if (last == entry.name)
        return {text};
    return {targetFileSystem->join(text, {entry.name})};
}

// The distinct parent folders of the entries, in the order they first appear; parents are compared
// as plain text here.
QStringList TransferDestinations::sourceIgnoreRoots(const QList<FileEntry>& entries,
                                                    const IFileSystem* fileSystem) {
    require(fileSystem, "fileSystem");
    QStringList roots;
    QSet<QString> seen;
    for (const FileEntry& entry : entries) {
        const QString parent = fileSystem->parent(entry.path);
        if (!seen.contains(parent)) {
            seen.insert(parent);
            roots.append(parent);
        }
    }
    return roots;
}

// For each pair, the folder the entry lands in and, for a directory, the destination itself, so
// that rules inside a folder being merged into count too. Repeats are left in; distinctRoots drops
// them when the rules are loaded.
QStringList TransferDestinations::destinationIgnoreRoots(const QList<FileEntry>& entries,
                                                         const QStringList& destinationPaths,
                                                         const IFileSystem* fileSystem) {
    require(fileSystem, "fileSystem");
    QStringList roots;
    const qsizetype count = qMin(entries.size(), destinationPaths.size());
    for (qsizetype i = 0; i < count; ++i) {
        roots.append(fileSystem->parent(destinationPaths[i]));
        if (entries[i].isDir())
            roots.append(destinationPaths[i]);
    }
    return roots;
}

// Compares normalised forms but returns the first spelling given: "/a/" and "/a" yield just "/a/".
QStringList TransferDestinations::distinctRoots(const IFileSystem* fileSystem, const QStringList& rootPaths) {
    QStringList roots;
    QSet<QString> seen;
    for (const QString& root : rootPaths) {
        const QString normalized = normalizePath(fileSystem, root);
        if (seen.contains(normalized))
            continue;
        seen.insert(normalized);
        roots.append(root);
    }
    return roots;
}

// Merges the roots with a logical or: one root with rules makes them available, and one that
// enables them by default does so for the whole transfer.
CopyRulesState TransferDestinations::collectCopyRulesState(IFileSystem* fileSystem,
                                                           const QStringList& rootPaths,
                                                           const CancellationToken& token) {
    require(fileSystem, "fileSystem");
    CopyRulesState state;
    for (const QString& root : distinctRoots(fileSystem, rootPaths)) {
        const DirectoryCopyRules rules = QbignoreStore::loadDirectoryCopyRules(fileSystem, root, token);
        state.available = state.available || rules.available;
        state.defaultEnabled = state.defaultEnabled || rules.defaultEnabled;
    }
    return state;
}

// Returns an empty predicate when rules are off or no root has any; filterIgnored takes that as
// "ignore nothing", and other callers must test for it before calling.
PathPredicate TransferDestinations::buildScopedIgnore(IFileSystem* fileSystem, const QStringList& rootPaths,
                                                      bool enabled, const CancellationToken& token) {
    require(fileSystem, "fileSystem");
    if (!enabled)
        return {};
    struct ScopedRoot {
        QString root;
        PathPredicate predicate;
    };
    QList<ScopedRoot> scoped;
    for (const QString& root : distinctRoots(fileSystem, rootPaths)) {
        const DirectoryCopyRules rules = QbignoreStore::loadDirectoryCopyRules(fileSystem, root, token);
        if (rules.available)
            scoped.append({root, IgnorePredicate::build(root, rules.patterns, fileSystem->separator())});
    }
    if (scoped.isEmpty())
        return {};
    // The predicate outlives this call and runs on the executor's thread: it keeps
    // only the separator, not the file system.
    const QChar separator = fileSystem->separator();
    return makePathPredicate([scoped, separator](const QString& path) {
        // Each root's patterns are asked only about paths at or below that root, so rules of one
        // folder do not reach its siblings. One match is enough, and another root cannot take it
        // back.
        for (const ScopedRoot& root : scoped) {
            if (descendsWith(separator, root.root, path) && (*root.predicate)(path))
                return true;
        }
        return false;
    });
}

// Drops a pair when either side is ignored. Entry and destination are kept or dropped together, so
// the two resulting lists still match by index.
FilteredTransfer TransferDestinations::filterIgnored(const QList<FileEntry>& entries,
                                                     const QStringList& destinationPaths,
                                                     const PathPredicate& sourceIgnore,
                                                     const PathPredicate& destinationIgnore) {
    FilteredTransfer kept;
    const qsizetype count = qMin(entries.size(), destinationPaths.size());
    for (qsizetype i = 0; i < count; ++i) {
        if (sourceIgnore && (*sourceIgnore)(entries[i].path))
            continue;
        if (destinationIgnore && (*destinationIgnore)(destinationPaths[i]))
            continue;
        kept.entries.append(entries[i]);
        kept.destinationPaths.append(destinationPaths[i]);
    }
    return kept;
}

// True when looking at the paths may be slow: either side is remote, or a local side has a path on
// a network mount. File systems that are neither remote nor local need no preparation by
// themselves.
bool TransferDestinations::needsPreparation(const FileSystemPtr& sourceFileSystem,
                                            const FileSystemPtr& targetFileSystem,
                                            const QStringList& sourcePaths,
                                            const QStringList& destinationPaths, MountTable& mountTable,
                                            TransferLog* log) {
    if (RemoteFileSystems::isRemote(sourceFileSystem) || RemoteFileSystems::isRemote(targetFileSystem))
        return true;
    const bool sourceLocal = isLocalFileSystem(sourceFileSystem);
    const bool targetLocal = isLocalFileSystem(targetFileSystem);
    if (!sourceLocal && !targetLocal)
        return false;
    // Empty paths are left out of the mount lookup.
    const auto nonEmpty = [](const QStringList& paths) {
        QStringList kept;
        for (const QString& path : paths) {
            if (!path.isEmpty())
                kept.append(path);
        }
        return kept;
    };
    try {
        if (sourceLocal && mountTable.anyNetworkPath(nonEmpty(sourcePaths)))
            return true;
        if (targetLocal && mountTable.anyNetworkPath(nonEmpty(destinationPaths)))
            return true;
    } catch (const std::exception& error) {
        // A mount we cannot look up may be a slow one: the preparation window shows,
        // and the user can cancel it.
        (log ? *log : TransferLog::shared())
            .write(QStringLiteral("mount table not readable: ") + QString::fromUtf8(error.what()),
                   QStringLiteral("warning"));
        return true;
    }
    return false;
}

// Two separate instances can still be the same place, when RemoteFileSystems matches them; a null
// on either side never is.
bool TransferDestinations::sameFileSystem(const FileSystemPtr& first, const FileSystemPtr& second) {
    if (!first || !second)
        return false;
    return first == second || RemoteFileSystems::fileSystemsMatch(first, second);
}

// Returns the first pair that cannot be transferred, with its translated title and message, or a
// default result when there is none.
TransferTargetCheck TransferDestinations::transferTargetError(const QList<FileEntry>& entries,
                                                              const FileSystemPtr& sourceFileSystem,
                                                              const FileSystemPtr& targetFileSystem,
                                                              const QStringList& destinationPaths,
                                                              const QString& titleKey) {
    require(sourceFileSystem.get(), "sourceFileSystem");
    require(targetFileSystem.get(), "targetFileSystem");
    // Equal paths on different file systems name different places, so there is nothing to compare.
    if (!sameFileSystem(sourceFileSystem, targetFileSystem))
        return {};
    const qsizetype count = qMin(entries.size(), destinationPaths.size());
    for (qsizetype i = 0; i < count; ++i) {
        const FileEntry& entry = entries[i];
        // Must come before the descendant test, which also accepts equal paths: a folder sent onto
        // itself would otherwise be reported as going into itself.
        if (normalizePath(sourceFileSystem.get(), entry.path) ==
            normalizePath(targetFileSystem.get(), destinationPaths[i]))
            return {true, Loc::tr(titleKey), Loc::tr(QStringLiteral("error.same_location"))};
        // Sending "/a" to "/a/b" would write into the very tree being read. Only directories can
        // contain their destination.
        if (entry.isDir() && isDescendantPath(sourceFileSystem.get(), entry.path, destinationPaths[i]))
            return {
                true, Loc::tr(titleKey),
                Loc::tr(QStringLiteral("error.transfer_into_self"), {{QStringLiteral("name"), entry.name}})};
    }
    return {};
}

bool TransferDestinations::isDescendantPath(const IFileSystem* fileSystem, const QString& parent,
                                            const QString& path) {
    require(fileSystem, "fileSystem");
    return descendsWith(fileSystem->separator(), parent, path);
}

// Tells whether path is parent itself or lies below it, judged by the normalised text.
bool TransferDestinations::descendsWith(QChar separator, const QString& parent, const QString& path) {
    const QString normalizedParent = normalizeWith(separator, parent);
    const QString normalizedPath = normalizeWith(separator, path);
    if (normalizedParent == normalizedPath)
        return true;
    QString prefix = normalizedParent;
    if (prefix != QString(separator)) {
        // The prefix ends in exactly one separator, so "/srv/a" covers "/srv/a/x" but not
        // "/srv/ab". A bare drive such as "C:\" still ends in one after normalising, hence the
        // trimming.
        while (prefix.endsWith(separator))
            prefix.chop(1);
        prefix += separator;
    }
    return normalizedPath.startsWith(prefix);
}

// Picks the folder that must already exist before the transfer. With "/srv" in the panel,
// "/srv/new/x" requires "/srv", while "/opt/x" requires "/opt".
QString TransferDestinations::requiredTargetFolder(const IFileSystem* targetFileSystem,
                                                   const QString& targetDirectory,
                                                   const QString& destinationText) {
    require(targetFileSystem, "targetFileSystem");
    const QString text = destinationText.trimmed();
    // The panel's folder holds the default destination and anything typed below it; a
    // new folder typed below it is made, the panel's folder itself never.
    if (!targetDirectory.isEmpty() && isDescendantPath(targetFileSystem, targetDirectory, text))
        return targetDirectory;
    // Typed elsewhere: the last name is the new one, the folder it goes into is not.
    return targetFileSystem->parent(text);
}

// Looks up the required folder and, on a local file system, also whether it is still the same
// folder the panel listed. A different folder now standing at that path counts as not present.
TargetFolderCheck TransferDestinations::checkTargetFolder(IFileSystem* targetFileSystem,
                                                          const QString& targetDirectory,
                                                          const std::optional<FileIdentity>& listedIdentity,
                                                          const QString& destinationText,
                                                          const CancellationToken& token) {
    require(targetFileSystem, "targetFileSystem");
    TargetFolderCheck check;
    check.path = requiredTargetFolder(targetFileSystem, targetDirectory, destinationText);
    // No folder can be named from the text, so nothing is looked up.
    if (check.path.isEmpty())
        return check;
    check.listed = !targetDirectory.isEmpty() && check.path == targetDirectory;
    // Other file systems are asked only whether the path is a directory; no identity is filled in.
    if (!targetFileSystem->capabilities().local) {
        check.present = targetFileSystem->isDirectory(check.path, token);
        return check;
    }
    token.throwIfCancelled();
    // The listed identity belongs to the panel's folder, so it says nothing about a folder typed
    // elsewhere.
    const std::optional<FileIdentity> expected = check.listed ? listedIdentity : std::nullopt;
    const FileProbe probe = FileProbe::of(check.path, true);
    if (probe.status == FileProbeStatus::Unknown) {
        // Not even to be looked at: whether it is a folder is all there is to tell.
        check.present = targetFileSystem->isDirectory(check.path, token);
        check.identity = expected;
        return check;
    }
    check.present = probe.status == FileProbeStatus::Exists && probe.fileType == FileType::Directory &&
                    (!expected || probe.identity == *expected);
    // Without a listed identity the one just probed is handed back.
    check.identity = expected ? expected : std::optional<FileIdentity>(probe.identity);
    return check;
}

// Only FileSystemException is turned into "no"; exceptions of other types pass through to the
// caller.
bool TransferDestinations::existsDirectory(IFileSystem* fileSystem, const QString& path,
                                           const CancellationToken& token) {
    require(fileSystem, "fileSystem");
    try {
        return fileSystem->exists(path, token) && fileSystem->isDirectory(path, token);
    } catch (const FileSystemException&) {
        // Not a directory we can use: the destination is then taken as typed.
        return false;
    }
}

} // namespace qb
