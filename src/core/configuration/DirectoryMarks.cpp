/*
 * Looks up and edits a list of directory marks by path. Comparisons rest on normalize, which gives
 * a path one spelling whether or not it was typed with a trailing slash. Lookups return copies of
 * marks, while set and move change the caller's list in place.
 */
#include "core/configuration/DirectoryMarks.h"

namespace qb {

namespace {

// Length of the root: "/" on Unix, "C:/" or "C:\" on Windows, "\\" for a share.
qsizetype rootLength(const QString& path) {
    if (path.size() >= 3 && path.at(1) == QLatin1Char(':') &&
        (path.at(2) == QLatin1Char('/') || path.at(2) == QLatin1Char('\\')))
        return 3;
    if (path.startsWith(QLatin1String("\\\\")))
        return 2;
    return 1;
}

} // namespace

QString DirectoryMarks::normalize(const QString& path) {
    QString out = path.trimmed();
    const qsizetype root = std::max<qsizetype>(1, rootLength(out));
    // Stops at the root, so "/" and "C:/" keep their slash while "/data/a//" becomes "/data/a".
    // Empty text stays empty.
    while (out.size() > root && out.endsWith(QLatin1Char('/')))
        out.chop(1);
    return out;
}

bool DirectoryMarks::isSameOrInside(const QString& path, const QString& directory, Qt::CaseSensitivity cs) {
    const QString p = normalize(path);
    const QString d = normalize(directory);
    if (d.isEmpty() || !p.startsWith(d, cs))
        return false;
    // The prefix must end at a component border: "/data/ab" starts with "/data/a" but has 'b' at
    // index 7, so it is outside, while "/data/a/b" has a slash there. A directory such as "/"
    // already ends in one.
    return p.size() == d.size() || d.endsWith(QLatin1Char('/')) || p.at(d.size()) == QLatin1Char('/');
}

std::optional<DirectoryMark> DirectoryMarks::find(const QList<DirectoryMark>& marks, const QString& path,
                                                  Qt::CaseSensitivity cs) {
    const QString wanted = normalize(path);
    for (const DirectoryMark& mark : marks) {
        if (mark.path().compare(wanted, cs) == 0)
            return mark;
    }
    return std::nullopt;
}

std::optional<DirectoryMark> DirectoryMarks::findDiscTemplate(const QList<DirectoryMark>& marks,
                                                              const QString& path, Qt::CaseSensitivity cs) {
    const DirectoryMark* best = nullptr;
    for (const DirectoryMark& mark : marks) {
        if (!mark.discTemplate() || mark.path().isEmpty() || !isSameOrInside(path, mark.path(), cs))
            continue;
        // The candidates all contain the same path, so the longest is the nearest. With equal
        // lengths the earlier mark stays.
        if (!best || mark.path().size() > best->path().size())
            best = &mark;
    }
    return best ? std::optional<DirectoryMark>(*best) : std::nullopt;
}

void DirectoryMarks::set(QList<DirectoryMark>& marks, const DirectoryMark& mark, Qt::CaseSensitivity cs) {
    const QString path = normalize(mark.path());
    qsizetype firstRemoved = -1;
    // The index advances only when nothing was removed, because removeAt shifts the next mark into
    // place i. Later removals lie behind firstRemoved, so it stays valid for the insert.
    for (qsizetype i = 0; i < marks.size();) {
        if (marks[i].path().compare(path, cs) == 0) {
            if (firstRemoved < 0)
                firstRemoved = i;
            marks.removeAt(i);
        } else {
            ++i;
        }
    }
    if (mark.isEmpty() || path.isEmpty())
        return;
    // Stored in the normalised form, so that a later spelling with or without a
    // trailing separator finds it.
    const DirectoryMark stored = mark.path() == path ? mark : mark.withPath(path);
    if (firstRemoved >= 0)
        marks.insert(firstRemoved, stored);
    else
        marks.append(stored);
}

bool DirectoryMarks::move(QList<DirectoryMark>& marks, const QString& oldPath, const QString& newPath,
                          Qt::CaseSensitivity cs) {
    const QString from = normalize(oldPath);
    const QString to = normalize(newPath);
    if (from.isEmpty() || to.isEmpty())
        return false;
    bool changed = false;
    for (DirectoryMark& mark : marks) {
        if (!isSameOrInside(mark.path(), from, cs))
            continue;
        // The rest keeps its leading slash unless from is a root: moving "/old" to "/new" turns
        // "/old/x" into "/new" plus "/x".
        const QString rest = mark.path().mid(from.size());
        QString moved = to;
        // With from "/" and to "/mnt", "/a" leaves the rest "a", which needs a separator to become
        // "/mnt/a".
        if (from.endsWith(QLatin1Char('/')) && !to.endsWith(QLatin1Char('/')) && !rest.isEmpty())
            moved += QLatin1Char('/');
        moved += rest;
        // This comparison is case-sensitive, so a rename that alters only letter case still
        // updates the mark.
        if (moved != mark.path()) {
            mark = mark.withPath(moved);
            changed = true;
        }
    }
    return changed;
}

} // namespace qb
