/*
 * Makes and deletes scratch directories that belong to the current user alone. create joins a
 * parent and a random name, then hands the path to createPrivate, which makes the directory and
 * checks what is really there. remove tries the cheap case of an empty directory before it deletes
 * a whole tree. Creation throws on failure.
 */
#include "core/archives/ArchiveWorkDirectory.h"

#include "core/filesystems/LocalErrors.h"
#include "core/filesystems/LocalFileIo.h"
#include "core/filesystems/LocalPath.h"

#include <QDir>
#include <QUuid>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qb {

// A UUID is 16 bytes in RFC 4122 form, so the hex text is 32 lower-case digits without dashes or
// braces.
QString ArchiveWorkDirectory::newName(const QString& prefix) {
    return prefix + QString::fromLatin1(QUuid::createUuid().toRfc4122().toHex());
}

QString ArchiveWorkDirectory::create(const QString& prefix, const QString& parent) {
    const QString base = parent.isEmpty() ? QDir::tempPath() : parent;
    const QString path = LocalFileIo::childPath(base, newName(prefix));
    createPrivate(path);
    return path;
}

void ArchiveWorkDirectory::createPrivate(const QString& path) {
    const QByteArray encoded = LocalPath::encode(path);
    // mkdir fails with EEXIST for whatever already stands at the path, even a link, so an existing
    // directory is never taken over.
    if (::mkdir(encoded.constData(), 0700) != 0)
        throw LocalErrors::wrap(LocalErrors::systemError(errno, path), path);
    struct stat info {};
    if (::lstat(encoded.constData(), &info) != 0)
        throw LocalErrors::wrap(LocalErrors::systemError(errno, path), path);
    // A bit for group or others is refused: 0750 & 0077 leaves 0050. EPERM is supplied by hand
    // because lstat succeeded and set no error.
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 0077) != 0)
        throw LocalErrors::wrap(LocalErrors::systemError(EPERM, path), path);
}

void ArchiveWorkDirectory::remove(const QString& path) {
    if (path.isEmpty())
        return;
    const QByteArray encoded = LocalPath::encode(path);
    // rmdir succeeds only on an empty directory, and a missing one counts as removed; other
    // failures go on to the tree removal.
    if (::rmdir(encoded.constData()) == 0 || errno == ENOENT)
        return;
    // Directories the archive made read-only get their rights back first.
    ::chmod(encoded.constData(), 0700);
    try {
        LocalFileIo::removeTree(AT_FDCWD, encoded, path, {});
    } catch (...) {
        // Our own scratch copy in the private temporary folder: a leftover holds no user data.
    }
}

} // namespace qb
