#include "core/compare/DirectoryComparer.h"

#include "core/Exception.h"
#include "core/filesystems/LocalFileSystem.h"

#include <openssl/evp.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace qb {

namespace {

// Paths sort by their upper-case form: each character's simple upper case, so the length
// stays and '_' sorts after the letters. The form is made a unit at a time while two
// paths are compared, which spares a second string per path.
class UpperUnits {
public:
    explicit UpperUnits(QStringView text) : p_(text.utf16()), n_(text.size()) {}

    bool atEnd() const { return i_ >= n_ && !pendingLow_; }

    char16_t next() {
        if (pendingLow_) {
            const char16_t low = pendingLow_;
            pendingLow_ = 0;
            return low;
        }
        const char16_t u = p_[i_++];
        if (u < 0x80)
            return u >= 'a' && u <= 'z' ? char16_t(u - ('a' - 'A')) : u;
        if (QChar::isHighSurrogate(u) && i_ < n_ && QChar::isLowSurrogate(p_[i_])) {
            const char16_t low = p_[i_++];
            const char32_t folded = QChar::toUpper(QChar::surrogateToUcs4(u, low));
            if (!QChar::requiresSurrogates(folded)) {
                pendingLow_ = low;
                return u;
            }
            pendingLow_ = QChar::lowSurrogate(folded);
            return QChar::highSurrogate(folded);
        }
        return QChar::toUpper(u);
    }

private:
    const char16_t* p_;
    qsizetype n_;
    qsizetype i_ = 0;
    char16_t pendingLow_ = 0;
};

// Case-insensitively first, then case-sensitively: two paths are equal only when they
// are the same path.
int comparePaths(QStringView a, QStringView b) {
    // Paths of one tree share long beginnings; equal ASCII units have equal upper-case
    // forms and never belong to a surrogate pair, so such a beginning is passed over.
    const qsizetype shorter = std::min(a.size(), b.size());
    qsizetype same = 0;
    while (same < shorter && a[same] == b[same] && a[same].unicode() < 0x80)
        ++same;
    UpperUnits x(a.sliced(same)), y(b.sliced(same));
    while (!x.atEnd() && !y.atEnd()) {
        const char16_t ux = x.next(), uy = y.next();
        if (ux != uy)
            return ux < uy ? -1 : 1;
    }
    if (!x.atEnd() || !y.atEnd())
        return x.atEnd() ? -1 : 1;
    return a.compare(b, Qt::CaseSensitive);
}

// Whole seconds of the instant, rounded down also before 1970.
qint64 wholeSecondsOf(const QDateTime& time) {
    const qint64 msecs = time.toMSecsSinceEpoch();
    return msecs >= 0 ? msecs / 1000 : -((-msecs + 999) / 1000);
}

bool sameModified(const std::optional<QDateTime>& a, const std::optional<QDateTime>& b) {
    if (!a || !b)
        return !a && !b;
    return wholeSecondsOf(*a) == wholeSecondsOf(*b);
}

QString messageOf(const std::exception& error) {
    if (const auto* own = dynamic_cast<const Exception*>(&error))
        return own->message().isEmpty() ? own->typeName() : own->message();
    const QString text = QString::fromUtf8(error.what());
    return text.isEmpty() ? QStringLiteral("std::exception") : text;
}

// A name that cannot stand as one part of a "/"-joined key: nothing, the directory
// itself or its parent, or a name holding the separator.
bool unusableName(const QString& name) {
    return name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") ||
           name.contains(QLatin1Char('/'));
}

// One directory's entries for the scan: strict, hidden ones included. On local disks
// only sizes and times are read (no owner names, times in UTC). An entry the listing
// could not describe (a link that leads nowhere) still exists and takes part as an
// entry of its own kind, without size or time.
QList<FileEntry> listForScan(IFileSystem& fs, const QString& path, const CancellationToken& token) {
    StrictListing listing = [&] {
        if (auto* local = dynamic_cast<LocalFileSystem*>(&fs))
            return local->listStrictWithDetail(path, EntryDetail::SizeAndTime, token);
        return fs.listStrict(path, true, {}, token);
    }();
    for (const UnlistedEntry& unlisted : listing.unlisted) {
        FileEntry entry;
        entry.name = unlisted.name;
        entry.path = unlisted.path;
        entry.fileType = FileType::Other;
        entry.isHidden = unlisted.name.startsWith(QLatin1Char('.'));
        listing.entries.append(std::move(entry));
    }
    return std::move(listing.entries);
}

// Depth first in listing order: each kept entry goes to keep(key, entry), a directory
// before the entries below it.
template <typename Keep> struct Scan {
    IFileSystem& fs;
    bool recursive;
    const ProgressSink<DirectoryCompareProgress>& progress;
    DirectoryComparePhase phase;
    const CancellationToken& token;
    Keep keep;

    void into(const QString& directoryPath, const QString& prefix) {
        token.throwIfCancelled();
        if (progress)
            progress(DirectoryCompareProgress{phase, directoryPath});
        QList<FileEntry> entries = listForScan(fs, directoryPath, token);
        for (FileEntry& entry : entries) {
            if (unusableName(entry.name))
                continue;
            QString key;
            if (prefix.isEmpty()) {
                key = entry.name;
            } else {
                // One allocation of the exact size: keys are kept for the whole compare.
                key.reserve(prefix.size() + 1 + entry.name.size());
                key.append(prefix).append(QLatin1Char('/')).append(entry.name);
            }
            const bool descend = recursive && entry.fileType == FileType::Directory;
            if (descend) {
                const QString path = entry.path;
                const QString below = key;
                keep(std::move(key), std::move(entry));
                into(path, below);
            } else {
                keep(std::move(key), std::move(entry));
            }
        }
    }
};

template <typename Keep>
void scan(IFileSystem& fs, const QString& directoryPath, const QString& prefix, bool recursive,
          const ProgressSink<DirectoryCompareProgress>& progress, DirectoryComparePhase phase,
          const CancellationToken& token, Keep keep) {
    Scan<Keep>{fs, recursive, progress, phase, token, std::move(keep)}.into(directoryPath, prefix);
}

void keepInMap(DirectoryScanMap& map, const QString& directoryPath, const QString& prefix, IFileSystem& fs,
               bool recursive, const ProgressSink<DirectoryCompareProgress>& progress,
               DirectoryComparePhase phase, const CancellationToken& token) {
    scan(fs, directoryPath, prefix, recursive, progress, phase, token,
         [&map](QString key, FileEntry entry) { map.emplace(std::move(key), std::move(entry)); });
}

// One entry of a side as the compare keeps it: only what the tests and the value texts
// read, since a tree of 100,000 files is held twice and every byte of a record costs
// its share of the time. The path on the file system only for a content compare.
struct ScanItem {
    QString key;
    QString path;
    qint64 size = 0;
    std::optional<QDateTime> modified;
    FileType fileType = FileType::File;
    bool targetIsDir = false;

    bool isDir() const {
        return fileType == FileType::Directory || (fileType == FileType::Symlink && targetIsDir);
    }

    FileEntry toEntry() const {
        FileEntry entry;
        entry.name = key.sliced(key.lastIndexOf(QLatin1Char('/')) + 1);
        entry.path = path;
        entry.size = size;
        entry.modified = modified;
        entry.fileType = fileType;
        entry.targetIsDir = targetIsDir;
        return entry;
    }
};

// A file's size as both sides of the results show it, for a missing entry and a
// differing size alike.
QString sizeValue(qint64 size) {
    return QString::number(size) + QStringLiteral(" B");
}

QString valueOf(const ScanItem& item) {
    return item.isDir() ? QStringLiteral("directory") : sizeValue(item.size);
}

QString typeOf(const ScanItem& item) {
    return item.isDir() ? QStringLiteral("directory") : QStringLiteral("file");
}

// A deque grows without moving what it holds, so each record is written once.
using ScanItems = std::deque<ScanItem>;

// A side's entries in path order; of entries under one key only the last listed counts.
std::vector<const ScanItem*> inPathOrder(const ScanItems& items) {
    std::vector<const ScanItem*> order;
    order.reserve(items.size());
    for (const ScanItem& item : items)
        order.push_back(&item);
    std::stable_sort(order.begin(), order.end(),
                     [](const ScanItem* a, const ScanItem* b) { return comparePaths(a->key, b->key) < 0; });
    const auto last = std::unique(order.rbegin(), order.rend(),
                                  [](const ScanItem* a, const ScanItem* b) { return a->key == b->key; });
    order.erase(order.begin(), last.base());
    return order;
}

// The right side's scan on its own thread: the directories it lists, in order, for the
// calling thread to report, and how it ended.
class RightScan {
public:
    // On the scanning thread; ends the scan once the compare gave up on it.
    void listed(const QString& path) {
        std::lock_guard lock(mutex_);
        if (abandoned_)
            throw OperationCanceled();
        listed_.push_back(path);
        changed_.notify_one();
    }
    void finish(std::exception_ptr error) {
        std::lock_guard lock(mutex_);
        error_ = std::move(error);
        done_ = true;
        changed_.notify_one();
    }
    // On the calling thread: the next listed directory, or none once the scan ended.
    std::optional<QString> nextListed() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return !listed_.empty() || done_; });
        if (listed_.empty())
            return std::nullopt;
        QString path = std::move(listed_.front());
        listed_.pop_front();
        return path;
    }
    void abandon() {
        std::lock_guard lock(mutex_);
        abandoned_ = true;
    }
    void rethrow() {
        if (error_)
            std::rethrow_exception(error_);
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<QString> listed_;
    bool done_ = false;
    bool abandoned_ = false;
    std::exception_ptr error_;
};

struct EvpContext {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    ~EvpContext() { EVP_MD_CTX_free(context); }
};

} // namespace

DirectoryCompareResult DirectoryComparer::compare(const FileSystemPtr& leftFs, const QString& leftPath,
                                                  const FileSystemPtr& rightFs, const QString& rightPath,
                                                  const DirectoryCompareOptions& options,
                                                  const ProgressSink<DirectoryCompareProgress>& progress,
                                                  const CancellationToken& token) {
    if (!leftFs)
        throw ArgumentNullException(QStringLiteral("leftFs"));
    if (!rightFs)
        throw ArgumentNullException(QStringLiteral("rightFs"));
    const auto scanSide = [&](const FileSystemPtr& fs, const QString& root, DirectoryComparePhase phase,
                              ScanItems& items, const ProgressSink<DirectoryCompareProgress>& sink) {
        scan(*fs, root, QString(), options.recursive, sink, phase, token,
             [&items, keepPaths = options.compareContent](QString key, FileEntry entry) {
                 items.push_back(ScanItem{std::move(key), keepPaths ? std::move(entry.path) : QString(),
                                          entry.size, std::move(entry.modified), entry.fileType,
                                          entry.targetIsDir});
             });
    };
    ScanItems leftItems;
    ScanItems rightItems;
    std::vector<const ScanItem*> left;
    std::vector<const ScanItem*> right;
    const bool bothLocal = options.recursive && dynamic_cast<LocalFileSystem*>(leftFs.get()) &&
                           dynamic_cast<LocalFileSystem*>(rightFs.get());
    if (bothLocal) {
        // Two trees on local disks are listed at the same time, as rsync's two processes
        // do; the right side's reports wait until the left side's are made, so the
        // phases still come one after the other, on this thread.
        RightScan scanning;
        std::thread worker([&] {
            try {
                scanSide(
                    rightFs, rightPath, DirectoryComparePhase::ScanRight, rightItems,
                    [&scanning](const DirectoryCompareProgress& report) { scanning.listed(report.path); });
                // Its sort too, while this thread sorts the left side.
                right = inPathOrder(rightItems);
            } catch (...) {
                scanning.finish(std::current_exception());
                return;
            }
            scanning.finish(nullptr);
        });
        try {
            scanSide(leftFs, leftPath, DirectoryComparePhase::ScanLeft, leftItems, progress);
            left = inPathOrder(leftItems);
            while (const auto path = scanning.nextListed()) {
                if (progress)
                    progress(DirectoryCompareProgress{DirectoryComparePhase::ScanRight, *path});
            }
        } catch (...) {
            scanning.abandon();
            worker.join();
            throw;
        }
        worker.join();
        scanning.rethrow();
    } else {
        scanSide(leftFs, leftPath, DirectoryComparePhase::ScanLeft, leftItems, progress);
        scanSide(rightFs, rightPath, DirectoryComparePhase::ScanRight, rightItems, progress);
        left = inPathOrder(leftItems);
        right = inPathOrder(rightItems);
    }

    DirectoryCompareResult result{leftPath, rightPath, {}};
    size_t l = 0, r = 0;
    while (l < left.size() || r < right.size()) {
        const int order = l == left.size()    ? 1
                          : r == right.size() ? -1
                                              : comparePaths(left[l]->key, right[r]->key);
        if (order > 0) {
            const ScanItem& only = *right[r++];
            result.differences.append(DirectoryDifference{only.key, DirectoryDifferenceKind::MissingLeft,
                                                          QString(), valueOf(only)});
            continue;
        }
        if (order < 0) {
            const ScanItem& only = *left[l++];
            result.differences.append(DirectoryDifference{only.key, DirectoryDifferenceKind::MissingRight,
                                                          valueOf(only), QString()});
            continue;
        }
        const ScanItem& a = *left[l++];
        const ScanItem& b = *right[r++];
        if (a.isDir() != b.isDir()) {
            result.differences.append(
                DirectoryDifference{a.key, DirectoryDifferenceKind::TypeMismatch, typeOf(a), typeOf(b)});
        } else if (a.isDir()) {
            continue;
        } else if (options.compareSize && a.size != b.size) {
            // The first two tests as compareFiles makes them, without a whole entry per file.
            result.differences.append(DirectoryDifference{a.key, DirectoryDifferenceKind::SizeMismatch,
                                                          sizeValue(a.size), sizeValue(b.size)});
        } else if (options.compareModified && !sameModified(a.modified, b.modified)) {
            result.differences.append(DirectoryDifference{a.key, DirectoryDifferenceKind::ModifiedMismatch,
                                                          modifiedValue(a.modified),
                                                          modifiedValue(b.modified)});
        } else if (options.compareContent) {
            if (auto difference =
                    compareFiles(leftFs, a.toEntry(), rightFs, b.toEntry(), options, progress, token)) {
                difference->relativePath = a.key;
                result.differences.append(std::move(*difference));
            }
        }
    }
    return result;
}

DirectoryScanMap DirectoryComparer::scanDirectory(const FileSystemPtr& fs, const QString& rootPath,
                                                  bool recursive,
                                                  const ProgressSink<DirectoryCompareProgress>& progress,
                                                  DirectoryComparePhase phase,
                                                  const CancellationToken& token) {
    if (!fs)
        throw ArgumentNullException(QStringLiteral("fs"));
    DirectoryScanMap map;
    keepInMap(map, rootPath, QString(), *fs, recursive, progress, phase, token);
    return map;
}

void DirectoryComparer::scanDirectoryInto(const FileSystemPtr& fs, const QString& directoryPath,
                                          const QString& relativePrefix, bool recursive,
                                          DirectoryScanMap& map,
                                          const ProgressSink<DirectoryCompareProgress>& progress,
                                          DirectoryComparePhase phase, const CancellationToken& token) {
    if (!fs)
        throw ArgumentNullException(QStringLiteral("fs"));
    keepInMap(map, directoryPath, relativePrefix, *fs, recursive, progress, phase, token);
}

std::optional<DirectoryDifference> DirectoryComparer::compareFiles(
    const FileSystemPtr& leftFs, const FileEntry& left, const FileSystemPtr& rightFs, const FileEntry& right,
    const DirectoryCompareOptions& options, const ProgressSink<DirectoryCompareProgress>& progress,
    const CancellationToken& token) {
    if (!leftFs)
        throw ArgumentNullException(QStringLiteral("leftFs"));
    if (!rightFs)
        throw ArgumentNullException(QStringLiteral("rightFs"));
    if (options.compareSize && left.size != right.size)
        return DirectoryDifference{left.name, DirectoryDifferenceKind::SizeMismatch, sizeValue(left.size),
                                   sizeValue(right.size)};
    if (options.compareModified && !sameModified(left.modified, right.modified))
        return DirectoryDifference{left.name, DirectoryDifferenceKind::ModifiedMismatch,
                                   modifiedValue(left.modified), modifiedValue(right.modified)};
    if (!options.compareContent)
        return std::nullopt;
    // Special files (FIFOs, devices, sockets) are never opened: a FIFO would block.
    if (left.fileType == FileType::Other || right.fileType == FileType::Other)
        return std::nullopt;
    const auto digestOf = [&](IFileSystem& fs, const FileEntry& entry) {
        token.throwIfCancelled();
        if (progress)
            progress(DirectoryCompareProgress{DirectoryComparePhase::Content, entry.path});
        token.throwIfCancelled();
        return contentDigest(fs, entry, token);
    };
    QString leftDigest;
    try {
        leftDigest = digestOf(*leftFs, left);
    } catch (const OperationCanceled&) {
        throw;
    } catch (const std::exception& error) {
        return DirectoryDifference{left.name, DirectoryDifferenceKind::ReadError, messageOf(error),
                                   QString()};
    }
    QString rightDigest;
    try {
        rightDigest = digestOf(*rightFs, right);
    } catch (const OperationCanceled&) {
        throw;
    } catch (const std::exception& error) {
        return DirectoryDifference{right.name, DirectoryDifferenceKind::ReadError, QString(),
                                   messageOf(error)};
    }
    if (leftDigest != rightDigest)
        return DirectoryDifference{left.name, DirectoryDifferenceKind::ContentMismatch, leftDigest,
                                   rightDigest};
    return std::nullopt;
}

QString DirectoryComparer::entryValue(const FileEntry* entry) {
    if (!entry)
        return QString();
    if (entry->isDir())
        return QStringLiteral("directory");
    return sizeValue(entry->size);
}

QString DirectoryComparer::entryType(const FileEntry* entry) {
    if (!entry)
        return QString();
    return entry->isDir() ? QStringLiteral("directory") : QStringLiteral("file");
}

QString DirectoryComparer::modifiedValue(const std::optional<QDateTime>& modified) {
    if (!modified || !modified->isValid())
        return QString();
    return modified->toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

QString DirectoryComparer::contentDigest(IFileSystem& fs, const FileEntry& entry,
                                         const CancellationToken& token) {
    EvpContext md5;
    if (!md5.context || EVP_DigestInit_ex(md5.context, EVP_md5(), nullptr) != 1)
        throw InvalidOperationException(QStringLiteral("MD5 is not available."));
    const qint32 chunk = fs.capabilities().local ? localChunkSize : remoteChunkSize;
    qint64 offset = 0;
    for (;;) {
        token.throwIfCancelled();
        const QByteArray piece = fs.readFileRange(entry.path, offset, chunk, token);
        if (!piece.isEmpty() && EVP_DigestUpdate(md5.context, piece.constData(), size_t(piece.size())) != 1)
            throw InvalidOperationException(QStringLiteral("MD5 is not available."));
        if (piece.size() < chunk)
            break;
        offset += piece.size();
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(md5.context, digest, &length) != 1)
        throw InvalidOperationException(QStringLiteral("MD5 is not available."));
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), int(length)).toHex());
}

} // namespace qb
