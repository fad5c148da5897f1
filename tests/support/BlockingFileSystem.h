#pragma once

#include "core/filesystems/LocalFileSystem.h"

#include <QString>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace qb::test {

// Where blocked calls of a BlockingFileSystem wait: until the test releases the gate or
// the call's token is cancelled (then the call throws OperationCanceled, as a real
// file system does when its operation is cancelled).
class FileSystemGate {
public:
    // Lets every waiting and later call through.
    void release();
    // A dead network mount does not hear cancellation either: set, held calls ignore
    // their tokens and wait for release() alone. Set before any call reaches the gate.
    std::atomic<bool> deaf{false};
    // Calls that have reached the gate, and those of them that left by cancellation.
    int entered() const { return entered_.load(); }
    int cancelled() const { return cancelled_.load(); }
    // Called by the blocked operation on its worker thread.
    void hold(const CancellationToken& token);

private:
    std::mutex mutex_;
    std::condition_variable released_;
    bool open_ = false;
    std::atomic<int> entered_{0};
    std::atomic<int> cancelled_{0};
};

// The local disk, except where the test wants it to hang, like a dead network mount:
// a file copy stops at the gate after its first block has been written (so the
// target's hidden temporary sibling exists meanwhile), a deletion stops before it
// deletes, and any call on a path below hangPrefix stops before it touches the disk.
class BlockingFileSystem : public LocalFileSystem {
public:
    using IFileSystem::list;

    explicit BlockingFileSystem(std::shared_ptr<FileSystemGate> gate = std::make_shared<FileSystemGate>());

    const std::shared_ptr<FileSystemGate>& gate() const { return gate_; }
    std::atomic<bool> blockCopies{false};
    std::atomic<bool> blockDeletes{false};
    // Set before the file system is shared with another thread.
    QString hangPrefix;

    QList<FileEntry> list(const QString& path, bool showHidden, const CancellationToken& token) override;
    QList<FileEntry> list(const QString& path, bool showHidden, const ProgressSink<qint64>& counted,
                          const CancellationToken& token) override;
    StrictListing listStrict(const QString& path, bool showHidden, const ProgressSink<qint64>& counted,
                             const CancellationToken& token) override;
    std::optional<StrictListing> listNames(const QString& path, bool showHidden,
                                           const CancellationToken& token) override;
    FileEntry stat(const QString& path, const CancellationToken& token) override;
    std::optional<FileEntry> tryStat(const QString& path, const CancellationToken& token) override;
    bool exists(const QString& path, const CancellationToken& token) override;
    bool isDirectory(const QString& path, const CancellationToken& token) override;
    QByteArray readFileRange(const QString& path, qint64 offset, qint32 count,
                             const CancellationToken& token) override;
    void deletePath(const QString& path, const CancellationToken& token) override;
    void copy(const QString& sourcePath, const std::shared_ptr<IFileSystem>& destination,
              const QString& destinationPath, const ProgressSink<BytesProgress>& progress,
              const CancellationToken& token) override;

private:
    void hangIfBelow(const QString& path, const CancellationToken& token);

    std::shared_ptr<FileSystemGate> gate_;
};

} // namespace qb::test
