#include "core/filesystems/LocalDataCopy.h"

#include "core/filesystems/LocalErrors.h"
#include "core/filesystems/LocalFileIo.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <linux/fs.h>
#include <linux/magic.h>
#include <mutex>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <thread>
#include <unistd.h>

namespace qb {

namespace {

using PageBuffer = LocalFileIo::PageBuffer;

// Blocks read ahead of the writes: 4 MiB of 256 KiB blocks, small enough to stay in the
// processors' caches, deep enough that a stalled write does not stall the reads.
constexpr int readAheadBlocks = 16;

// The sizes of the copy_file_range calls. A fast copy grows its step while a call ends
// within stepQuick, so that a large file takes few calls; a slow one (a USB stick the
// kernel holds back, a server copying for us) shrinks it while a call takes longer than
// stepSlow, so that its progress moves and a cancel is heard within about that time.
constexpr size_t firstStep = 8 * 1024 * 1024;
constexpr size_t smallestStep = 1024 * 1024;
constexpr size_t largestStep = 256 * 1024 * 1024;
constexpr std::chrono::milliseconds stepQuick{25};
constexpr std::chrono::milliseconds stepSlow{100};

class RangeSteps {
public:
    size_t size() const { return size_; }
    // One call of the step's size: how many bytes it copied, or -1 and errno.
    template <typename Call> ssize_t run(Call&& call) {
        const auto start = std::chrono::steady_clock::now();
        const ssize_t done = call(size_);
        const auto took = std::chrono::steady_clock::now() - start;
        if (done == ssize_t(size_) && took < stepQuick)
            size_ = std::min(size_ * 2, largestStep);
        else if (took > stepSlow)
            size_ = std::max(size_ / 2, smallestStep);
        return done;
    }

private:
    size_t size_ = firstStep;
};

// Refusals after which the rest of the file goes through read and write: the kernel or
// the file system cannot copy between these two files, and nothing has moved.
bool refusesRange(int error) {
    return error == EXDEV || error == EINVAL || error == ENOSYS || error == EOPNOTSUPP || error == EBADF ||
           error == ETXTBSY || error == EPERM;
}

// Refusals of a clone that hold for every file of the pair of volumes: a file system
// without shared extents, two file systems, a kernel without the call.
bool refusesCloneForVolumes(int error) {
    return error == EOPNOTSUPP || error == ENOTTY || error == ENOSYS || error == EXDEV || error == EINVAL;
}

[[noreturn]] void throwCopyError(int error, const QString& sourcePath, const QString& targetPath) {
    LocalErrors::throwErrno(error, error == ENOSPC || error == EDQUOT ? targetPath : sourcePath);
}

// Whether reading ahead beats the kernel's copy into this file. The kernel's copy is a
// plain copy of page after page on the calling thread where the volume has no shared
// extents and no server copies for us: ext4 and tmpfs. Reading ahead overlaps the
// reading of the source's cached pages with the filling of the target's on two threads;
// with one processor to run on there is nothing to overlap, and its second copy of every
// byte (into the blocks and out of them) makes it the slower.
bool systemReadAheadPays(int out) {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0 || CPU_COUNT(&allowed) < 2)
        return false;
    struct ::statfs volume {};
    if (::fstatfs(out, &volume) != 0)
        return false;
    return volume.f_type == EXT4_SUPER_MAGIC || volume.f_type == TMPFS_MAGIC;
}

// A clone of the whole source into out, when out is empty and the pair of volumes has
// not refused one before. True when out now holds the source.
bool copyByClone(int in, const struct ::stat& source, int out, qint64 length,
                 const ProgressSink<BytesProgress>& progress, const LocalDataCopy::Calls& calls) {
    struct ::stat target {};
    if (source.st_size <= 0 || ::fstat(out, &target) != 0 || target.st_size != 0 ||
        calls.cloneRefused(source.st_dev, target.st_dev))
        return false;
    if (calls.clone(in, out) != 0) {
        if (refusesCloneForVolumes(errno))
            calls.refuseClone(source.st_dev, target.st_dev);
        return false;
    }
    struct ::stat cloned {};
    const qint64 size = ::fstat(out, &cloned) == 0 ? qint64(cloned.st_size) : length;
    report(progress, BytesProgress{size, length});
    return true;
}

// Reads the source on a second thread into a ring of blocks while the calling thread
// writes the blocks read before. Reading the source's cached pages and filling the
// target's new ones take about equal shares of a copy between two files of one disk;
// overlapped, a large copy takes little more than the writes alone. The writes, the
// token and the progress stay on the calling thread, so the copy answers as the plain
// loop does. False when no thread could be started; nothing is read then.
bool copyReadingAhead(int in, int out, qint64 length, qint64 bufferSize, const QString& sourcePath,
                      const QString& targetPath, const ProgressSink<BytesProgress>& progress,
                      const CancellationToken& token, const LocalDataCopy::Calls& calls) {
    // Every block starts at a page boundary, as the source's pages do.
    constexpr qint64 page = 4096;
    const qint64 stride = (bufferSize + page - 1) / page * page;
    const PageBuffer blocks(size_t(stride * readAheadBlocks));
    qint64 sizes[readAheadBlocks] = {};
    const auto block = [&](qint64 index) { return blocks.data() + (index % readAheadBlocks) * stride; };
    // A side that has to wait sleeps until half the ring is ready for it, so that the two
    // threads do not wake each other for every block.
    constexpr qint64 half = readAheadBlocks / 2;
    std::mutex mutex;
    std::condition_variable readerWakes;
    std::condition_variable writerWakes;
    qint64 filled = 0;  // blocks the reader has read
    qint64 drained = 0; // blocks the writer is done with
    bool readerWaits = false;
    bool writerWaits = false;
    bool ended = false; // the reader met the end of the file or an error
    int readError = 0;
    bool stopping = false;
    std::thread reader;
    try {
        reader = std::thread([&] {
            for (qint64 index = 0;; ++index) {
                {
                    std::unique_lock lock(mutex);
                    if (index - drained >= readAheadBlocks) {
                        readerWaits = true;
                        readerWakes.wait(lock, [&] { return stopping || index - drained <= half; });
                        readerWaits = false;
                    }
                    if (stopping)
                        return;
                }
                ssize_t got = 0;
                do {
                    got = calls.read(in, block(index), size_t(bufferSize));
                } while (got < 0 && errno == EINTR);
                const int error = got < 0 ? errno : 0;
                bool wake = false;
                {
                    std::lock_guard lock(mutex);
                    if (got > 0) {
                        sizes[index % readAheadBlocks] = got;
                        ++filled;
                    } else {
                        ended = true;
                        readError = error;
                    }
                    wake = writerWaits && (ended || filled - drained >= half);
                }
                if (wake)
                    writerWakes.notify_one();
                if (got <= 0)
                    return;
            }
        });
    } catch (const std::system_error&) {
        return false;
    }
    struct Join {
        std::thread& reader;
        std::mutex& mutex;
        std::condition_variable& readerWakes;
        bool& stopping;
        ~Join() {
            {
                std::lock_guard lock(mutex);
                stopping = true;
            }
            readerWakes.notify_one();
            reader.join();
        }
    } join{reader, mutex, readerWakes, stopping};

    qint64 total = 0;
    for (qint64 index = 0;; ++index) {
        token.throwIfCancelled();
        {
            std::unique_lock lock(mutex);
            if (filled <= index && !ended) {
                writerWaits = true;
                writerWakes.wait(lock, [&] { return ended || filled - index >= half; });
                writerWaits = false;
            }
            if (filled <= index) {
                if (readError != 0)
                    LocalErrors::throwErrno(readError, sourcePath);
                break;
            }
        }
        const qint64 size = sizes[index % readAheadBlocks];
        LocalFileIo::writeAll(out, block(index), size, targetPath);
        bool wake = false;
        {
            std::lock_guard lock(mutex);
            ++drained;
            wake = readerWaits && filled - drained <= half;
        }
        if (wake)
            readerWakes.notify_one();
        total += size;
        report(progress, BytesProgress{total, length});
    }
    return true;
}

// Copies count bytes at offset of in to the same offset of out: copy_file_range where
// the kernel can, pread and pwrite in bufferSize blocks where it cannot (useRange then
// stays off for the rest of the file). Reports the offset reached after each step.
void copyStretch(int in, int out, qint64 offset, qint64 count, qint64 length, qint64 bufferSize,
                 bool& useRange, RangeSteps& steps, PageBuffer& buffer, const QString& sourcePath,
                 const QString& targetPath, const ProgressSink<BytesProgress>& progress,
                 const CancellationToken& token, const LocalDataCopy::Calls& calls) {
    loff_t from = offset;
    loff_t to = offset;
    qint64 left = count;
    while (left > 0) {
        token.throwIfCancelled();
        ssize_t done = 0;
        if (useRange) {
            done = steps.run([&](size_t step) {
                return calls.copyRange(in, &from, out, &to, size_t(std::min<qint64>(left, qint64(step))));
            });
            if (done < 0) {
                const int error = errno;
                if (error == EINTR)
                    continue;
                if (refusesRange(error)) {
                    useRange = false;
                    continue;
                }
                throwCopyError(error, sourcePath, targetPath);
            }
            // Nothing copied inside a stretch of data: a file system whose copy gives up
            // early, or a source cut short meanwhile. pread tells which.
            if (done == 0) {
                useRange = false;
                continue;
            }
        } else {
            if (buffer.empty())
                buffer = PageBuffer(size_t(bufferSize > 0 ? bufferSize : 262144));
            done =
                calls.readAt(in, buffer.data(), size_t(std::min<qint64>(left, qint64(buffer.size()))), from);
            if (done < 0) {
                if (errno == EINTR)
                    continue;
                LocalErrors::throwErrno(errno, sourcePath);
            }
            LocalFileIo::writeAllAt(out, buffer.data(), done, to, targetPath);
            from += done;
            to += done;
        }
        // The source became shorter meanwhile: what is left of the stretch is gone.
        if (done == 0)
            return;
        left -= done;
        report(progress, BytesProgress{qint64(from), length});
    }
}

// A source with holes (fewer blocks allocated than its length takes, the rule of
// cp --sparse=auto) is copied one stretch of data at a time, as SEEK_DATA and SEEK_HOLE
// find them; the new file gets no blocks where the source has none, and its length at
// the end. A 4 GiB disk image holding 8 KiB so costs a few calls and 8 KiB, not 4 GiB
// of zeros written. Progress counts the apparent length, holes included, and so ends at
// the file's length. False, before anything was written, for a file without holes or
// one whose file system cannot tell where they are: the caller copies every byte.
bool copySparse(int in, const struct ::stat& st, int out, qint64 length, qint64 bufferSize,
                const QString& sourcePath, const QString& targetPath,
                const ProgressSink<BytesProgress>& progress, const CancellationToken& token,
                const LocalDataCopy::Calls& calls) {
    if (!S_ISREG(st.st_mode) || st.st_size <= 0 || qint64(st.st_blocks) * 512 >= qint64(st.st_size))
        return false;
    bool useRange = true;
    RangeSteps steps;
    PageBuffer buffer;
    qint64 position = 0;
    for (;;) {
        token.throwIfCancelled();
        const off_t data = ::lseek(in, off_t(position), SEEK_DATA);
        if (data < 0) {
            const int error = errno;
            // Nothing but a hole from here to the end.
            if (error == ENXIO)
                break;
            if (position == 0 && (error == EINVAL || error == EOPNOTSUPP))
                return false;
            LocalErrors::throwErrno(error, sourcePath);
        }
        const off_t hole = ::lseek(in, data, SEEK_HOLE);
        if (hole < 0)
            LocalErrors::throwErrno(errno, sourcePath);
        if (qint64(data) > position)
            report(progress, BytesProgress{qint64(data), length});
        copyStretch(in, out, qint64(data), qint64(hole - data), length, bufferSize, useRange, steps, buffer,
                    sourcePath, targetPath, progress, token, calls);
        position = qint64(hole);
    }
    // The length, where a hole the file ends in ends (a source that grew meanwhile keeps
    // what it has now).
    struct ::stat now {};
    if (::fstat(in, &now) != 0)
        LocalErrors::throwErrno(errno, sourcePath);
    const qint64 end = std::max<qint64>(position, qint64(now.st_size));
    token.throwIfCancelled();
    if (::ftruncate(out, off_t(end)) != 0)
        LocalErrors::throwErrno(errno, targetPath);
    if (end > position)
        report(progress, BytesProgress{end, length});
    return true;
}

// Every byte to the end of the file: copy_file_range in timed steps while the kernel
// takes it, read and write through one page-aligned buffer from where it refuses.
void copyAll(int in, int out, qint64 length, qint64 bufferSize, const QString& sourcePath,
             const QString& targetPath, const ProgressSink<BytesProgress>& progress,
             const CancellationToken& token, const LocalDataCopy::Calls& calls) {
    qint64 total = 0;
    bool useRange = true;
    RangeSteps steps;
    PageBuffer buffer;
    for (;;) {
        token.throwIfCancelled();
        ssize_t done = 0;
        if (useRange) {
            done = steps.run([&](size_t step) { return calls.copyRange(in, nullptr, out, nullptr, step); });
            if (done < 0) {
                const int error = errno;
                if (error == EINTR)
                    continue;
                // Nothing has moved, so read and write take over at the same offsets.
                if (refusesRange(error)) {
                    useRange = false;
                    continue;
                }
                throwCopyError(error, sourcePath, targetPath);
            }
            // Nothing copied before the length was reached: a pseudo file that reports
            // size 0, a source cut short meanwhile, or a file system whose copy gives up
            // early. read(2) tells where the end really is.
            if (done == 0 && (total < length || total == 0)) {
                useRange = false;
                continue;
            }
        } else {
            if (buffer.empty())
                buffer = PageBuffer(size_t(bufferSize > 0 ? bufferSize : 262144));
            done = calls.read(in, buffer.data(), buffer.size());
            if (done < 0) {
                if (errno == EINTR)
                    continue;
                LocalErrors::throwErrno(errno, sourcePath);
            }
            if (done > 0)
                LocalFileIo::writeAll(out, buffer.data(), done, targetPath);
        }
        if (done == 0)
            break;
        total += done;
        report(progress, BytesProgress{total, length});
    }
}

} // namespace

bool LocalDataCopy::Calls::cloneRefused(dev_t source, dev_t target) const {
    std::lock_guard lock(mutex_);
    return std::find(cloneRefusals_.begin(), cloneRefusals_.end(), std::pair{source, target}) !=
           cloneRefusals_.end();
}

void LocalDataCopy::Calls::refuseClone(dev_t source, dev_t target) const {
    std::lock_guard lock(mutex_);
    if (std::find(cloneRefusals_.begin(), cloneRefusals_.end(), std::pair{source, target}) ==
        cloneRefusals_.end())
        cloneRefusals_.emplace_back(source, target);
}

LocalDataCopy::Calls::Calls()
    : clone([](int in, int out) { return ::ioctl(out, FICLONE, in); }),
      copyRange([](int in, loff_t* inOffset, int out, loff_t* outOffset, size_t count) {
          return ::copy_file_range(in, inOffset, out, outOffset, count, 0);
      }),
      read([](int fd, void* buffer, size_t count) { return ::read(fd, buffer, count); }),
      readAt([](int fd, void* buffer, size_t count, off_t offset) {
          return ::pread(fd, buffer, count, offset);
      }),
      readAheadPays(systemReadAheadPays) {}

const LocalDataCopy::Calls& LocalDataCopy::systemCalls() {
    static const Calls calls;
    return calls;
}

void LocalDataCopy::copy(int in, int out, qint64 length, qint64 bufferSize, const QString& sourcePath,
                         const QString& targetPath, const ProgressSink<BytesProgress>& progress,
                         const CancellationToken& token, const Calls& calls) {
    token.throwIfCancelled();
    struct ::stat source {};
    if (::fstat(in, &source) != 0)
        LocalErrors::throwErrno(errno, sourcePath);
    if (S_ISREG(source.st_mode) && copyByClone(in, source, out, length, progress, calls))
        return;
    if (copySparse(in, source, out, length, bufferSize, sourcePath, targetPath, progress, token, calls))
        return;
    if (length >= readAheadLength && bufferSize > 0 && calls.readAheadPays(out) &&
        copyReadingAhead(in, out, length, bufferSize, sourcePath, targetPath, progress, token, calls))
        return;
    copyAll(in, out, length, bufferSize, sourcePath, targetPath, progress, token, calls);
}

} // namespace qb
