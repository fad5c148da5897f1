#pragma once

#include <QString>

namespace qb {

// The private working directories of the archive code: "<prefix><32 hex digits>"
// directly under the per-user temporary directory, made with mode 0700 and checked
// to be a real directory of this user with no rights for anyone else before it is
// used, so another local user can neither read extracted content nor plant links.
class ArchiveWorkDirectory {
public:
    // parent empty: the system temporary directory.
    static QString create(const QString& prefix, const QString& parent = {});
    // Also used for a directory below a work directory.
    static void createPrivate(const QString& path);
    // Deletes the tree; every failure is ignored.
    static void remove(const QString& path);
    static QString newName(const QString& prefix);
};

} // namespace qb
