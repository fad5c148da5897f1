/*
 * Decides whether a copy or move would land on or inside its own source, and whether following a
 * linked directory would loop or read what the transfer writes. findProblem chooses between the
 * LAN file system's own check, a local check and a text comparison, and returns the exception
 * instead of throwing it. enterLink pushes the canonical position of an entered link onto a stack
 * that later link checks read, and leaveLink pops it. The local checks combine file identities
 * with canonical paths. The stack and the two directory caches are shared state under mutex_.
 */
#include "core/transfers/TransferTargetGuard.h"

#include "core/Exception.h"
#include "core/filesystems/CanonicalPath.h"
#include "core/filesystems/ILanFileSystem.h"
#include "core/filesystems/LocalPath.h"
#include "core/transfers/TransferPaths.h"

#include <system_error>

namespace qb {

namespace {

bool isLocal(const IFileSystem& fileSystem) {
    return fileSystem.capabilities().local;
}

// Equal or strictly inside, with the volume's letter-case rule.
bool equalOrInside(const QString& ancestor, const QString& path) {
    return PathCase::equal(ancestor, path) || CanonicalPath::isInside(ancestor, path);
}

std::optional<QString> parentOf(const QString& path) {
    return CanonicalPath::split(path).first;
}

} // namespace

TransferTargetGuard::TransferTargetGuard(bool probeLocalFiles) : probeLocalFiles_(probeLocalFiles) {}

std::optional<TransferTargetException>
TransferTargetGuard::findProblem(IFileSystem& sourceFileSystem, const QString& sourcePath,
                                 const std::optional<FileEntry>& sourceEntry, IFileSystem& targetFileSystem,
                                 const QString& targetPath, const CancellationToken& token) {
    token.throwIfCancelled();
    std::optional<TransferTargetProblem> problem;
    // The order matters: a LAN source answers for itself before its capabilities are looked at.
    // Path text is compared only within one file system object, because /data on two servers names
    // two different directories.
    if (auto* lan = dynamic_cast<ILanFileSystem*>(&sourceFileSystem))
        problem = lan->findTargetProblem(sourcePath, targetFileSystem, targetPath, token);
    else if (isLocal(sourceFileSystem) && isLocal(targetFileSystem))
        problem = localProblem(sourcePath, sourceEntry, targetPath);
    else if (&sourceFileSystem == &targetFileSystem)
        problem = textProblem(sourceFileSystem, sourcePath, sourceEntry, targetPath);
    return exception(problem, sourceFileSystem, sourcePath, sourceEntry, targetPath);
}

std::optional<TransferTargetException>
TransferTargetGuard::exception(std::optional<TransferTargetProblem> problem,
                               const IFileSystem& sourceFileSystem, const QString& sourcePath,
                               const std::optional<FileEntry>& sourceEntry, const QString& targetPath) {
    if (!problem)
        return std::nullopt;
    if (*problem == TransferTargetProblem::SameLocation)
        return TransferTargetException::sameLocation(sourcePath, targetPath);
    const QString name =
        sourceEntry ? sourceEntry->name : TransferPaths::pathName(sourceFileSystem, sourcePath);
    return TransferTargetException::intoItself(sourcePath, targetPath, name);
}

std::optional<TransferTargetProblem>
TransferTargetGuard::textProblem(const IFileSystem& fileSystem, const QString& sourcePath,
                                 const std::optional<FileEntry>& sourceEntry, const QString& targetPath) {
    const QString source = TransferPaths::normalize(fileSystem, sourcePath);
    const QString target = TransferPaths::normalize(fileSystem, targetPath);
    if (source == target)
        return TransferTargetProblem::SameLocation;
    // The separator at the end keeps siblings apart: source /a gives the prefix /a/, which matches
    // /a/b but not /ab. A root source stays / instead of becoming //, which would match nothing. A
    // source without an entry is treated as a possible directory.
    const QString separator(fileSystem.separator());
    const QString prefix = source == separator ? separator : source + separator;
    if ((!sourceEntry || sourceEntry->isDir()) && target.startsWith(prefix))
        return TransferTargetProblem::IntoItself;
    return std::nullopt;
}

// With probing off every answer is Unknown, so the callers must treat Unknown as undecided and
// fall back on canonical paths, never as Missing.
FileProbe TransferTargetGuard::probe(const QString& path, bool followLinks) const {
    return probeLocalFiles_ ? FileProbe::of(path, followLinks) : FileProbe::unknown();
}

std::optional<TransferTargetProblem>
TransferTargetGuard::localProblem(const QString& sourcePath, const std::optional<FileEntry>& sourceEntry,
                                  const QString& targetPath) {
    try {
        const auto source = CanonicalPath::fullPath(sourcePath);
        const auto target = CanonicalPath::fullPath(targetPath);
        if (!source || !target)
            return std::nullopt;
        const FileProbe targetProbe = probe(*target, false);
        // A missing target is not the source, and a source that is no directory cannot contain it,
        // so an ordinary copy to a new name ends here without a second probe. A directory must go
        // on: copying /a to a missing /a/b still lands inside it.
        if (targetProbe.status == FileProbeStatus::Missing && sourceEntry && !sourceEntry->isDir())
            return std::nullopt;
        const FileProbe sourceProbe = probe(*source, false);
        // This has to come before the exits for files and links below, since those too can be
        // copied onto themselves.
        if (isSameObject(*source, sourceProbe, *target, targetProbe))
            return TransferTargetProblem::SameLocation;

        // Only a real directory can contain the target. A linked one is left to enterLink, which
        // checks it when the walk wants to follow it.
        if (sourceEntry) {
            if (sourceEntry->fileType == FileType::Symlink || !sourceEntry->isDir())
                return std::nullopt;
        } else {
            const bool link = sourceProbe.status == FileProbeStatus::Exists
                                  ? sourceProbe.fileType == FileType::Symlink
                                  : isLink(*source);
            if (link)
                return std::nullopt;
        }
        // The probe overrules the listed entry, which may be older than what is on disk now.
        if (sourceProbe.status == FileProbeStatus::Exists && sourceProbe.fileType != FileType::Directory)
            return std::nullopt;

        const QString canonicalTargetPath = canonicalTarget(*target, targetProbe);
        const QString canonicalSource = canonicalEntry(*source);
        if (CanonicalPath::isInside(canonicalSource, canonicalTargetPath))
            return TransferTargetProblem::IntoItself;
        // Identities catch a source directory that the target's path reaches under another
        // spelling, which the path comparison above misses. The walk starts at the target's parent
        // because the target itself was already compared by isSameObject.
        if (sourceProbe.status == FileProbeStatus::Exists &&
            hasIdentityOnPath(canonicalTargetPath, false, sourceProbe.identity))
            return TransferTargetProblem::IntoItself;
        return std::nullopt;
    } catch (const std::system_error&) {
        // A path that cannot be probed or resolved cannot be shown to be the source; the
        // copy itself then meets the same error and reports it.
        return std::nullopt;
    } catch (const FileSystemException&) {
        return std::nullopt;
    }
}

// Compares by identity while the probes give one, and by canonical path when one of them is
// Unknown or the source was not found. Two names of one file in different directories count as
// different objects.
bool TransferTargetGuard::isSameObject(const QString& source, const FileProbe& sourceProbe,
                                       const QString& target, const FileProbe& targetProbe) {
    if (targetProbe.status == FileProbeStatus::Missing)
        return false;
    if (sourceProbe.status == FileProbeStatus::Exists && targetProbe.status == FileProbeStatus::Exists) {
        if (sourceProbe.identity == targetProbe.identity)
            return !areDistinctHardLinks(source, sourceProbe, target);
        // With different identities only a link can still lead to the source, as when /b links to
        // /a and /a is copied to /b. A dangling link leads to nothing that exists, so it is not
        // the source.
        if (targetProbe.fileType != FileType::Symlink)
            return false;
        const FileProbe followed = probe(target, true);
        if (followed.status == FileProbeStatus::Missing)
            return false;
        if (followed.status == FileProbeStatus::Exists) {
            if (followed.identity != sourceProbe.identity)
                return false;
            // The target is resolved first so that the parent compared is that of the file the
            // link points to, not the directory holding the link.
            return !areDistinctHardLinks(source, sourceProbe, CanonicalPath::resolve(target));
        }
    }
    if (PathCase::equal(canonicalEntry(source), canonicalEntry(target)))
        return true;
    const bool targetIsLink = targetProbe.status == FileProbeStatus::Exists
                                  ? targetProbe.fileType == FileType::Symlink
                                  : isLink(target);
    return targetIsLink && PathCase::equal(canonicalEntry(source), CanonicalPath::resolve(target));
}

// Tells two directory entries of one file from one entry reached by two paths. With a link count
// of 2, /x/f and /y/f are distinct if /x and /y have different identities. If /y is a link to /x,
// following it gives the same identity and the answer is false. Two names in the same directory,
// or parents that cannot be probed, also give false, so the caller reports the same location.
bool TransferTargetGuard::areDistinctHardLinks(const QString& source, const FileProbe& sourceProbe,
                                               const QString& target) {
    if (sourceProbe.status != FileProbeStatus::Exists || sourceProbe.fileType != FileType::File ||
        sourceProbe.linkCount < 2)
        return false;
    const auto sourceParent = parentOf(source);
    const auto targetParent = parentOf(target);
    if (!sourceParent || !targetParent || sourceParent->isEmpty() || targetParent->isEmpty())
        return false;
    const FileProbe first = probe(*sourceParent, true);
    const FileProbe second = probe(*targetParent, true);
    return first.status == FileProbeStatus::Exists && first.fileType == FileType::Directory &&
           second.status == FileProbeStatus::Exists && second.fileType == FileType::Directory &&
           first.identity != second.identity;
}

bool TransferTargetGuard::hasIdentityOnPath(const QString& path, bool includeSelf,
                                            const FileIdentity& identity) {
    std::optional<QString> current = includeSelf ? std::optional<QString>(path) : parentOf(path);
    while (current) {
        // A level that does not exist yet or cannot be probed is skipped, not treated as the end,
        // because an ancestor further up may still match.
        const auto found = directoryIdentity(*current);
        if (found && *found == identity)
            return true;
        if (*current == QLatin1String("/"))
            break;
        current = parentOf(*current);
    }
    return false;
}

QString TransferTargetGuard::canonicalDirectory(const QString& directory) {
    {
        std::lock_guard lock(mutex_);
        const auto found = canonicalDirectories_.constFind(directory);
        if (found != canonicalDirectories_.constEnd())
            return *found;
    }
    // Resolving runs without the lock so that other threads are not held up by disk access. Two
    // threads may resolve the same directory, and the later insert simply replaces the earlier
    // one.
    const QString resolved = CanonicalPath::resolve(directory);
    std::lock_guard lock(mutex_);
    canonicalDirectories_.insert(directory, resolved);
    return resolved;
}

// Resolves the parent but keeps the last name as it is, so a link keeps its own position: with /l
// linking to /d, /l/x becomes /d/x even if x is itself a link. This also works for a name that
// does not exist yet.
QString TransferTargetGuard::canonicalEntry(const QString& path) {
    const auto [directory, name] = CanonicalPath::split(path);
    if (!directory)
        return CanonicalPath::resolve(path);
    QString parent = canonicalDirectory(*directory);
    if (!parent.endsWith(QLatin1Char('/')))
        parent += QLatin1Char('/');
    return parent + name;
}

// An existing link counts as the place it points to, anything else as its own position. The
// parameter hides the probe method in this body.
QString TransferTargetGuard::canonicalTarget(const QString& path, const FileProbe& probe) {
    const bool link = (probe.status == FileProbeStatus::Exists && probe.fileType == FileType::Symlink) ||
                      (probe.status == FileProbeStatus::Unknown && isLink(path));
    return link ? CanonicalPath::resolve(path) : canonicalEntry(path);
}

std::optional<FileIdentity> TransferTargetGuard::directoryIdentity(const QString& path) {
    {
        std::lock_guard lock(mutex_);
        const auto found = directoryIdentities_.constFind(path);
        if (found != directoryIdentities_.constEnd())
            return *found;
    }
    const FileProbe found = probe(path, true);
    // Only a found identity is cached. A directory missing now may be created later in the
    // transfer and must then be seen.
    if (found.status != FileProbeStatus::Exists)
        return std::nullopt;
    std::lock_guard lock(mutex_);
    directoryIdentities_.insert(path, found.identity);
    return found.identity;
}

bool TransferTargetGuard::isLink(const QString& path) const {
    const FileProbe found = probe(path, false);
    return found.status == FileProbeStatus::Exists && found.fileType == FileType::Symlink;
}

LinkExpansion TransferTargetGuard::enterLink(IFileSystem& sourceFileSystem, const QString& linkPath,
                                             IFileSystem& targetFileSystem, const QString& targetPath,
                                             const CancellationToken& token) {
    token.throwIfCancelled();
    // The check works on a copy of the stack, so the mutex is not held while paths are resolved
    // and probed.
    const QStringList snapshot = enteredPositions();
    FileSystemLinkCheck check;
    if (auto* lan = dynamic_cast<ILanFileSystem*>(&sourceFileSystem)) {
        check = lan->checkLink(linkPath, targetFileSystem, targetPath, snapshot, token);
    } else if (isLocal(sourceFileSystem)) {
        // Without a local destination the link cannot contain what is being written, so checkLink
        // then tests only for loops.
        const std::optional<QString> destination =
            isLocal(targetFileSystem) ? std::optional<QString>(targetPath) : std::nullopt;
        check = checkLink(linkPath, destination, snapshot);
    } else {
        return {};
    }
    if (check.refused) {
        return LinkExpansion{
            std::make_shared<const TransferTargetException>(TransferTargetException::intoItself(
                linkPath, targetPath, TransferPaths::pathName(sourceFileSystem, linkPath))),
            false};
    }
    // A position comes back only for a path that really leads elsewhere. Otherwise nothing is
    // pushed, entered stays false and the caller must not call leaveLink.
    if (check.position) {
        std::lock_guard lock(mutex_);
        entered_.append(*check.position);
        return LinkExpansion{nullptr, true};
    }
    return {};
}

// Removes the newest position, so calls must mirror the entered links in reverse order. An extra
// call would drop the position of an outer link that is still being walked.
void TransferTargetGuard::leaveLink() {
    std::lock_guard lock(mutex_);
    if (!entered_.isEmpty())
        entered_.removeLast();
}

QStringList TransferTargetGuard::enteredPositions() const {
    std::lock_guard lock(mutex_);
    return entered_;
}

// Judges the link against the caller's list of entered positions and leaves this guard's own stack
// untouched.
FileSystemLinkCheck TransferTargetGuard::inspectLocalLink(const QString& linkPath,
                                                          const std::optional<QString>& destinationPath,
                                                          const QStringList& entered,
                                                          const CancellationToken& token) {
    token.throwIfCancelled();
    return checkLink(linkPath, destinationPath, entered);
}

FileSystemLinkCheck TransferTargetGuard::checkLink(const QString& linkPath,
                                                   const std::optional<QString>& destinationPath,
                                                   const QStringList& entered) {
    try {
        const auto link = CanonicalPath::fullPath(linkPath);
        if (!link)
            return {};
        const QString resolved = CanonicalPath::resolve(*link);
        const QString position = canonicalEntry(*link);
        // The path leads to its own position, so it is no link and needs no place on the stack.
        if (PathCase::equal(resolved, position))
            return {};
        const FileProbe followed = probe(*link, true);
        const std::optional<FileIdentity> identity = followed.status == FileProbeStatus::Exists
                                                         ? std::optional<FileIdentity>(followed.identity)
                                                         : std::nullopt;

        const FileSystemLinkCheck refused{true, std::nullopt};
        if (destinationPath) {
            if (const auto destination = CanonicalPath::fullPath(*destinationPath)) {
                const QString canonicalDestination =
                    canonicalTarget(*destination, probe(*destination, false));
                // The link's directory holds the destination, so the walk would meet its own
                // output: /s/l linking to /d, copied to /d/l, is refused.
                if (equalOrInside(resolved, canonicalDestination))
                    return refused;
                if (identity && hasIdentityOnPath(canonicalDestination, true, *identity))
                    return refused;
            }
        }
        if (CanonicalPath::isInside(resolved, position))
            return refused;
        // The walk must start above the link. Probes follow links, so the link's own position
        // would yield the very identity searched for and every link would be refused.
        if (identity && hasIdentityOnPath(position, false, *identity))
            return refused;
        // Catches loops made of several links. With /a/l linking to /b and /b/m linking to /a,
        // entering l stores /a/l; m then resolves to /a, which contains that position, and is
        // refused.
        for (const QString& enteredPosition : entered) {
            if (equalOrInside(resolved, enteredPosition))
                return refused;
        }
        return FileSystemLinkCheck{false, position};
    } catch (const std::system_error&) {
        // As above: the walk that follows the link meets the error itself.
        return {};
    } catch (const FileSystemException&) {
        return {};
    }
}

} // namespace qb
