/*
 * Creates a folder with mkdir and then judges whatever stands at the path, so a new folder and one
 * already there pass the same test.
 */
#include "core/documents/PrivateFolder.h"

#include "core/filesystems/FileSystemException.h"
#include "core/filesystems/LocalErrors.h"
#include "core/filesystems/LocalPath.h"
#include "core/loc/Loc.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace qb {

bool PrivateFolder::isPrivate(const QString& path) {
    struct ::stat info {};
    // lstat does not follow a final link, so a link to a directory fails the S_ISDIR test below.
    // Mode 0750 fails too, as its group bits survive the mask.
    if (::lstat(LocalPath::encode(path).constData(), &info) != 0)
        return false;
    return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 0077) == 0;
}

void PrivateFolder::ensure(const QString& path) {
    const QByteArray encoded = LocalPath::encode(path);
    if (::mkdir(encoded.constData(), 0700) != 0 && errno != EEXIST)
        throw LocalErrors::wrap(LocalErrors::systemError(errno, path), path);
    if (!isPrivate(path))
        throw FileSystemException(
            FileSystemExceptionKind::AccessDenied, path,
            Loc::tr(QStringLiteral("error.private_folder_refused"), {{QStringLiteral("path"), path}}));
}

} // namespace qb
