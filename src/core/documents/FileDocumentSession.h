#pragma once

#include "core/CancellationToken.h"
#include "core/Progress.h"
#include "core/documents/ByteDocument.h"
#include "core/documents/DocumentOrigin.h"
#include "core/documents/DocumentSnapshot.h"
#include "core/documents/LineIndex.h"
#include "core/documents/TextCodec.h"
#include "core/filesystems/IFileSystem.h"

#include <QFuture>
#include <QIODevice>
#include <QObject>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace qb {

class FileByteSource;
class LocalFileSystem;

// A byte document together with where it came from and how it goes back: a local file
// edited in place, bytes of any file system written back whole, bytes with no file, or a
// downloaded temporary copy that is uploaded again. It owns the document, the codec of
// text content and the background line index.
//
// Saving a local file refuses when the file is no longer the one opened (device, inode,
// length, modification and status-change times to the nanosecond). An edit that leaves
// every original byte at its offset is patched in place through DocumentSaveJournal
// (the edited bytes, a journal and three fsyncs); any other edit rewrites the file
// through a temporary sibling that is reserved at full length and flushed, after a check
// that the volume has room for it; the file is checked once more when the sibling is
// whole, and then keeps its identity (LocalFileSystem::saveAtomically: the sibling is
// renamed over it only when it can carry its links, owner, mode and attributes, else its
// content is written into the file behind a backup). Either way a failure leaves the file
// as it was and the document with its edits. A document of another file system, held in
// memory or as a downloaded copy, is saved only while the file's status still gives the
// size and time it gave when it was read (CheckedSave).
//
// Used from one thread, its owner. A save from a pool task goes in three steps: beginSave
// and endSave on the owner, writeSave (which blocks) on the pool in between. The pool
// thread only reads the snapshot taken by beginSave and makes the new original; the
// owner's document, sources and line index change in endSave alone, so the owner may
// draw and ask the document while the file is written. save does all three on the
// calling thread. linesChanged is emitted on the calling thread by startLineIndex and on
// the pool thread when a pass is ready.
class FileDocumentSession : public QObject {
    Q_OBJECT

public:
    static constexpr int CachePages = 512;
    static constexpr qint64 WriteBlockSize = 4 << 20;
    // Room left free on the volume after a rewrite.
    static constexpr qint64 RewriteReserve = 1 << 20;

    // A missing file system raises ArgumentNullException ("fileSystem"); errors of
    // opening the file propagate. A journal a crash left is completed first.
    static std::unique_ptr<FileDocumentSession> openLocalFile(std::shared_ptr<IFileSystem> fileSystem,
                                                              const QString& path,
                                                              std::shared_ptr<const TextCodec> codec);
    // version: the file's state when the bytes were read (CheckedSave); a save finds the
    // file in it or is refused, and leaves the saved state as the next save's baseline.
    static std::unique_ptr<FileDocumentSession>
    openInMemory(std::shared_ptr<IFileSystem> fileSystem, const QString& path, const QByteArray& bytes,
                 std::shared_ptr<const TextCodec> codec, std::optional<FileVersion> version = std::nullopt);
    // Saved by the window's owner, never by the session.
    static std::unique_ptr<FileDocumentSession> openBytes(const QByteArray& bytes,
                                                          std::shared_ptr<const TextCodec> codec);
    // version: the remote file's state when the download began, checked as openInMemory's.
    static std::unique_ptr<FileDocumentSession>
    openDownloaded(std::shared_ptr<IFileSystem> fileSystem, const QString& path, const QString& temporaryPath,
                   std::shared_ptr<const TextCodec> codec, std::optional<FileVersion> version = std::nullopt);
    // A path in a new private folder for a copy of fileName; the file is not created.
    static QString createTemporaryPath(const QString& fileName);

    ~FileDocumentSession() override;

    // A new line index over the codec, counted on the pool; a finished future without a
    // codec. Cancellation, input/output, access and disposed errors end the pass quietly
    // (the index stays not ready); others fail the future.
    QFuture<void> startLineIndex(const std::function<void(double)>& progress);
    // One save's state, handed from beginSave through writeSave to endSave.
    struct SaveJob;
    // Owner thread: stops the line pass and takes what the save writes. A disposed
    // session raises ObjectDisposedException.
    std::shared_ptr<SaveJob> beginSave();
    // Any thread, blocking: writes the file (or uploads the new copy). Touches nothing of
    // the session; failures propagate after the job recorded what endSave must apply.
    static void writeSave(SaveJob& job, const ProgressSink<BytesProgress>& progress,
                          const CancellationToken& token);
    // Owner thread, after every writeSave whatever its outcome (also when it never ran):
    // a written file becomes the document's new original (rebased: nothing to undo, not
    // modified); after a failure the content, edits and history stay. A line pass
    // starts again. A session disposed meanwhile only lets go of what the save made.
    void endSave(SaveJob& job);
    // Any thread, after endSave: deletes the private copies endSave let go of (a copy of
    // a large remote file can take a while to delete, so not on the UI thread).
    static void removeLeftovers(SaveJob& job);
    // The three steps on the calling thread.
    void save(const ProgressSink<BytesProgress>& progress, const CancellationToken& token);
    // Copies the snapshot to output in 4 MiB blocks read straight from the source, then
    // flushes it. Missing arguments raise ArgumentNullException ("snapshot", "output").
    static void writeSnapshot(const std::shared_ptr<const DocumentSnapshot>& snapshot, QIODevice* output,
                              const ProgressSink<BytesProgress>& progress, const CancellationToken& token);
    // Stops the line pass, closes the document's source and removes the temporary copy.
    void dispose();

    const std::shared_ptr<IFileSystem>& fileSystem() const { return fileSystem_; }
    const QString& path() const { return path_; }
    const std::optional<QString>& temporaryPath() const { return temporaryPath_; }
    ByteDocument* document() const { return document_.get(); }
    const std::shared_ptr<const TextCodec>& codec() const { return codec_; }
    const std::shared_ptr<LineIndex>& lineIndex() const { return lineIndex_; }
    DocumentOrigin origin() const { return origin_; }
    // A local file that a read met shorter than when it was opened or last saved: another
    // program cut it. False for the other origins, whose bytes are the session's own.
    bool hasShrunkOnDisk() const;
    // For any thread: whether the local file is no longer the one the document reads
    // (written, cut, replaced or gone since it was opened or last saved). Blocking (stat).
    // Empty for the other origins.
    std::function<bool()> changedOnDiskCheck() const;

Q_SIGNALS:
    void linesChanged();

private:
    FileDocumentSession(std::shared_ptr<IFileSystem> fileSystem, QString path,
                        std::optional<QString> temporaryPath, std::shared_ptr<IByteSource> source,
                        std::shared_ptr<const TextCodec> codec, DocumentOrigin origin);

    static void writeLocalFile(SaveJob& job, const ProgressSink<BytesProgress>& progress,
                               const CancellationToken& token);
    static void rewriteLocalFile(SaveJob& job, FileByteSource& source,
                                 const ProgressSink<BytesProgress>& progress, const CancellationToken& token);
    static void writeInMemory(SaveJob& job, const ProgressSink<BytesProgress>& progress,
                              const CancellationToken& token);
    static void writeDownloaded(SaveJob& job, const ProgressSink<BytesProgress>& progress,
                                const CancellationToken& token);
    void stopLinePass(bool wait);
    // The snapshot into the rewrite's temporary file, as writeSnapshot, in aligned blocks
    // that bypass the page cache where the file system takes them, written by two threads
    // so that one reads its next block while the other's write reaches the disk.
    static void writeRewrite(const std::shared_ptr<const DocumentSnapshot>& snapshot, int fd,
                             const QString& temporaryPath, const ProgressSink<BytesProgress>& progress,
                             const CancellationToken& token);

    std::shared_ptr<IFileSystem> fileSystem_;
    QString path_;
    std::optional<QString> temporaryPath_;
    std::unique_ptr<ByteDocument> document_;
    std::shared_ptr<const TextCodec> codec_;
    std::shared_ptr<LineIndex> lineIndex_;
    std::optional<CancellationSource> lineSource_;
    // Passes that may still run; waited for when the session is destroyed.
    std::vector<QFuture<void>> passes_;
    DocumentOrigin origin_;
    // A document of another file system: the file's state its next save must find.
    std::optional<FileVersion> version_;
    bool disposed_ = false;
};

} // namespace qb
