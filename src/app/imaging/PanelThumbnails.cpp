/*
 * Serves thumbnails from a per-panel cache and loads the missing ones on a thread pool of its own.
 * getAsync looks in the cache, queues load on the pool and suspends; load takes a slot, reads the
 * file and decodes it. The result enters the cache only after the coroutine resumes, so the worker
 * never touches cache_ or order_. Each load's token is linked to the current generation, which is
 * how reset and the destructor stop loads in progress.
 */
#include "app/imaging/PanelThumbnails.h"

#include "app/imaging/ThumbnailDecoder.h"
#include "app/imaging/ThumbnailSlots.h"
#include "core/Exception.h"
#include "core/documents/ImageFiles.h"
#include "core/filesystems/FileSystemException.h"
#include "core/filesystems/IFileSystem.h"

#include <QFuture>
#include <QPointer>
#include <QPromise>
#include <QThreadPool>
#include <algorithm>
#include <qcoro/qcorofuture.h>

namespace qb {

namespace {

// Loads wait for a slot on these threads, so the shared pool stays free for listings.
QThreadPool& thumbnailPool() {
    static QThreadPool* pool = [] {
        auto* created = new QThreadPool();
        // At most two of these eight threads load at once (ThumbnailSlots::capacity); the others
        // block while they wait for a slot.
        created->setMaxThreadCount(8);
        created->setExpiryTimeout(5000);
        return created;
    }();
    return *pool;
}

struct LoadOutcome {
    std::optional<QByteArray> value;
    std::exception_ptr error;
};

} // namespace

PanelThumbnails::PanelThumbnails(QObject* parent) : QObject(parent) {}

PanelThumbnails::~PanelThumbnails() {
    generation_.cancel();
}

bool PanelThumbnails::isCandidate(const FileEntry& entry) {
    return entry.fileType == FileType::File && entry.size <= maxFileSize &&
           ImageFiles::hasImageExtension(entry.name);
}

void PanelThumbnails::reset() {
    // The old source is cancelled before it is replaced, so loads linked to it drop their results
    // instead of filling the emptied cache.
    generation_.cancel();
    generation_ = CancellationSource();
    cache_.clear();
    order_.clear();
}

std::optional<QByteArray> PanelThumbnails::load(IFileSystem& fileSystem, const FileEntry& entry,
                                                const CancellationToken& token) {
    // Taken outside the try block: a cancellation during the wait leaves load as an exception and
    // is not turned into a missing thumbnail.
    ThumbnailSlots::Lease slot(ThumbnailSlots::shared(), token);
    try {
        // One byte more than listed: a file that grew past the limit shows up as too long.
        const qint64 wanted = std::max<qint64>(1, std::min<qint64>(entry.size, maxFileSize) + 1);
        // An entry listed at the limit asks for 33,554,433 bytes, which still fits a qint32; one
        // listed as empty asks for 1.
        const QByteArray bytes = fileSystem.readFileRange(entry.path, 0, static_cast<qint32>(wanted), token);
        token.throwIfCancelled();
        if (bytes.size() > maxFileSize) {
            return std::nullopt;
        }
        return ThumbnailDecoder::decode(bytes);
    } catch (const FileSystemException&) {
        return std::nullopt;
    } catch (const ArgumentException&) {
        return std::nullopt;
    } catch (const InvalidDataException&) {
        return std::nullopt;
    }
}

Task<std::optional<QByteArray>> PanelThumbnails::getAsync(std::shared_ptr<IFileSystem> fileSystem,
                                                                 FileEntry entry, CancellationToken token) {
    if (!fileSystem || !isCandidate(entry)) {
        co_return std::nullopt;
    }
    // A cached failure counts as a hit as well: the stored value is nullopt and the file is not
    // read again.
    if (const auto cached = cache_.constFind(entry); cached != cache_.constEnd()) {
        co_return *cached;
    }
    const CancellationSource linked = CancellationSource::createLinked({generation_.token(), token});
    const CancellationToken linkedToken = linked.token();

    auto promise = std::make_shared<QPromise<LoadOutcome>>();
    QFuture<LoadOutcome> future = promise->future();
    promise->start();
    thumbnailPool().start([promise, fileSystem, entry, linkedToken] {
        LoadOutcome outcome;
        // Exceptions travel to the coroutine as part of the result, so the promise is finished
        // either way and the wait ends.
        try {
            outcome.value = load(*fileSystem, entry, linkedToken);
        } catch (...) {
            outcome.error = std::current_exception();
        }
        promise->addResult(std::move(outcome));
        promise->finish();
    });
    // The panel can be destroyed while the coroutine is suspended, so this pointer is tested
    // before any member is used again.
    QPointer<PanelThumbnails> alive(this);
    const LoadOutcome outcome = co_await future;

    if (!alive || linkedToken.isCancellationRequested()) {
        throw OperationCanceled();
    }
    if (outcome.error) {
        std::rethrow_exception(outcome.error);
    }
    while (cache_.size() >= cacheCapacity && !order_.isEmpty()) {
        cache_.remove(order_.dequeue());
    }
    // Two overlapping requests for one entry can both miss the cache and both arrive here;
    // queueing the key once keeps order_ in step with cache_.
    if (!cache_.contains(entry)) {
        order_.enqueue(entry);
    }
    cache_.insert(entry, outcome.value);
    co_return outcome.value;
}

} // namespace qb
