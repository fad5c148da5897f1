#pragma once

#include "core/filesystems/FileEntry.h"
#include "core/filesystems/IFileSystem.h"

#include <QChar>
#include <QString>

namespace qb {

class FilePanelViewModel;

// The text and comparison forms of the places panels show: the short names in the
// window list, the link copied for an entry, and the form in which two spellings of
// one path compare equal. Pure functions over memory; no file system is asked.
class PanelPlaces {
public:
    // The last part of a path; a root stays as it is.
    static QString placeName(const QString& path);
    // A list panel's title, a remote panel's "connection: folder", else the folder's name
    // (an archive's root shows as the archive's file name).
    static QString windowListPlace(const FilePanelViewModel* panel);
    // "." and ".." resolved, repeated separators merged, never above a root. A null file
    // system is an argument error naming "fileSystem".
    static QString normalizePath(const FileSystemPtr& fileSystem, const QString& path);
    static QString normalizePath(QChar separator, const QString& path);
    // The entry's path as the user knows it (an archive member with its archive's path).
    // A null panel is an argument error naming "panel".
    static QString linkOf(const FilePanelViewModel* panel, const FileEntry& entry);
};

} // namespace qb
