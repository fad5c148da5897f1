#pragma once

#include "core/CancellationToken.h"
#include "core/filesystems/FileEntry.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QQueue>
#include <memory>
#include <optional>
#include "app/viewmodels/Task.h"

namespace qb {

class IFileSystem;

// The thumbnails of one panel's icon view. Each picture file is read through the
// panel's file system on a worker thread, decoded small (ThumbnailDecoder) and kept
// as PNG bytes, 128 entries at most, oldest first out; failures are kept too so a bad
// file is tried once per generation. Loads wait for one of the process-wide slots.
// reset() starts a new generation: loads still running for the old rows are
// cancelled and their results dropped. Cache access is UI-thread only.
class PanelThumbnails : public QObject {
    Q_OBJECT

public:
    static constexpr qint64 maxFileSize = 33'554'432;
    static constexpr int cacheCapacity = 128;

    explicit PanelThumbnails(QObject* parent = nullptr);
    ~PanelThumbnails() override;

    // Whether an entry may have a thumbnail at all: a regular file with a picture
    // name, not larger than maxFileSize as listed.
    static bool isCandidate(const FileEntry& entry);

    // PNG bytes or nothing; OperationCanceled after a reset or when token fires.
    Task<std::optional<QByteArray>> getAsync(std::shared_ptr<IFileSystem> fileSystem, FileEntry entry,
                                                    CancellationToken token);
    void reset();

    // The blocking part: one slot, the read, the decode. Runs on a worker thread.
    static std::optional<QByteArray> load(IFileSystem& fileSystem, const FileEntry& entry,
                                          const CancellationToken& token);

    bool isCached(const FileEntry& entry) const { return cache_.contains(entry); }
    int cachedCount() const { return static_cast<int>(cache_.size()); }

private:
    QHash<FileEntry, std::optional<QByteArray>> cache_;
    QQueue<FileEntry> order_;
    CancellationSource generation_;
};

} // namespace qb
