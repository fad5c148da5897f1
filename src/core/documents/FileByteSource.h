#pragma once

#include "core/documents/IByteSource.h"
#include "core/filesystems/FileStamp.h"

#include <QDateTime>
#include <QString>
#include <atomic>
#include <mutex>

namespace qb {

// A local file opened read-only as the original bytes of a document. Length, last
// write and status-change times, device and inode are taken once at open, so a later save can tell whether
// another program replaced or changed the file meanwhile. Reads go by position (pread)
// and never move a shared offset.
//
// The descriptor is closed only when no read is in flight: a number closed under a
// running pread can be handed at once to the next file anyone opens, and the late read
// would then load that file's bytes. A read that overlaps dispose() finishes on the old
// file and then fails with ObjectDisposedException, as does every later read.
class FileByteSource : public IByteSource {
public:
    // Opens an existing file, letting other programs read, write and delete it
    // meanwhile. A missing file, a directory or no access raise FileSystemException.
    explicit FileByteSource(QString path);
    ~FileByteSource() override;
    FileByteSource(const FileByteSource&) = delete;
    FileByteSource& operator=(const FileByteSource&) = delete;

    const QString& path() const { return path_; }
    qint64 length() const override { return length_; }
    const QDateTime& lastWriteTimeUtc() const { return lastWriteTimeUtc_; }
    quint64 device() const { return device_; }
    quint64 inode() const { return inode_; }
    // The file's state when it was opened, to the nanosecond.
    const FileStamp& stamp() const { return stamp_; }

    qint32 read(qint64 offset, std::span<char> destination) override;
    // Whether a read met the end of the file before the length taken at open: another
    // program cut the file. Any thread.
    bool hasShrunk() const { return shrunk_.load(std::memory_order_acquire); }
    // Whether the file at the path is still the one opened, as it was then (device,
    // inode, length, modification and status-change times) and no read met it shorter.
    // Blocking (stat); any thread.
    bool isUnchangedOnDisk() const;
    // Reads with the descriptor's random-access advice get no read-ahead of their own, so a
    // pass through the whole file (the line index) asks for the next part here.
    void prefetch(qint64 offset, qint64 length) override;
    void dispose() override;

protected:
    // One positional read of at most count bytes: what pread returns, EINTR retried,
    // 0 at end of file; failures throw FileSystemException. Tests override it to hold
    // a read in flight.
    virtual qint64 readAt(int descriptor, char* destination, qint64 count, qint64 offset);

private:
    int beginRead();
    // Whether the source was disposed while the read ran.
    bool endRead();
    void closeDescriptor();

    QString path_;
    int descriptor_ = -1;
    qint64 length_ = 0;
    QDateTime lastWriteTimeUtc_;
    quint64 device_ = 0;
    quint64 inode_ = 0;
    FileStamp stamp_;

    std::mutex mutex_;
    int readsInFlight_ = 0;
    std::atomic<bool> disposed_{false};
    std::atomic<bool> shrunk_{false};
};

} // namespace qb
