#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace qb {

// The plain-file steps of the settings store, on raw paths: the store must not go
// through the file-system interface, and its files are private (mode 0600).
class SettingsFiles {
public:
    [[noreturn]] static void throwErrno(int error, const QString& path);
    static void makeDirectory(const QString& path);
    static bool exists(const QString& path);
    // Nothing when the file is missing; FileSystemException on other failures.
    static std::optional<QByteArray> read(const QString& path);
    // A new file (fails if it exists), mode 0600, all bytes written; fsync when asked.
    static void writeOwnerOnly(const QString& path, const QByteArray& bytes, bool flushToDisk);
    // Copies into a new owner-only file, or over an existing one when overwrite is set.
    static void copy(const QString& source, const QString& target, bool overwrite);
    static void rename(const QString& source, const QString& target);
    static void syncDirectory(const QString& path);
    static void removeQuietly(const QString& path);
};

} // namespace qb
