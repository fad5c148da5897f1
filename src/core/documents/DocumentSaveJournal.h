#pragma once

#include "core/Progress.h"
#include "core/documents/DocumentSnapshot.h"
#include "core/filesystems/FileStamp.h"
#include "core/filesystems/IFileSystem.h"

#include <QString>
#include <functional>
#include <memory>
#include <vector>

namespace qb {

class IByteSource;

// The write-ahead journal that keeps a document save from leaving a file that is neither
// the old nor the new content. An in-place patch first writes, into a private folder,
// the target's identity (path, device, inode, length, modification time) and for each
// edited segment its offset, old bytes and new bytes, closed by a checksum; the journal
// is reserved at full size, flushed with its folder, and only then linked under its name,
// so a journal that can be seen is complete. Then the file is patched with pwrite and
// flushed, and the journal is deleted. A failed patch writes the old bytes back from the
// journal and restores the modification time. After a crash, recover() completes what a
// complete journal committed and drops the rest.
//
// An atomic rewrite leaves a note with its temporary file's path beside the journals
// while it writes, so recover() can remove a multi-gigabyte copy a crash left behind.
//
// Journals and notes in use are held under an exclusive flock, which recover() never
// waits for: another process's running save is left alone, a killed one's lock is gone.
// Cost of a patch: the edited bytes twice into the journal, three fsyncs.
class DocumentSaveJournal {
public:
    // Points of a save where the crash checks stop the process.
    enum class Step {
        JournalPartlyWritten = 0,
        JournalComplete = 1,
        SegmentPatched = 2,
        PatchSynced = 3,
        TemporaryFileFull = 4,
    };
    // Called on the saving thread at each step (index: the segment for SegmentPatched,
    // else 0). An observer that throws makes the save fail there.
    using StepObserver = std::function<void(Step step, int index)>;

    struct RecoveryReport {
        int rolledForward = 0;
        int discarded = 0;
        int changedFiles = 0;
        int removedTemporaryFiles = 0;
        bool operator==(const RecoveryReport&) const = default;
    };

    // The journal lives in directory, made (with its missing parents) and checked as a
    // private folder when a save needs it.
    explicit DocumentSaveJournal(QString directory);

    // The configuration directory's "journal" folder.
    static QString defaultDirectory();
    // Process-wide; empty to remove. For the crash checks.
    static void setStepObserver(StepObserver observer);
    static void notify(Step step, int index = 0);

    const QString& directory() const { return directory_; }

    // Writes every segment over the file at path, which must still be the file of
    // expected (device, inode, length); the old bytes come from source, which reads that
    // file. Progress reports the bytes patched so far as both figures. A journal that does
    // not fit raises FileSystemException with the space message before the file is
    // touched; a failure part way leaves the file byte-identical to before, with its
    // modification time, and raises the failure.
    void patch(const QString& path, const FileStamp& expected, const std::vector<EditedSegment>& segments,
               IByteSource& source, const ProgressSink<BytesProgress>& progress);

    // A note naming a rewrite's temporary file, deleted with the object.
    class RewriteNote {
    public:
        RewriteNote(const DocumentSaveJournal& journal, const QString& temporaryPath);
        ~RewriteNote();
        RewriteNote(const RewriteNote&) = delete;
        RewriteNote& operator=(const RewriteNote&) = delete;

    private:
        QString directory_;
        QString name_;
        int descriptor_ = -1;
    };

    // Completes or drops every journal and note that no running save holds; a missing
    // folder holds nothing. A journal whose file changed in another way is dropped and
    // described to log (when given), one line each. Never waits for another save.
    RecoveryReport recover(const std::function<void(const QString& line)>& log) const;
    // recover() over the default folder, its lines going to the shared transfer log
    // (which is only bound to a path when there is something to write).
    static RecoveryReport recoverDefault();
    // recover() over the default folder into the shared transfer log, every failure
    // logged and swallowed: run once at program start, on a pool task.
    static void recoverAtStart();

    // The message of a save that does not fit: the name, the space needed and the space
    // free, as size texts.
    static QString spaceMessage(const QString& path, qint64 needed, qint64 available);

private:
    QString ensureDirectory() const;

    QString directory_;
};

} // namespace qb
