#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

struct stat;
struct statfs;
struct passwd;
struct group;

namespace qb {

// The C-library calls the program makes directly. Paths are our lossless QString
// form (see LocalPath); every failing call leaves its errno for the caller to read
// on the same thread right after.
class LibC {
public:
    static int stat(const QString& path, struct ::stat* result);
    static int lstat(const QString& path, struct ::stat* result);
    // The resolved path with every link followed, or nothing on failure.
    static std::optional<QString> realPath(const QString& path);
    static int statFs(const QString& path, struct ::statfs* result);
    static int getPasswordEntry(quint32 uid, struct ::passwd* entry, char* buffer, size_t size,
                                struct ::passwd** result);
    static int getGroupEntry(quint32 gid, struct ::group* entry, char* buffer, size_t size, struct ::group** result);
};

} // namespace qb
