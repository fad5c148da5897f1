#pragma once

#include "core/CancellationToken.h"
#include "core/Progress.h"
#include "core/filesystems/FileSystemValues.h"

#include <QString>
#include <functional>
#include <mutex>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace qb {

// The bytes of one open local file copied into another by the quickest way the two
// volumes offer that keeps every byte and every hole, in this order:
// 1. a clone (FICLONE) into an empty target where the volume shares extents (btrfs,
//    XFS): nothing is copied at all. A pair of volumes that cannot clone says so at
//    once, and is not asked again for the rest of the process;
// 2. a source with holes, one stretch of data at a time (SEEK_DATA, SEEK_HOLE);
// 3. a large file onto ext4 or tmpfs, where the kernel's own copy moves page after page
//    on the calling thread, read ahead on a second thread into page-aligned blocks
//    while the calling thread writes them, given two processors to run on: overlapped,
//    it ends sooner than the kernel's copy (bench/local_file_system.sh times both in
//    the same run);
// 4. everything else with copy_file_range, in steps sized so that each takes about a
//    twentieth of a second, and read/write through one page-aligned buffer from where
//    the kernel refuses the copy.
// Every way checks the token before each step and reports (bytes done, length) after
// it, so a cancel is heard and progress moves at least every tenth of a second or so.
// Failures throw PlatformError with the path of the side that failed.
class LocalDataCopy {
public:
    // The calls whose answers choose the way and that move the bytes, each behaving as
    // its system call (-1 and errno on failure). A default Calls makes the system's own;
    // tests replace some to refuse, shorten or watch them.
    struct Calls {
        Calls();
        Calls(const Calls&) = delete;
        Calls& operator=(const Calls&) = delete;

        // ioctl FICLONE of in into out.
        std::function<int(int in, int out)> clone;
        std::function<ssize_t(int in, loff_t* inOffset, int out, loff_t* outOffset, size_t count)> copyRange;
        std::function<ssize_t(int fd, void* buffer, size_t count)> read;
        std::function<ssize_t(int fd, void* buffer, size_t count, off_t offset)> readAt;
        // Whether reading ahead on a second thread copies into out sooner than the
        // kernel's own copy.
        std::function<bool(int out)> readAheadPays;

        // The pairs of volumes (source device, target device) that refused a clone.
        bool cloneRefused(dev_t source, dev_t target) const;
        void refuseClone(dev_t source, dev_t target) const;

    private:
        mutable std::mutex mutex_;
        mutable std::vector<std::pair<dev_t, dev_t>> cloneRefusals_;
    };

    // The system's own calls, with the refusals of this process.
    static const Calls& systemCalls();

    // Copies in, from its start, into out until the end of in; both descriptors are at
    // their start. out is new and empty, or a file that the caller cuts to length
    // afterwards. bufferSize is the block of the read-ahead and of read/write.
    static void copy(int in, int out, qint64 length, qint64 bufferSize, const QString& sourcePath,
                     const QString& targetPath, const ProgressSink<BytesProgress>& progress,
                     const CancellationToken& token, const Calls& calls = systemCalls());

    // Below this length a second thread costs more than the overlap gains.
    static constexpr qint64 readAheadLength = 8 * 1024 * 1024;
};

} // namespace qb
