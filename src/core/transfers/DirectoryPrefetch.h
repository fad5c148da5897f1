#pragma once

#include "core/CancellationToken.h"
#include "core/filesystems/IFileSystem.h"
#include "core/transfers/TransferScanner.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace qb {

// Lists directories of a walk ahead of it, on a few threads of its own, while the walk
// keeps its order. The walk announces the subdirectories it will enter next, in the
// order it will enter them; the threads list the first few (at most a window ahead)
// and the walk takes each listing when it gets there, waiting only when a thread is
// still at it. The threads also join each child's destination path, so the walk is
// left with the ignore rules and its own records. A listing's failure reaches the
// walk when it takes that listing, as if it had listed itself. It pays off where every
// listing waits on the disk (one status call per file) and nothing is locked between
// calls: local file systems only.
class DirectoryPrefetch {
public:
    static constexpr int threadCount = 3;
    static constexpr int window = 48;

    DirectoryPrefetch(FileSystemPtr source, FileSystemPtr target, CancellationToken token);
    ~DirectoryPrefetch();
    DirectoryPrefetch(const DirectoryPrefetch&) = delete;
    DirectoryPrefetch& operator=(const DirectoryPrefetch&) = delete;

    // The directories the walk enters next (source and destination path), before
    // anything announced earlier.
    void announce(const QList<std::pair<QString, QString>>& directories);
    // The children of an announced directory, not yet filtered by ignore rules: listed
    // ahead, or now when no thread has taken it up. Nothing for a directory that was not
    // announced or was taken before. Rethrows the failure of the listing.
    std::optional<CopyChildren> take(const QString& directory);

private:
    struct Slot {
        bool done = false;
        QString destination;
        CopyChildren children;
        std::exception_ptr failure;
    };

    void work();

    FileSystemPtr source_;
    FileSystemPtr target_;
    CancellationSource stop_;
    CancellationToken token_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::pair<QString, QString>> waiting_;
    QHash<QString, std::shared_ptr<Slot>> started_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

} // namespace qb
