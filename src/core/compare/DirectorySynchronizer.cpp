/*
 * Turns selected relative paths into a synchronisation plan or a deletion plan, querying the file
 * systems but changing nothing on them. Both planners first put the paths in shallow-first order,
 * then walk them once, asking for cancellation before each path. A set of paths already handled
 * whole lets them pass over descendants, which works only because an ancestor comes earlier in
 * that order. The deletion planner also remembers which parent directories lie behind a link, so
 * paths with common parents share the queries. The sets live for one call, so nothing carries over
 * between plans.
 */
#include "core/compare/DirectorySynchronizer.h"

#include "core/Exception.h"

#include <algorithm>

namespace qb {

namespace {

// The parents of a relative path below the root, shallowest first ("a", "a/b" for "a/b/c").
QStringList parentsOf(const QString& relativePath) {
    QStringList parents;
    // Each "/" found ends one more parent; the last part is never added, so a path without "/" has
    // no parents.
    for (qsizetype i = relativePath.indexOf(QLatin1Char('/')); i > 0;
         i = relativePath.indexOf(QLatin1Char('/'), i + 1))
        parents.append(relativePath.left(i));
    return parents;
}

} // namespace

DirectorySyncPlan DirectorySynchronizer::planSync(const FileSystemPtr& leftFs, const QString& leftRoot,
                                                  const FileSystemPtr& rightFs, const QString& rightRoot,
                                                  const QStringList& relativePaths,
                                                  const ProgressSink<DirectoryPlanProgress>& progress,
                                                  const CancellationToken& token) {
    if (!leftFs)
        throw ArgumentNullException(QStringLiteral("leftFs"));
    if (!rightFs)
        throw ArgumentNullException(QStringLiteral("rightFs"));
    const QStringList ordered = shallowFirst(relativePaths);
    QSet<QString> copiedWhole;
    DirectorySyncPlan plan;
    const int total = int(ordered.size());
    for (int i = 0; i < total; ++i) {
        token.throwIfCancelled();
        const QString& path = ordered.at(i);
        // A skipped path reports no progress but still counts in total, so the reported numbers
        // may jump, for example from 1 to 4 of 5.
        if (isUnderAny(path, copiedWhole, false))
            continue;
        if (progress)
            progress(DirectoryPlanProgress{i + 1, total, path});
        const QString leftFull = fullPath(*leftFs, leftRoot, path);
        const QString rightFull = fullPath(*rightFs, rightRoot, path);
        const std::optional<FileEntry> left = leftFs->tryStat(leftFull, token);
        const std::optional<FileEntry> right = rightFs->tryStat(rightFull, token);
        if (!left && !right) {
            plan.nothingToDo.append(path);
        } else if (left && !right) {
            plan.items.append(DirectorySyncItem{path, CompareSide::Left, *left, rightFull, false});
            // The copy of a directory brings its content along. With "a" on the left only, a
            // selected "a/b" is passed over; planning it too would copy it twice.
            if (left->isDir())
                copiedWhole.insert(path);
        } else if (!left && right) {
            plan.items.append(DirectorySyncItem{path, CompareSide::Right, *right, leftFull, false});
            if (right->isDir())
                copiedWhole.insert(path);
        } else if (left->isDir() != right->isDir()) {
            plan.skipped.append(DirectorySyncSkip{path, DirectorySyncSkipReason::TypeMismatch});
        } else if (left->isDir()) {
            // The directory exists on both sides, so there is nothing to create. It is not added
            // to copiedWhole, because its selected descendants may still differ and need decisions
            // of their own.
            plan.nothingToDo.append(path);
        } else {
            // Whole seconds keep file systems that store times with different precision from
            // making a file look newer: 10.9 s and 10.1 s both become 10. Equal seconds, or a time
            // missing on either side, give no direction to copy in, and the path is skipped as
            // NoNewerVersion.
            const std::optional<qint64> leftSeconds = wholeSeconds(left->modified);
            const std::optional<qint64> rightSeconds = wholeSeconds(right->modified);
            if (leftSeconds && rightSeconds && *leftSeconds > *rightSeconds)
                plan.items.append(DirectorySyncItem{path, CompareSide::Left, *left, rightFull, true});
            else if (leftSeconds && rightSeconds && *rightSeconds > *leftSeconds)
                plan.items.append(DirectorySyncItem{path, CompareSide::Right, *right, leftFull, true});
            else
                plan.skipped.append(DirectorySyncSkip{path, DirectorySyncSkipReason::NoNewerVersion});
        }
    }
    return plan;
}

DirectoryDeletePlan DirectorySynchronizer::planDelete(const FileSystemPtr& fs, const QString& root,
                                                      const QStringList& relativePaths,
                                                      const ProgressSink<DirectoryPlanProgress>& progress,
                                                      const CancellationToken& token) {
    if (!fs)
        throw ArgumentNullException(QStringLiteral("fs"));
    const QStringList ordered = shallowFirst(relativePaths);
    QSet<QString> covered;
    // Parent directories already asked about: true when the walk down to them passed
    // through a symbolic link (or the parent is one).
    QHash<QString, bool> throughLink;
    DirectoryDeletePlan plan;
    const int total = int(ordered.size());
    for (int i = 0; i < total; ++i) {
        token.throwIfCancelled();
        const QString& path = ordered.at(i);
        if (isUnderAny(path, covered, false))
            continue;
        if (progress)
            progress(DirectoryPlanProgress{i + 1, total, path});
        // Built before the parents are queried, so a path with a "." or ".." part ends the
        // planning before any query is made for it.
        const QString full = fullPath(*fs, root, path);
        // A status query of the path follows every link above it; deleting what it finds
        // would remove a file of the link's target, perhaps outside the compared root.
        bool linked = false;
        // Goes from the root downwards and stops at the first link, so no parent below a link is
        // queried. For "a/b/c" and "a/b/d" the answers for "a" and "a/b" are asked for once and
        // reused. A parent that does not exist is stored as false, and the path's own query then
        // decides.
        for (const QString& parent : parentsOf(path)) {
            auto known = throughLink.constFind(parent);
            if (known == throughLink.cend()) {
                const std::optional<FileEntry> entry = fs->tryStat(fullPath(*fs, root, parent), token);
                known = throughLink.insert(parent, entry && entry->fileType == FileType::Symlink);
            }
            if (known.value()) {
                linked = true;
                break;
            }
        }
        // Such a path goes into neither items nor missing, so the plan does not mention it.
        if (linked) {
            throughLink.insert(path, true);
            continue;
        }
        std::optional<FileEntry> entry = fs->tryStat(full, token);
        if (!entry) {
            plan.missing.append(path);
            // Nothing can exist below an absent path, so its selected descendants are neither
            // queried nor listed as missing.
            covered.insert(path);
            continue;
        }
        if (entry->fileType == FileType::Symlink) {
            // The link is to be removed as itself, so the planned entry no longer says that it
            // leads to a directory. This has to happen before the entry is moved into the plan
            // below.
            entry->targetIsDir = false;
            covered.insert(path);
        } else if (entry->fileType == FileType::Directory) {
            covered.insert(path);
        }
        plan.items.append(DirectoryDeleteItem{path, std::move(*entry)});
    }
    return plan;
}

QString DirectorySynchronizer::fullPath(const IFileSystem& fs, const QString& root,
                                        const QString& relativePath) {
    // Empty parts are dropped, so "a//b" equals "a/b", and an empty path or "/" gives the root
    // itself.
    const QStringList parts = relativePath.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (parts.isEmpty())
        return root;
    for (const QString& part : parts) {
        // Whole parts are compared, so a name such as "a..b" is still accepted.
        if (part == QLatin1String(".") || part == QLatin1String(".."))
            throw InvalidDataException(QStringLiteral("Nieprawidłowa ścieżka względna: ") + relativePath);
    }
    return fs.join(root, parts);
}

bool DirectorySynchronizer::isUnderAny(const QString& relativePath, const QSet<QString>& set,
                                       bool includeSelf) {
    if (set.isEmpty())
        return false;
    if (includeSelf && set.contains(relativePath))
        return true;
    // Tries the ancestors from the nearest up: "a/b/c" looks for "a/b", then "a". The cost depends
    // on the depth of the path, not on the size of the set. Stopping at i > 0 also keeps i - 1
    // from becoming -1, which lastIndexOf takes as the last character and would start over from
    // the end.
    for (qsizetype i = relativePath.lastIndexOf(QLatin1Char('/')); i > 0;
         i = relativePath.lastIndexOf(QLatin1Char('/'), i - 1)) {
        if (set.contains(relativePath.left(i)))
            return true;
    }
    return false;
}

QStringList DirectorySynchronizer::shallowFirst(const QStringList& relativePaths) {
    QStringList unique;
    QSet<QString> seen;
    unique.reserve(relativePaths.size());
    for (const QString& path : relativePaths) {
        if (!seen.contains(path)) {
            seen.insert(path);
            unique.append(path);
        }
    }
    // The depth is counted once per path instead of at every comparison. The strings are moved
    // through, so unique holds no usable paths after the loop.
    std::vector<std::pair<qsizetype, QString>> keyed;
    keyed.reserve(size_t(unique.size()));
    for (QString& path : unique)
        keyed.emplace_back(path.count(QLatin1Char('/')), std::move(path));
    // An ancestor has fewer "/" than its descendants and so sorts before them, which the planners
    // rely on. "b/c", "a/b/c", "a" become "a", "b/c", "a/b/c". No two paths are equal here, so the
    // order is fully determined.
    std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
        if (a.first != b.first)
            return a.first < b.first;
        return a.second.compare(b.second) < 0;
    });
    QStringList ordered;
    ordered.reserve(qsizetype(keyed.size()));
    for (auto& [depth, path] : keyed)
        ordered.append(std::move(path));
    return ordered;
}

std::optional<qint64> DirectorySynchronizer::wholeSeconds(const std::optional<QDateTime>& time) {
    if (!time || !time->isValid())
        return std::nullopt;
    const qint64 msecs = time->toMSecsSinceEpoch();
    // Integer division rounds towards zero, which would turn -1 ms into second 0. The negative
    // branch rounds down instead: -1 gives -1, -1000 gives -1 and -1001 gives -2.
    return msecs >= 0 ? msecs / 1000 : -((-msecs + 999) / 1000);
}

} // namespace qb
