/*
 * Derives short display names from paths and brings paths into one spelling for comparison. The
 * naming methods build on placeName, while both normalizePath forms end in the one that takes a
 * separator.
 */
#include "app/viewmodels/PanelPlaces.h"

#include "app/viewmodels/FilePanelViewModel.h"
#include "core/Exception.h"
#include "core/filesystems/RemoteFileSystems.h"

#include <QStringList>

#include <algorithm>

namespace qb {

QString PanelPlaces::placeName(const QString& path) {
    QString trimmed = path;
    while (trimmed.endsWith(QLatin1Char('/')) || trimmed.endsWith(QLatin1Char('\\')))
        trimmed.chop(1);
    const qsizetype cut =
        std::max(trimmed.lastIndexOf(QLatin1Char('/')), trimmed.lastIndexOf(QLatin1Char('\\')));
    // Without a separator cut is -1, so mid(0) keeps the whole text. A path of separators alone,
    // such as "/", leaves an empty name and is returned unchanged.
    const QString name = trimmed.mid(cut + 1);
    return name.isEmpty() ? path : name;
}

QString PanelPlaces::windowListPlace(const FilePanelViewModel* panel) {
    if (panel->content() != PanelContent::Files)
        return panel->contentTitle();
    const FileSystemPtr& fileSystem = panel->fileSystem();
    if (RemoteFileSystems::isRemote(fileSystem)) {
        QString name = RemoteFileSystems::connectionNameOf(fileSystem);
        if (name.isEmpty())
            name = RemoteFileSystems::hostOf(fileSystem);
        return name + QStringLiteral(": ") + placeName(panel->path());
    }
    QString name = placeName(panel->displayPath());
    // An archive root such as "a.zip!" becomes "a.zip"; the type check keeps the mark on an
    // ordinary folder whose name ends in it.
    if (dynamic_cast<const IDisplayPathFileSystem*>(fileSystem.get()) && name.endsWith(QLatin1Char('!')))
        name.chop(1);
    return name;
}

QString PanelPlaces::normalizePath(const FileSystemPtr& fileSystem, const QString& path) {
    if (!fileSystem)
        throw ArgumentNullException(QStringLiteral("fileSystem"));
    return normalizePath(fileSystem->separator(), path);
}

QString PanelPlaces::normalizePath(QChar separator, const QString& input) {
    QString path = input;
    // Only towards the backslash: where "/" separates, a backslash may be part of a name.
    if (separator == QLatin1Char('\\'))
        path.replace(QLatin1Char('/'), QLatin1Char('\\'));
    if (path.isEmpty())
        return QStringLiteral(".");
    qsizetype prefixLength = 0;
    // All leading separators are kept, so "\\server" stays distinct from "\server". For a drive,
    // "C:\x" has a prefix of 3 characters and the drive-relative "C:x" one of 2.
    while (prefixLength < path.size() && path.at(prefixLength) == separator)
        ++prefixLength;
    if (prefixLength == 0 && separator == QLatin1Char('\\') && path.size() >= 2 &&
        path.at(1) == QLatin1Char(':'))
        prefixLength = path.size() >= 3 && path.at(2) == separator ? 3 : 2;
    const QString prefix = path.left(prefixLength);
    QStringList kept;
    // "/a/./b/../c" keeps a, adds b, drops b at ".." and ends as "/a/c"; "/.." stays "/", while
    // the relative "../.." keeps both parts.
    for (const QString& part : path.mid(prefixLength).split(separator, Qt::SkipEmptyParts)) {
        if (part == QLatin1String("."))
            continue;
        if (part == QLatin1String("..")) {
            if (!kept.isEmpty() && kept.last() != QLatin1String(".."))
                kept.removeLast();
            else if (prefix.isEmpty())
                kept.append(part); // a relative path may climb; nothing climbs above a root
            continue;
        }
        kept.append(part);
    }
    const QString result = prefix + kept.join(separator);
    return result.isEmpty() ? QStringLiteral(".") : result;
}

QString PanelPlaces::linkOf(const FilePanelViewModel* panel, const FileEntry& entry) {
    if (!panel)
        throw ArgumentNullException(QStringLiteral("panel"));
    if (const auto* display = dynamic_cast<const IDisplayPathFileSystem*>(panel->fileSystem().get()))
        return display->displayPath(entry.path);
    return entry.path;
}

} // namespace qb
