#pragma once

#include "core/configuration/DirectoryMark.h"

#include <QList>

namespace qb {

// Operations on the list of marked directories. Paths compare ignoring case by
// default, as marks are made on volumes that usually ignore it.
class DirectoryMarks {
public:
    static QString normalize(const QString& path);
    static bool isSameOrInside(const QString& path, const QString& directory,
                               Qt::CaseSensitivity cs = Qt::CaseInsensitive);
    static std::optional<DirectoryMark> find(const QList<DirectoryMark>& marks, const QString& path,
                                             Qt::CaseSensitivity cs = Qt::CaseInsensitive);
    // The template of the nearest marked directory at or above path.
    static std::optional<DirectoryMark> findDiscTemplate(const QList<DirectoryMark>& marks,
                                                         const QString& path,
                                                         Qt::CaseSensitivity cs = Qt::CaseInsensitive);
    // Replaces the marks of that path by mark (at the first one's place); an empty mark
    // deletes the entry.
    static void set(QList<DirectoryMark>& marks, const DirectoryMark& mark,
                    Qt::CaseSensitivity cs = Qt::CaseInsensitive);
    // Follows a rename or move of oldPath to newPath; true when any mark changed.
    static bool move(QList<DirectoryMark>& marks, const QString& oldPath, const QString& newPath,
                     Qt::CaseSensitivity cs = Qt::CaseInsensitive);
};

} // namespace qb
