#pragma once

#include "core/filesystems/FileSystemException.h"
#include "core/filesystems/IFileSystem.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace qb::test {

// What one file system under test offers beyond IFileSystem, so that the one
// conformance suite runs on the local disk, archives, SFTP, FTP and paired
// computers alike. Abilities a file system lacks answer false or nothing, and the
// tests that need them are skipped for it.
class FileSystemConformanceFixture {
public:
    // Where a protocol says less than the local disk, so that the tests expect what it
    // does say instead of skipping the case.
    struct Protocol {
        // Links are listed and stated as the links themselves: type Symlink, never a
        // directory, the size of the link, dangling ones included (SFTP and FTP list them
        // so; the local disk shows what a link points to and leaves dangling ones out).
        bool linksAsStored = false;
        // FIFOs and sockets are listed as files (an FTP listing knows no other kind).
        bool specialFilesAsFiles = false;
        // Opening a FIFO blocks the server itself, so no test reads one.
        bool fifoBlocksTheServer = false;
        // A directory that cannot be read fails the panel's listing too, with this kind
        // (FTP's 550 also means "not found"); nothing: it lists as empty for panels, and
        // the strict listing fails with AccessDenied.
        std::optional<FileSystemExceptionKind> unreadableDirectoryFails;
        // The server leaves out entries it cannot inspect, so a directory that can be
        // read but not searched lists as empty.
        bool unsearchableDirectoryListsEmpty = false;
    };

    virtual ~FileSystemConformanceFixture() = default;

    virtual std::shared_ptr<IFileSystem> fileSystem() = 0;
    // An empty writable directory in the file system's own syntax, fresh per test.
    virtual QString root() = 0;

    virtual bool makeSymlink(const QString& path, const QString& target) { return false; }
    virtual bool makeFifo(const QString& path) { return false; }
    virtual bool makeSocket(const QString& path) { return false; }
    // False for file systems that refuse to take modification times (archives).
    virtual bool canSetModifiedTime() { return true; }
    // Sets the nine permission bits.
    virtual bool setMode(const QString& path, int mode) { return false; }
    // A writable directory on another volume of the same file system.
    virtual std::optional<QString> otherVolumeRoot() { return std::nullopt; }
    // True when this process is not subject to permission checks (root on the local
    // disk); permission tests then run again in a child as an unprivileged user.
    virtual bool permissionsIgnored() { return false; }
    virtual Protocol protocol() { return {}; }

    // A Unix socket bound once at a path of this machine, for fixtures of servers that
    // run here.
    static bool bindUnixSocket(const QByteArray& localPath);
};

struct FileSystemConformanceTarget {
    std::string name;
    std::function<std::unique_ptr<FileSystemConformanceFixture>()> make;
};

inline void PrintTo(const FileSystemConformanceTarget& target, std::ostream* out) {
    *out << target.name;
}

// Adds a file system to the suite; call it from a namespace-scope initialiser of the
// test file that owns the fixture:
//   const bool registered = qb::test::registerFileSystemConformance({"Local", [] { ... }});
bool registerFileSystemConformance(FileSystemConformanceTarget target);

class FileSystemConformance : public ::testing::TestWithParam<FileSystemConformanceTarget> {
protected:
    void SetUp() override;
    void TearDown() override;

    QString path(const QString& name) const;
    QString path(const QStringList& names) const;
    void write(const QString& fullPath, const QByteArray& content);
    QStringList names(const QString& directory);
    // Runs the current test again as user 65534 and expects it to pass there.
    void runUnprivileged();

    std::unique_ptr<FileSystemConformanceFixture> fixture_;
    std::shared_ptr<IFileSystem> fs_;
    QString root_;
    CancellationToken none_;
};

} // namespace qb::test
