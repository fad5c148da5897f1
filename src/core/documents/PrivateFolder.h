#pragma once

#include <QString>

namespace qb {

// Folders at fixed names that another local user could create first: the shared levels
// of the temporary copies in the system temporary directory and the save journal in the
// configuration directory. Whoever made such a folder first would see, or redirect
// through a link, whatever is written into it, so a folder is used only when it is a real
// directory (not a link) of this user with no rights for anyone else.
class PrivateFolder {
public:
    // Makes the folder with mode 0700 when it is missing (its parent must exist) and
    // checks it; a folder that fails the check raises FileSystemException (AccessDenied)
    // with a message naming it, and nothing is changed in it.
    static void ensure(const QString& path);
    // Whether the folder at path passes the check, without making it.
    static bool isPrivate(const QString& path);
};

} // namespace qb
