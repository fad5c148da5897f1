#pragma once

#include "core/CancellationToken.h"
#include "core/Progress.h"
#include "core/filesystems/EntryDetail.h"
#include "core/filesystems/FileEntry.h"
#include "core/filesystems/FileSystemValues.h"

#include <QByteArray>
#include <QList>
#include <memory>
#include <optional>

struct stat;

namespace qb {

// The descriptor-level steps of the local file system: entries built from one
// fstatat, whole reads and writes that survive EINTR and short counts, directory walks
// that never follow links (the copy of a file's bytes is LocalDataCopy). Failures throw
// PlatformError (LocalErrors) for the caller to wrap with its own path.
class LocalFileIo {
public:
    // Closes the descriptor it holds when it goes out of scope.
    class Descriptor {
    public:
        explicit Descriptor(int fd = -1) : fd_(fd) {}
        Descriptor(const Descriptor&) = delete;
        Descriptor& operator=(const Descriptor&) = delete;
        Descriptor(Descriptor&& other) noexcept : fd_(other.release()) {}
        Descriptor& operator=(Descriptor&& other) noexcept {
            if (this != &other) {
                reset();
                fd_ = other.release();
            }
            return *this;
        }
        ~Descriptor() { reset(); }
        void reset();
        int get() const { return fd_; }
        int release() {
            const int fd = fd_;
            fd_ = -1;
            return fd;
        }
        // close(2) with its error reported: write errors of network volumes appear here.
        void close(const QString& path);

    private:
        int fd_;
    };

    // A buffer that begins at a page boundary, for reads and writes of the cache. The
    // kernel moves bytes between its cached pages and a process with the processor's
    // string move, which on some processors (AMD Zen 3 among them) runs at a quarter of
    // its speed when the two lie 1 to 31 bytes apart within a page; malloc hands out
    // large blocks 16 bytes past a page boundary.
    class PageBuffer {
    public:
        explicit PageBuffer(size_t size = 0);
        char* data() const { return bytes_.get(); }
        size_t size() const { return size_; }
        bool empty() const { return size_ == 0; }

    private:
        struct Free {
            void operator()(char* bytes) const;
        };
        std::unique_ptr<char, Free> bytes_;
        size_t size_ = 0;
    };

    // A directory entry as read from the directory stream.
    struct Name {
        QByteArray bytes;
        unsigned char type = 0; // d_type, DT_UNKNOWN when the file system does not say
    };

    // Why a link's target could not be reached, for the caller that reports it.
    struct UnreachableLink {
        int error = 0;
        QString linkTarget;
    };

    // Builds the entry of name inside the directory open as dirFd (AT_FDCWD with an
    // absolute or relative path as name). Nothing for a dangling link or a link whose
    // target cannot be reached; with unreachable given, any failure to reach the
    // target is put there instead of thrown. A failure to read the entry itself throws.
    // Without withTime the entry has no modification time, which spares the conversion to
    // the local zone (more than the status call itself, and serialised by the C library).
    static std::optional<FileEntry> buildEntry(int dirFd, const QByteArray& name, const QString& displayName,
                                               const QString& path, UnreachableLink* unreachable = nullptr,
                                               bool withTime = true);
    // The entry of a directory or regular file named by a directory stream, with only
    // its type and size: a directory needs no status call when the stream gives its
    // type, a file one statx for its size. Nothing for every other kind (links, special
    // files, a type the stream did not give, one that changed), which buildEntry serves.
    static std::optional<FileEntry> buildSizeEntry(int dirFd, const Name& name, const QString& displayName,
                                                   const QString& path);
    // The entry of a name from a directory stream with only the facts detail asks for
    // (Full is buildEntry). The stream's d_type spares the status call of a directory,
    // file or special file when neither size nor time is asked; a link costs its link
    // text and one status call through it, as in buildEntry. The fields filled are
    // those buildEntry fills, except that the time is in UTC. Nothing where buildEntry
    // gives nothing; a failure to read the entry itself throws.
    static std::optional<FileEntry> buildLeanEntry(int dirFd, const Name& name, const QString& displayName,
                                                   const QString& path, EntryDetail detail);
    // The reason an unreachable link is left out, for failure lists.
    static QString unreachableReason(const QString& path, const UnreachableLink& link);
    static QString permissionText(quint32 mode);
    static QDateTime modifiedOf(const struct ::stat& st);

    static void writeAll(int fd, const char* data, qint64 size, const QString& path);
    // Empties a file being filled so that a new attempt starts at its beginning. A file
    // that is still empty is left as it is: ext4 flushes a file truncated to nothing when
    // it is closed, which would write a whole download to disk at once and make its
    // removal wait for that write. Returns false, with errno set, on failure.
    static bool startAnew(int fd);
    // Writes all of size bytes at offset, whatever the kernel takes per call.
    static void writeAllAt(int fd, const char* data, qint64 size, qint64 offset, const QString& path);
    // Opens a regular file for reading; a FIFO or device would block or never end.
    static Descriptor openRegularForReading(const QString& path, qint64* length);

    // Names of a directory in the system's order, without "." and "..".
    static QList<Name> readNames(int dirFd, const QString& path);
    // Whether name (read from dirFd) is a directory itself, links not followed: the
    // d_type the directory gave, and one fstatat only when it gave none.
    static bool isDirectory(int dirFd, const Name& name);
    // Removes a directory and everything below it; links are removed, never followed.
    static void removeTree(int parentFd, const QByteArray& name, const QString& path,
                           const CancellationToken& token);
    static QString childPath(const QString& directory, const QString& name);
    // mkdir -p; an existing directory is fine, an existing file is AlreadyExists.
    static void createDirectories(const QString& path);
    // 16 lower-case hexadecimal digits from a cryptographic source.
    static QByteArray randomHex16();
};

} // namespace qb
