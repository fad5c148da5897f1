#pragma once

#include "core/CancellationToken.h"
#include "core/Progress.h"
#include "core/filesystems/FileSystemValues.h"

#include <QString>
#include <functional>
#include <optional>

namespace qb {

// The per-user install of the program, shared by the updater and the install offer:
//
//   <root>/versions/<version>/   one unpacked release tree per version
//   <root>/versions/.partial-*   a version being written; never run
//   <root>/current               symlink to versions/<version>, the one to start
//   <root>/downloads/            packages being downloaded
//
// A version directory appears only by renaming a finished partial directory, and
// current only changes by renaming a new symlink over it, so a crash or a failure at
// any point leaves the old program startable. A power cut too: every file and folder of
// a partial directory is synced before the rename, and the parent folder after each
// rename, so no name on the disk ever leads to data still in the write-back cache.
// Partial directories and downloads are removed on failure and again by the start-up
// clean-up. Blocking; run on a worker.
class AppInstallRoot {
public:
    // Makes one file or directory durable; fails with an UpdateException.
    using Sync = std::function<void(const QString& path)>;

    // sync defaults to syncPath; tests give one that records the order of the calls.
    explicit AppInstallRoot(QString root, Sync sync = {});

    // $XDG_DATA_HOME/QuillBarrow, by default ~/.local/share/QuillBarrow.
    static QString defaultPath();
    const QString& path() const { return root_; }
    QString versionsPath() const { return root_ + QStringLiteral("/versions"); }
    QString versionPath(const QString& version) const { return versionsPath() + QLatin1Char('/') + version; }
    QString currentLinkPath() const { return root_ + QStringLiteral("/current"); }
    QString downloadsPath() const { return root_ + QStringLiteral("/downloads"); }
    // The program that current starts.
    QString currentProgramPath() const { return currentLinkPath() + QStringLiteral("/bin/quillbarrow"); }

    // The version whose bin/ holds the executable's real path; none for a program
    // running from anywhere else.
    std::optional<QString> versionOfExecutable(const QString& executable) const;
    // Whether the real path of path lies inside the root.
    bool contains(const QString& path) const;
    // The version directory current names, when it names one that exists.
    std::optional<QString> currentVersion() const;

    // Unpacks a verified tar.xz package into a partial directory (entry paths checked
    // by the archive reader), checks that it is the release tree of version, and
    // renames it to versions/<version>. On any failure nothing new stays behind.
    void installArchive(const QString& archivePath, const QString& version, const CancellationToken& token,
                        ProgressSink<BytesProgress> progress = {}) const;
    // The same from an unpacked release tree, copied file by file.
    void installTree(const QString& sourceTree, const QString& version, const CancellationToken& token) const;
    // Points current at versions/<version> atomically.
    void switchCurrent(const QString& version) const;
    // The start-up clean-up: partial directories, downloads, and every version other
    // than current's and the running program's. Never fails.
    void cleanUp(const QString& runningExecutable) const;

    // Removes a directory tree without following symbolic links.
    static void removeTree(const QString& path);
    // fsync of a file or a directory (never through a symbolic link). A file system that
    // cannot sync (EINVAL) counts as done; any other failure is an UpdateException.
    static void syncPath(const QString& path);

private:
    QString makePartialDirectory() const;
    void finishVersion(const QString& partial, const QString& version) const;
    // Files first, then the folders that hold them, bottom up.
    void syncTree(const QString& directory) const;
    QString realRoot() const;

    QString root_;
    Sync sync_;
};

} // namespace qb
