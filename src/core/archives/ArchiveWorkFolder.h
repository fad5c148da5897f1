#pragma once

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace qb {

// The marks an opened archive keeps in its work folder, so that a folder a process
// left behind when it ended abnormally (a signal, a crash, a lost session) can be
// told from one a running process still uses, and written back later:
//
// - "lock": an exclusive flock(2) held, through a descriptor no child inherits, for as
//   long as the archive is open. The kernel drops it when the process ends however it
//   ends, so a folder whose lock can be taken belongs to no running process.
// - "origin": where the archive came from (its path, format and name), written once
//   at opening as NUL-separated key and value fields, so names stay the bytes they are.
// - "unsaved": present from the first change of the tree until the archive on its
//   file system holds that change again.
//
// Each costs one small file; a change writes the marker once, a commit removes it.
class ArchiveWorkFolder {
public:
    struct Origin {
        QString formatKey;
        // The archive's path in the file system it came from.
        QString sourcePath;
        // True when that file system is the local disk, so the path alone is enough
        // to write the archive back.
        bool local = false;
        // What the user knows the archive by: the local path, or the remote or nested
        // display path.
        QString displayPath;
        QString displayName;
        // The zip was encrypted: writing it back needs its password again.
        bool encrypted = false;
        // Entries of the archive the tree could not hold.
        QStringList dropped;

        bool operator==(const Origin&) const = default;
    };

    // A left folder found at start, claimed by this process while it is dealt with.
    struct Left {
        QString directory;
        // Absent for a folder an earlier version of the program left, which has no marks.
        std::optional<Origin> origin;
        std::shared_ptr<ArchiveWorkFolder> claim;
    };

    // Takes the folder's lock, making the lock file when missing; nothing when another
    // process holds it. Local failures are PlatformError.
    static std::shared_ptr<ArchiveWorkFolder> claim(const QString& directory);
    ~ArchiveWorkFolder();
    ArchiveWorkFolder(const ArchiveWorkFolder&) = delete;
    ArchiveWorkFolder& operator=(const ArchiveWorkFolder&) = delete;

    const QString& directory() const { return directory_; }
    // Written atomically; local failures are PlatformError.
    void writeOrigin(const Origin& origin);
    static std::optional<Origin> readOrigin(const QString& directory);
    // Local failures are PlatformError: a change whose mark cannot be written is not made.
    void markUnsaved();
    void markSaved();
    static bool hasUnsaved(const QString& directory);

    // The folders under temporaryRoot (the system temporary directory when empty) that
    // belong to this user and to no running process and hold changes the archive lacks,
    // each claimed; those whose archive holds everything are removed, with a log line.
    static QList<Left> findLeft(const QString& temporaryRoot = {});

    static constexpr const char* prefix = "quillbarrow-archive-";

private:
    ArchiveWorkFolder(QString directory, int lockFd);

    QString directory_;
    int lockFd_ = -1;
};

} // namespace qb
