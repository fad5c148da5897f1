#include "core/compare/DirectoryComparer.h"

#include "core/Exception.h"
#include "core/filesystems/LocalFileSystem.h"

#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace qb {

namespace {

// The upper-case form a path sorts by: each character's simple upper case, so the
// length stays and '_' sorts after the letters.
QString upperSortKey(const QString& key) {
    QString upper = key;
    const qsizetype n = upper.size();
    QChar* data = upper.data();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t u = data[i].unicode();
        if (u < 0x80) {
            if (u >= 'a' && u <= 'z')
                data[i] = QChar(char16_t(u - ('a' - 'A')));
        } else if (QChar::isHighSurrogate(u) && i + 1 < n && data[i + 1].isLowSurrogate()) {
            const char32_t folded = QChar::toUpper(QChar::surrogateToUcs4(u, data[i + 1].unicode()));
            if (QChar::requiresSurrogates(folded)) {
                data[i] = QChar(QChar::highSurrogate(folded));
                data[i + 1] = QChar(QChar::lowSurrogate(folded));
            }
            ++i;
        } else {
            data[i] = data[i].toUpper();
        }
    }
    return upper;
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

struct Scan {
    IFileSystem& fs;
    DirectoryScanMap& map;
    bool recursive;
    const ProgressSink<DirectoryCompareProgress>& progress;
    DirectoryComparePhase phase;
    const CancellationToken& token;

    void into(const QString& directoryPath, const QString& prefix) {
        token.throwIfCancelled();
        if (progress)
            progress(DirectoryCompareProgress{phase, directoryPath});
        QList<FileEntry> entries = listForScan(fs, directoryPath, token);
        for (FileEntry& entry : entries) {
            if (unusableName(entry.name))
                continue;
            QString key = prefix.isEmpty() ? entry.name : prefix + QLatin1Char('/') + entry.name;
            const bool descend = recursive && entry.fileType == FileType::Directory;
            if (descend) {
                const QString path = entry.path;
                map.insert(key, std::move(entry));
                into(path, key);
            } else {
                map.insert(std::move(key), std::move(entry));
            }
        }
    }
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
    const DirectoryScanMap left =
        scanDirectory(leftFs, leftPath, options.recursive, progress, DirectoryComparePhase::ScanLeft, token);
    // Two compared trees are mostly alike: sizing the right map after the left one
    // spares most of its growth.
    DirectoryScanMap right;
    right.reserve(left.size());
    scanDirectoryInto(rightFs, rightPath, QString(), options.recursive, right, progress,
                      DirectoryComparePhase::ScanRight, token);

    struct Row {
        QString upper;
        const QString* key;
        const FileEntry* left;
        const FileEntry* right;
    };
    std::vector<Row> rows;
    rows.reserve(size_t(left.size() + right.size()));
    for (auto it = left.cbegin(); it != left.cend(); ++it) {
        const auto other = right.constFind(it.key());
        rows.push_back(Row{upperSortKey(it.key()), &it.key(), &it.value(),
                           other == right.cend() ? nullptr : &other.value()});
    }
    for (auto it = right.cbegin(); it != right.cend(); ++it) {
        if (!left.contains(it.key()))
            rows.push_back(Row{upperSortKey(it.key()), &it.key(), nullptr, &it.value()});
    }
    std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
        const int byUpper = a.upper.compare(b.upper);
        if (byUpper != 0)
            return byUpper < 0;
        return a.key->compare(*b.key) < 0;
    });

    DirectoryCompareResult result{leftPath, rightPath, {}};
    for (const Row& row : rows) {
        const QString& key = *row.key;
        if (!row.left) {
            result.differences.append(DirectoryDifference{key, DirectoryDifferenceKind::MissingLeft,
                                                          QString(), entryValue(row.right)});
        } else if (!row.right) {
            result.differences.append(DirectoryDifference{key, DirectoryDifferenceKind::MissingRight,
                                                          entryValue(row.left), QString()});
        } else if (row.left->isDir() != row.right->isDir()) {
            result.differences.append(DirectoryDifference{key, DirectoryDifferenceKind::TypeMismatch,
                                                          entryType(row.left), entryType(row.right)});
        } else if (!row.left->isDir()) {
            if (auto difference =
                    compareFiles(leftFs, *row.left, rightFs, *row.right, options, progress, token)) {
                difference->relativePath = key;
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
    Scan{*fs, map, recursive, progress, phase, token}.into(rootPath, QString());
    return map;
}

void DirectoryComparer::scanDirectoryInto(const FileSystemPtr& fs, const QString& directoryPath,
                                          const QString& relativePrefix, bool recursive,
                                          DirectoryScanMap& map,
                                          const ProgressSink<DirectoryCompareProgress>& progress,
                                          DirectoryComparePhase phase, const CancellationToken& token) {
    if (!fs)
        throw ArgumentNullException(QStringLiteral("fs"));
    Scan{*fs, map, recursive, progress, phase, token}.into(directoryPath, relativePrefix);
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
        return DirectoryDifference{left.name, DirectoryDifferenceKind::SizeMismatch,
                                   QString::number(left.size), QString::number(right.size)};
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
    return QString::number(entry->size) + QStringLiteral(" B");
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
