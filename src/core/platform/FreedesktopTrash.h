#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

namespace qb {

// Moves local entries into the freedesktop.org trash as its specification lays it out,
// so that every desktop's trash (GNOME's gio, KDE, trash-cli) lists them and puts them
// back where they were. Names are bytes: one that is not UTF-8 is trashed as it is, and
// its original path is written percent-encoded as URLs escape it ("%" itself, blanks and
// every byte but the unreserved characters and "/"), as the specification asks.
// Steps: the entry's volume picks the trash (the home trash under $XDG_DATA_HOME on the
// home's volume, else $topdir/.Trash/$uid when the administrator made a sticky .Trash
// there, else $topdir/.Trash-$uid, made if missing); a name in it is reserved by
// creating its ".trashinfo" exclusively, the description is written, and the entry is
// renamed into "files". A failed rename removes the description again. An entry on a
// volume where no trash can be used is refused, never copied across volumes. Costs a
// few status calls, one small file and one rename; no data is copied.
class FreedesktopTrash {
public:
    // path: absolute and cleaned. Throws FileSystemException (IoError) with
    // "error.trash_failed" and the reason.
    static void moveToTrash(const QString& path);

    // The "Path=" value of a path's bytes.
    static QByteArray escapedPath(const QByteArray& path);
    // The "DeletionDate=" value: the local time as YYYY-MM-DDThh:mm:ss.
    static QByteArray deletionDate(const QDateTime& time);
};

} // namespace qb
