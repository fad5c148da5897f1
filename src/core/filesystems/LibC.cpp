/*
 * Forwards to the C library, encoding each QString path into the bytes the system takes and
 * leaving result structures and buffers to the caller.
 */
#include "core/filesystems/LibC.h"

#include "core/filesystems/LocalPath.h"

#include <cstdlib>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/vfs.h>

namespace qb {

int LibC::stat(const QString& path, struct ::stat* result) {
    return ::stat(LocalPath::encode(path).constData(), result);
}

int LibC::lstat(const QString& path, struct ::stat* result) {
    return ::lstat(LocalPath::encode(path).constData(), result);
}

std::optional<QString> LibC::realPath(const QString& path) {
    // Given a null buffer, realpath allocates the result with malloc, so it has to be freed here
    // once decoded.
    char* resolved = ::realpath(LocalPath::encode(path).constData(), nullptr);
    if (!resolved)
        return std::nullopt;
    QString text = LocalPath::decode(QByteArray(resolved));
    ::free(resolved);
    return text;
}

int LibC::statFs(const QString& path, struct ::statfs* result) {
    return ::statfs(LocalPath::encode(path).constData(), result);
}

// The error number is the return value: 0 with a null *result means no such uid, ERANGE a buffer
// too small. The strings in entry point into buffer.
int LibC::getPasswordEntry(quint32 uid, struct ::passwd* entry, char* buffer, size_t size, struct ::passwd** result) {
    *result = nullptr;
    return ::getpwuid_r(uid, entry, buffer, size, result);
}

int LibC::getGroupEntry(quint32 gid, struct ::group* entry, char* buffer, size_t size, struct ::group** result) {
    *result = nullptr;
    return ::getgrgid_r(gid, entry, buffer, size, result);
}

} // namespace qb
