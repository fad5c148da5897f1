#pragma once

#include "core/CancellationToken.h"
#include "core/filesystems/EntryDetail.h"
#include "core/filesystems/IFileSystem.h"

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

// Lists the directories waiting on a search walk's stack ahead of the walk, on a few
// threads, so that the status calls of several directories wait on the disk at once.
// The walk announces directories in the order it will pop them and takes each listing
// when it gets there; at most window listings are held ahead, so memory stays bounded.
// A directory no thread has started yet is left to the walk. Stopping (destruction, or
// the caller's token) cancels the listings in flight. Local file systems only: their
// calls are independent and hold no connection.
class SearchListingPrefetch {
public:
    static constexpr int threadCount = 3;
    static constexpr int window = 64;

    SearchListingPrefetch(FileSystemPtr fileSystem, const CancellationToken& token,
                          EntryDetail detail = EntryDetail::Full);
    ~SearchListingPrefetch();
    SearchListingPrefetch(const SearchListingPrefetch&) = delete;
    SearchListingPrefetch& operator=(const SearchListingPrefetch&) = delete;

    // Directories the walk pops next, first one first, ahead of everything announced before.
    void announce(const QStringList& directories);
    // The listing of an announced directory when a thread took it up (waiting for it to
    // finish), rethrowing its failure; nothing when the walk must list it itself.
    std::optional<QList<FileEntry>> take(const QString& directory);

private:
    struct Slot {
        bool done = false;
        QList<FileEntry> entries;
        std::exception_ptr failure;
    };

    void work();

    FileSystemPtr fileSystem_;
    EntryDetail detail_;
    CancellationSource stop_;
    CancellationToken token_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<QString> waiting_;
    QHash<QString, int> announced_; // waiting, not started: how many times
    QHash<QString, std::shared_ptr<Slot>> started_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

} // namespace qb
