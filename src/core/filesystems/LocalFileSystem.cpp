#include "core/filesystems/LocalFileSystem.h"

#include "core/Exception.h"
#include "core/LargeArrays.h"
#include "core/filesystems/AbandonedTemporaries.h"
#include "core/filesystems/CanonicalPath.h"
#include "core/filesystems/FileSystemException.h"
#include "core/filesystems/LibC.h"
#include "core/filesystems/LocalDataCopy.h"
#include "core/filesystems/LocalErrors.h"
#include "core/filesystems/LocalFileIdentity.h"
#include "core/filesystems/LocalFileIo.h"
#include "core/filesystems/LocalInPlaceWrite.h"
#include "core/filesystems/LocalPath.h"
#include "core/filesystems/LocalTemporaryCleanup.h"
#include "core/filesystems/OverlappedCopies.h"
#include "core/mounts/MountTable.h"
#include "core/scheduling/ParallelParts.h"

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <future>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace qb {

namespace {

using Fd = LocalFileIo::Descriptor;

// Runs one operation's body: a cancelled token ends it before any work, and an
// input/output or access error escaping it is wrapped with the operation's path.
template <typename Body>
auto run(const QString& path, const CancellationToken& token, Body&& body) -> decltype(body()) {
    token.throwIfCancelled();
    try {
        return body();
    } catch (const std::system_error& error) {
        throw LocalErrors::wrap(error, path);
    }
}

QByteArray encoded(const QString& path) {
    return LocalPath::encode(path);
}

bool lstatPath(const QString& path, struct ::stat* st) {
    return LibC::lstat(path, st) == 0;
}
bool statPath(const QString& path, struct ::stat* st) {
    return LibC::stat(path, st) == 0;
}

QString lastElement(const QString& path) {
    QString trimmed = path;
    while (trimmed.size() > 1 && trimmed.endsWith(QLatin1Char('/')))
        trimmed.chop(1);
    if (trimmed == QLatin1String("/"))
        return {};
    return trimmed.mid(trimmed.lastIndexOf(QLatin1Char('/')) + 1);
}

// The directory part of a path, or nothing when it has none.
std::optional<QString> directoryOf(const QString& path) {
    QString trimmed = path;
    while (trimmed.size() > 1 && trimmed.endsWith(QLatin1Char('/')))
        trimmed.chop(1);
    const qsizetype slash = trimmed.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return std::nullopt;
    return slash == 0 ? QStringLiteral("/") : trimmed.left(slash);
}

// The target's name as its hidden temporary siblings begin, cut so that
// ".name.<16 hex>.tmp" stays within NAME_MAX.
QByteArray siblingStem(const QString& target) {
    QByteArray name = encoded(lastElement(target));
    if (name.isEmpty())
        name = "file";
    constexpr qsizetype nameMax = 255;
    const qsizetype room = nameMax - 1 - 1 - 16 - 4;
    if (name.size() > room)
        name.truncate(room);
    return name;
}

QByteArray temporarySibling(const QByteArray& directory, const QByteArray& stem) {
    QByteArray candidate = directory;
    if (!candidate.endsWith('/'))
        candidate += '/';
    candidate += '.' + stem + '.' + LocalFileIo::randomHex16() + ".tmp";
    return candidate;
}

// Gives the file open as fd, which has no name yet, the name path. The descriptor names
// the file by itself where the process may do so (AT_EMPTY_PATH wants a privilege on
// most kernels); elsewhere its entry in /proc does. The first refusal is remembered.
// Returns 0 or the error.
int linkUnnamed(int fd, const QByteArray& path) {
    static std::atomic<bool> byDescriptor{true};
    if (byDescriptor.load(std::memory_order_relaxed)) {
        if (::linkat(fd, "", AT_FDCWD, path.constData(), AT_EMPTY_PATH) == 0)
            return 0;
        if (errno != ENOENT)
            return errno;
        // Refused, or the directory went: the second way tells which.
        byDescriptor.store(false, std::memory_order_relaxed);
    }
    char self[64];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    return ::linkat(AT_FDCWD, self, AT_FDCWD, path.constData(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
}

thread_local bool existingParentsOnly = false;

bool canLinkUnnamed() {
    static const bool available = ::access("/proc/self/fd", X_OK) == 0;
    return available;
}

FileSystemException alreadyExists(const QString& path) {
    return FileSystemException(FileSystemExceptionKind::AlreadyExists, path,
                               QStringLiteral("Path already exists: ") + path);
}

FileSystemException crossDevice(const QString& source, const QString& destination) {
    return FileSystemException(FileSystemExceptionKind::IoError, source,
                               QStringLiteral("Cross-device link: ") + source + QStringLiteral(" -> ") +
                                   destination,
                               std::make_exception_ptr(LocalErrors::systemError(EXDEV, source)));
}

// rename(2) that refuses to replace: the destination must stay untouched when it
// appeared between our check and the move.
int renameNoReplace(const QByteArray& from, const QByteArray& to) {
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return -1;
    struct ::stat st {};
    if (::lstat(to.constData(), &st) == 0) {
        errno = EEXIST;
        return -1;
    }
    return ::rename(from.constData(), to.constData());
}

// Names as getdents64 gave them, each ended by its NUL, in one block of text: a batch of
// 16,384 names costs a few allocations instead of one per name.
struct NameBatch {
    QByteArray text;
    std::vector<std::pair<qsizetype, unsigned char>> names; // where each starts in text, its d_type

    qsizetype size() const { return qsizetype(names.size()); }
    bool isEmpty() const { return names.empty(); }
    // A view of the text: valid while the batch is, and ended by its NUL.
    LocalFileIo::Name at(qsizetype index) const {
        const char* name = text.constData() + names[size_t(index)].first;
        return LocalFileIo::Name{QByteArray::fromRawData(name, qsizetype(std::strlen(name))),
                                 names[size_t(index)].second};
    }
};

// The names of an open directory straight from getdents64: a walk over many small
// folders spends most of its time in system calls, and a directory stream would add a
// second descriptor, its flags, a rewind and a status call to each folder. Every batch
// of at least batchSize names goes to handleBatch as soon as it is read, and only the
// rest is returned; the handler may stop the read by returning false.
template <typename Handler>
NameBatch readNamesDirectly(int fd, const QString& path, qsizetype batchSize, const Handler& handleBatch) {
    NameBatch batch;
    alignas(struct ::dirent64) char buffer[32768];
    for (;;) {
        const ssize_t size = ::getdents64(fd, buffer, sizeof buffer);
        if (size < 0) {
            if (errno == EINTR)
                continue;
            LocalErrors::throwErrno(errno, path);
        }
        if (size == 0)
            return batch;
        for (ssize_t at = 0; at < size;) {
            const auto* item = reinterpret_cast<const struct ::dirent64*>(buffer + at);
            at += item->d_reclen;
            const char* name = item->d_name;
            if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
                continue;
            batch.names.emplace_back(batch.text.size(), item->d_type);
            batch.text.append(name, qsizetype(std::strlen(name)) + 1);
        }
        if (batch.size() >= batchSize && !handleBatch(std::exchange(batch, {})))
            return {};
    }
}

} // namespace

LocalFileSystem::LocalFileSystem() : mounts_(&MountTable::shared()) {}

LocalFileSystem::LocalFileSystem(MountTable& mounts) : mounts_(&mounts) {}

FileSystemCapabilities LocalFileSystem::capabilities() const {
    return {.local = true,
            .caseSensitiveNames = !PathCase::insensitive(),
            .symbolicLinks = true,
            .permissions = true,
            .sharedRenameNamespace = true};
}

QList<FileEntry> LocalFileSystem::list(const QString& path, bool showHidden, const CancellationToken& token) {
    return list(path, showHidden, ProgressSink<qint64>{}, token);
}

QList<FileEntry> LocalFileSystem::list(const QString& path, bool showHidden,
                                       const ProgressSink<qint64>& counted, const CancellationToken& token) {
    return run(path, token, [&] { return listing(path, showHidden, counted, nullptr, false, token); });
}

StrictListing LocalFileSystem::listStrict(const QString& path, bool showHidden,
                                          const ProgressSink<qint64>& counted,
                                          const CancellationToken& token) {
    return run(path, token, [&] {
        StrictListing result;
        result.entries = listing(path, showHidden, counted, &result.unlisted, false, token);
        return result;
    });
}

StrictListing LocalFileSystem::listForTransfer(const QString& path, const CancellationToken& token) {
    return run(path, token, [&] {
        StrictListing result;
        result.entries = listing(path, true, {}, &result.unlisted, true, token);
        return result;
    });
}

std::optional<StrictListing> LocalFileSystem::listNames(const QString& path, bool showHidden,
                                                        const CancellationToken& token) {
    return run(path, token, [&] {
        StrictListing result;
        result.entries = leanListing(path, EntryDetail::Kind, &result.unlisted, token);
        if (!showHidden) {
            result.entries.removeIf([](const FileEntry& entry) { return entry.name.startsWith(u'.'); });
            result.unlisted.removeIf([](const UnlistedEntry& entry) { return entry.name.startsWith(u'.'); });
        }
        return result;
    });
}

QList<std::optional<FileEntry>> LocalFileSystem::describeEntries(const QString& directory,
                                                                 const QList<FileEntry>& entries,
                                                                 bool withTimes,
                                                                 const CancellationToken& token) {
    return run(directory, token, [&] {
        QList<std::optional<FileEntry>> described;
        described.reserve(entries.size());
        Fd dir(::open(encoded(directory).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (dir.get() < 0) {
            // The directory has gone or closed since its names were read: nothing can be
            // described, which the caller takes as entries that went with it.
            described.resize(entries.size());
            return described;
        }
        for (const FileEntry& entry : entries) {
            token.throwIfCancelled();
            try {
                described.append(LocalFileIo::buildEntry(dir.get(), LocalPath::encode(entry.name), entry.name,
                                                         entry.path, nullptr, withTimes));
            } catch (const std::system_error&) {
                described.append(std::nullopt);
            }
        }
        return described;
    });
}

QList<FileEntry> LocalFileSystem::listWithDetail(const QString& path, EntryDetail detail,
                                                 const CancellationToken& token) {
    if (detail == EntryDetail::Full)
        return list(path, true, token);
    return run(path, token, [&] { return leanListing(path, detail, nullptr, token); });
}

StrictListing LocalFileSystem::listStrictWithDetail(const QString& path, EntryDetail detail,
                                                    const CancellationToken& token) {
    if (detail == EntryDetail::Full)
        return listStrict(path, true, {}, token);
    return run(path, token, [&] {
        StrictListing result;
        result.entries = leanListing(path, detail, &result.unlisted, token);
        return result;
    });
}

QList<FileEntry> LocalFileSystem::leanListing(const QString& path, EntryDetail detail,
                                              QList<UnlistedEntry>* unlisted,
                                              const CancellationToken& token) {
    const bool strict = unlisted != nullptr;
    const auto refused = [](int error) { return error == EACCES || error == EPERM; };
    Fd dir(::open(encoded(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0) {
        const int error = errno;
        if (error == ENOENT)
            throw LocalErrors::notFound(path);
        if (refused(error) && !strict)
            return {};
        LocalErrors::throwErrno(error, path);
    }
    // A directory that may be read but not searched gives names whose facts cannot
    // be read; the full listing then leaves every one out, and so must this one,
    // even where the stream's types would spare each status call.
    const auto unsearchable = [&](const NameBatch& names) {
        struct ::stat first {};
        return !names.isEmpty() &&
               ::fstatat(dir.get(), names.at(0).bytes.constData(), &first, AT_SYMLINK_NOFOLLOW) != 0 &&
               refused(errno);
    };
    struct Built {
        QList<FileEntry> entries;
        QList<UnlistedEntry> unlisted;
    };
    const auto build = [&](NameBatch& names, Built& built) {
        LargeArrays::reserve(built.entries, names.size());
        for (qsizetype at = 0; at < names.size(); ++at) {
            const LocalFileIo::Name name = names.at(at);
            token.throwIfCancelled();
            const QString displayName = LocalPath::decode(name.bytes);
            const QString childPath = LocalFileIo::childPath(path, displayName);
            try {
                if (auto entry =
                        LocalFileIo::buildLeanEntry(dir.get(), name, displayName, childPath, detail)) {
                    built.entries.append(std::move(*entry));
                } else if (strict) {
                    // Only a link that leads nowhere is left out; ask again for the reason.
                    LocalFileIo::UnreachableLink link;
                    if (!LocalFileIo::buildEntry(dir.get(), name.bytes, displayName, childPath, &link))
                        built.unlisted.append(UnlistedEntry{displayName, childPath,
                                                            LocalFileIo::unreachableReason(childPath, link)});
                }
            } catch (const std::system_error& error) {
                // Gone or refused since the directory was read: left out, as list does; the
                // strict form says so, as listing does.
                const int code = error.code().value();
                if (strict && refused(code))
                    throw LocalErrors::wrap(error, path);
                if (strict && code != ENOENT)
                    built.unlisted.append(
                        UnlistedEntry{displayName, childPath, LocalErrors::wrap(error, childPath).message()});
            }
        }
        names = {};
    };

    // A million names take more than half a second to become entries on one core, about
    // as long as reading them: the names of a large folder become entries batch by batch
    // on threads of their own while the next ones are read, as many at once as there are
    // cores, and the batches are joined in the order read. A small folder's stay on this
    // thread.
    constexpr qsizetype batchSize = 16384;
    const auto inFlight = std::size_t(std::clamp(ParallelParts::availableCores(), 1, 8));
    // Declared after everything the batches use, so that leaving early waits for them.
    std::vector<std::future<Built>> batches;
    std::size_t joined = 0;
    bool checked = false;
    bool refusedSearch = false;
    int searchError = 0;
    const auto check = [&](const NameBatch& names) {
        if (std::exchange(checked, true) || !unsearchable(names))
            return true;
        refusedSearch = true;
        searchError = errno;
        return false;
    };
    NameBatch rest;
    try {
        rest = readNamesDirectly(dir.get(), path, batchSize, [&](NameBatch&& names) {
            if (!check(names))
                return false;
            if (batches.size() - joined >= inFlight)
                batches[joined++].wait();
            batches.push_back(std::async(std::launch::async, [&build, names = std::move(names)]() mutable {
                Built built;
                build(names, built);
                return built;
            }));
            return true;
        });
    } catch (const std::system_error& error) {
        if (refused(error.code().value()) && !strict)
            return {};
        throw;
    }
    if (!check(rest) || refusedSearch) {
        if (strict)
            LocalErrors::throwErrno(searchError, path);
        return {};
    }
    Built last;
    build(rest, last);
    if (batches.empty()) {
        if (strict)
            unlisted->append(std::move(last.unlisted));
        return std::move(last.entries);
    }
    // Every batch is waited for before a failure of one goes on: they use this frame.
    std::vector<Built> done;
    std::exception_ptr failure;
    for (std::future<Built>& batch : batches) {
        try {
            done.push_back(batch.get());
        } catch (...) {
            if (!failure)
                failure = std::current_exception();
        }
    }
    if (failure)
        std::rethrow_exception(failure);
    done.push_back(std::move(last));
    std::vector<qsizetype> starts;
    qsizetype total = 0;
    for (const Built& batch : done) {
        starts.push_back(total);
        total += batch.entries.size();
    }
    // Each batch is moved to its place and let go side by side: one thread takes a
    // fifth of a second to move a million entries.
    QList<FileEntry> entries = LargeArrays::ofSize<FileEntry>(total);
    FileEntry* target = entries.data();
    const auto parts = qsizetype(std::min(done.size(), inFlight));
    ParallelParts::inParts(parts, [&](qsizetype part) {
        for (auto batch = size_t(part); batch < done.size(); batch += size_t(parts)) {
            std::move(done[batch].entries.begin(), done[batch].entries.end(), target + starts[batch]);
            done[batch].entries = {};
        }
    });
    if (strict)
        for (Built& batch : done)
            unlisted->append(std::move(batch.unlisted));
    return entries;
}

QList<FileEntry> LocalFileSystem::listing(const QString& path, bool showHidden,
                                          const ProgressSink<qint64>& counted, QList<UnlistedEntry>* unlisted,
                                          bool sizesOnly, const CancellationToken& token) {
    const bool strict = unlisted != nullptr;
    const auto refused = [](int error) { return error == EACCES || error == EPERM; };
    Fd dir(::open(encoded(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0) {
        const int error = errno;
        if (error == ENOENT)
            throw LocalErrors::notFound(path);
        if (refused(error) && !strict)
            return {};
        LocalErrors::throwErrno(error, path);
    }
    QList<LocalFileIo::Name> names;
    try {
        names = LocalFileIo::readNames(dir.get(), path);
    } catch (const std::system_error& error) {
        if (refused(error.code().value()) && !strict)
            return {};
        throw;
    }
    QList<FileEntry> entries;
    entries.reserve(names.size());
    for (const LocalFileIo::Name& name : names) {
        token.throwIfCancelled();
        if (!showHidden && name.bytes.startsWith('.'))
            continue;
        const QString displayName = LocalPath::decode(name.bytes);
        const QString childPath = LocalFileIo::childPath(path, displayName);
        try {
            if (sizesOnly) {
                if (auto entry = LocalFileIo::buildSizeEntry(dir.get(), name, displayName, childPath)) {
                    entries.append(std::move(*entry));
                    if (counted)
                        counted(entries.size());
                    continue;
                }
            }
            LocalFileIo::UnreachableLink link;
            auto entry = LocalFileIo::buildEntry(dir.get(), name.bytes, displayName, childPath,
                                                 strict ? &link : nullptr);
            if (!entry) {
                // Panels show only what can be described; the engine must hear of the
                // rest, or a copy would report success without it.
                if (strict)
                    unlisted->append(UnlistedEntry{displayName, childPath,
                                                   LocalFileIo::unreachableReason(childPath, link)});
                continue;
            }
            entries.append(std::move(*entry));
        } catch (const std::system_error& error) {
            const int code = error.code().value();
            // A directory that may be read but not searched gives names without facts:
            // the panel shows what it can, the engine must not take it for empty.
            if (strict && refused(code))
                throw LocalErrors::wrap(error, path);
            // Removed since the directory was read: no longer an entry at all.
            if (strict && code != ENOENT)
                unlisted->append(
                    UnlistedEntry{displayName, childPath, LocalErrors::wrap(error, childPath).message()});
            continue;
        }
        if (counted)
            counted(entries.size());
    }
    return entries;
}

FileEntry LocalFileSystem::stat(const QString& path, const CancellationToken& token) {
    auto entry = tryStat(path, token);
    if (!entry)
        throw LocalErrors::notFound(path);
    return std::move(*entry);
}

std::optional<FileEntry> LocalFileSystem::tryStat(const QString& path, const CancellationToken& token) {
    return run(path, token, [&]() -> std::optional<FileEntry> {
        if (path.isEmpty())
            return std::nullopt;
        try {
            return LocalFileIo::buildEntry(AT_FDCWD, encoded(path), lastElement(path), path);
        } catch (const std::system_error& error) {
            const int code = error.code().value();
            if (code == ENOENT || code == ENOTDIR || code == ENAMETOOLONG)
                return std::nullopt;
            throw;
        }
    });
}

LocalFileSystem::ExistingParentsOnly::ExistingParentsOnly() : previous_(existingParentsOnly) {
    existingParentsOnly = true;
}

LocalFileSystem::ExistingParentsOnly::~ExistingParentsOnly() {
    existingParentsOnly = previous_;
}

void LocalFileSystem::createDirectory(const QString& path, const CancellationToken& token) {
    run(path, token, [&] { LocalFileIo::createDirectories(path); });
}

void LocalFileSystem::deletePath(const QString& path, const CancellationToken& token) {
    run(path, token, [&] {
        const QByteArray bytes = encoded(path);
        // unlink(2) removes anything but a directory (a link itself, never what it points
        // to) and refuses a directory, which is then removed as a tree: a long selection
        // of files costs one call per file, not a status call before each.
        if (::unlink(bytes.constData()) == 0)
            return;
        const int unlinkError = errno;
        if (unlinkError == ENOENT || unlinkError == ENOTDIR)
            throw LocalErrors::notFound(path);
        struct ::stat st {};
        if (lstatPath(path, &st) && S_ISDIR(st.st_mode)) {
            LocalFileIo::removeTree(AT_FDCWD, bytes, path, token);
            return;
        }
        LocalErrors::throwErrno(unlinkError, path);
    });
}

void LocalFileSystem::rename(const QString& sourcePath, const QString& destinationPath,
                             const CancellationToken& token) {
    run(sourcePath, token, [&] {
        struct ::stat source {};
        if (!lstatPath(sourcePath, &source)) {
            if (errno == ENOENT || errno == ENOTDIR)
                throw LocalErrors::notFound(sourcePath);
            LocalErrors::throwErrno(errno, sourcePath);
        }
        bool sourceIsDir = S_ISDIR(source.st_mode);
        if (S_ISLNK(source.st_mode)) {
            struct ::stat target {};
            sourceIsDir = statPath(sourcePath, &target) && S_ISDIR(target.st_mode);
        } else if (!sourceIsDir && !S_ISREG(source.st_mode)) {
            throw LocalErrors::notFound(sourcePath);
        }

        // Spellings that differ only in letter case name one object on a
        // case-insensitive volume and two on a case-sensitive one: only device and
        // inode can tell, and only the same object may be renamed over itself.
        const auto fullSource = CanonicalPath::fullPath(sourcePath);
        const auto fullDestination = CanonicalPath::fullPath(destinationPath);
        const bool caseOnlyText = fullSource && fullDestination && *fullSource != *fullDestination &&
                                  fullSource->compare(*fullDestination, Qt::CaseInsensitive) == 0;
        struct ::stat destination {};
        const bool destinationExists = lstatPath(destinationPath, &destination);
        const bool sameObject =
            destinationExists && destination.st_dev == source.st_dev && destination.st_ino == source.st_ino;
        const bool caseOnly = caseOnlyText && sameObject;

        if (caseOnlyText && destinationExists && !sameObject)
            throw alreadyExists(destinationPath);
        if (sourceIsDir && destinationExists && !caseOnly)
            throw alreadyExists(destinationPath);
        if (!sameMountPoint(sourcePath, destinationPath))
            throw crossDevice(sourcePath, destinationPath);

        const QByteArray from = encoded(sourcePath);
        const QByteArray to = encoded(destinationPath);
        const bool mayReplace = !sourceIsDir && !caseOnlyText;
        const int rc =
            mayReplace || caseOnly ? ::rename(from.constData(), to.constData()) : renameNoReplace(from, to);
        if (rc != 0) {
            const int error = errno;
            if (error == EXDEV)
                throw crossDevice(sourcePath, destinationPath);
            if (error == EEXIST || (error == ENOTEMPTY && sourceIsDir))
                throw alreadyExists(destinationPath);
            LocalErrors::throwErrno(error, sourcePath);
        }
    });
}

bool LocalFileSystem::isSameMountPoint(const QString& a, const QString& b, const CancellationToken& token) {
    return run(a, token, [&] { return sameMountPoint(a, b); });
}

bool LocalFileSystem::sameMountPoint(const QString& a, const QString& b) {
    const auto directory = [](const QString& path) -> QString {
        const auto full = CanonicalPath::fullPath(path);
        if (!full)
            return {};
        return directoryOf(*full).value_or(QString());
    };
    const QString first = directory(a);
    const QString second = directory(b);
    if (first == second)
        return true;
    const auto firstPoint = mounts_->mountPointOf(first);
    const auto secondPoint = mounts_->mountPointOf(second);
    if (firstPoint && secondPoint)
        return *firstPoint == *secondPoint;
    return true;
}

void LocalFileSystem::copy(const QString& sourcePath, const std::shared_ptr<IFileSystem>& destination,
                           const QString& destinationPath, const ProgressSink<BytesProgress>& progress,
                           const CancellationToken& token) {
    if (!destination)
        throw ArgumentNullException(QStringLiteral("destination"));
    if (destination->capabilities().local) {
        run(sourcePath, token, [&] {
            // The open tells a directory from a file, so a tree of small files costs no
            // status call per file before it.
            qint64 length = 0;
            Fd in;
            bool directory = false;
            try {
                in = LocalFileIo::openRegularForReading(sourcePath, &length);
            } catch (const std::system_error& error) {
                if (error.code().value() != EISDIR)
                    throw;
                directory = true;
            }
            if (directory)
                copyDirectoryLocally(sourcePath, destinationPath, progress, token);
            else
                copyOpenFileLocally(std::move(in), length, sourcePath, destinationPath, progress, token);
        });
        return;
    }
    if (isDirectory(sourcePath, token))
        copyDirectoryTo(sourcePath, *destination, destinationPath, progress, token);
    else
        copyFileTo(sourcePath, *destination, destinationPath, progress, token);
}

void LocalFileSystem::copyFileLocally(const QString& source, const QString& destination,
                                      const ProgressSink<BytesProgress>& progress,
                                      const CancellationToken& token) {
    qint64 length = 0;
    // Opened first: the length is known only once the file is open.
    Fd in = LocalFileIo::openRegularForReading(source, &length);
    copyOpenFileLocally(std::move(in), length, source, destination, progress, token);
}

void LocalFileSystem::copyOpenFileLocally(LocalFileIo::Descriptor in, qint64 length, const QString& source,
                                          const QString& destination,
                                          const ProgressSink<BytesProgress>& progress,
                                          const CancellationToken& token) {
    atomicWrite(
        destination,
        [&](int out, const QString& temporaryPath, const LocalOutputOptions& options,
            const CancellationToken& inner) {
            LocalDataCopy::copy(in.get(), out, length, options.bufferSize, source, temporaryPath, progress,
                                inner);
        },
        AtomicWrite{.unnamed = length <= unnamedTemporaryLimit}, token);
}

// A tree copy's files on the overlapped threads, oldest first, each with the byte reports
// it made. They are finished in that order, so the first failure in the tree's order is
// the one that ends the copy, and the reports reach the sink from the walk's thread.
struct LocalFileSystem::TreeCopy {
    struct Started {
        OverlappedCopies::Ticket ticket;
        std::shared_ptr<std::vector<BytesProgress>> reports;
    };
    const ProgressSink<BytesProgress>& progress;
    OverlappedCopies overlapped;
    std::deque<Started> started;

    // Finishes the oldest copies until at most keep are left; rethrows a copy's failure.
    void finish(size_t keep) {
        while (started.size() > keep) {
            const Started oldest = std::move(started.front());
            started.pop_front();
            std::exception_ptr failure;
            try {
                overlapped.await(oldest.ticket);
            } catch (...) {
                failure = std::current_exception();
            }
            // The reports of a copy that failed come before its failure, as they came.
            if (oldest.reports) {
                for (const BytesProgress& value : *oldest.reports)
                    report(progress, value);
            }
            if (failure) {
                // The copy ends here: the files started after this one end with the
                // threads, unreported, as a plain loop would never have reached them.
                started.clear();
                std::rethrow_exception(failure);
            }
        }
    }
};

void LocalFileSystem::copyDirectoryLocally(const QString& source, const QString& destination,
                                           const ProgressSink<BytesProgress>& progress,
                                           const CancellationToken& token) {
    TreeCopy tree{progress, {}, {}};
    try {
        copyTreeLocally(source, destination, tree, token);
        tree.finish(0);
    } catch (...) {
        // A copy started before the failure fails first, as it would have in a plain loop.
        tree.finish(0);
        throw;
    }
}

void LocalFileSystem::copyTreeLocally(const QString& source, const QString& destination, TreeCopy& tree,
                                      const CancellationToken& token) {
    Fd dir(::open(encoded(source).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0) {
        if (errno == ENOENT)
            throw LocalErrors::notFound(source);
        LocalErrors::throwErrno(errno, source);
    }
    // Names are read before the destination exists, so a destination inside the
    // source is not among them and a copy into itself cannot recurse without end.
    const QList<LocalFileIo::Name> names = LocalFileIo::readNames(dir.get(), source);
    LocalFileIo::createDirectories(destination);
    for (const LocalFileIo::Name& name : names) {
        token.throwIfCancelled();
        const QString decoded = LocalPath::decode(name.bytes);
        const QString childSource = LocalFileIo::childPath(source, decoded);
        const QString childDestination = LocalFileIo::childPath(destination, decoded);
        if (LocalFileIo::isDirectory(dir.get(), name)) {
            copyTreeLocally(childSource, childDestination, tree, token);
            continue;
        }
        // The size through links, as the copy reads: a file that is not small, or that
        // cannot be looked at, is copied here, where its reports and its failure come in
        // their turn.
        struct ::stat st {};
        if (::fstatat(dir.get(), name.bytes.constData(), &st, 0) != 0 || !S_ISREG(st.st_mode) ||
            st.st_size > OverlappedCopies::smallFileLimit) {
            tree.finish(0);
            copyFileLocally(childSource, childDestination, tree.progress, token);
            continue;
        }
        TreeCopy::Started copy{nullptr,
                               tree.progress ? std::make_shared<std::vector<BytesProgress>>() : nullptr};
        ProgressSink<BytesProgress> reports;
        if (copy.reports)
            reports = [list = copy.reports](const BytesProgress& value) { list->push_back(value); };
        copy.ticket =
            tree.overlapped.start([this, childSource, childDestination, reports,
                                   token] { copyFileLocally(childSource, childDestination, reports, token); },
                                  destination);
        tree.started.push_back(std::move(copy));
        tree.finish(OverlappedCopies::keep(tree.started.size()));
    }
}

void LocalFileSystem::copyFileTo(const QString& source, IFileSystem& destination,
                                 const QString& destinationPath, const ProgressSink<BytesProgress>& progress,
                                 const CancellationToken& token) {
    if (auto* direct = dynamic_cast<ILocalFileTransferFileSystem*>(&destination)) {
        direct->uploadLocalFile(source, destinationPath, progress, token);
        return;
    }
    // Only a file system that can take neither a stream nor a local file gets here;
    // its one way in is the whole content.
    const QByteArray bytes = readFile(source, ProgressSink<BytesProgress>{}, token);
    destination.writeFile(destinationPath, bytes, progress, token);
}

void LocalFileSystem::copyDirectoryTo(const QString& source, IFileSystem& destination,
                                      const QString& destinationPath,
                                      const ProgressSink<BytesProgress>& progress,
                                      const CancellationToken& token) {
    destination.createDirectory(destinationPath, token);
    const QList<LocalFileIo::Name> names = run(source, token, [&] {
        Fd dir(::open(encoded(source).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (dir.get() < 0) {
            if (errno == ENOENT)
                throw LocalErrors::notFound(source);
            LocalErrors::throwErrno(errno, source);
        }
        QList<LocalFileIo::Name> result = LocalFileIo::readNames(dir.get(), source);
        // Settled while the directory is open; the loop below has no descriptor.
        for (LocalFileIo::Name& name : result)
            name.type = LocalFileIo::isDirectory(dir.get(), name) ? DT_DIR : DT_REG;
        return result;
    });
    for (const LocalFileIo::Name& name : names) {
        token.throwIfCancelled();
        const QString decoded = LocalPath::decode(name.bytes);
        const QString childSource = LocalFileIo::childPath(source, decoded);
        const QString childDestination = destination.join(destinationPath, {decoded});
        if (name.type == DT_DIR)
            copyDirectoryTo(childSource, destination, childDestination, progress, token);
        else
            copyFileTo(childSource, destination, childDestination, progress, token);
    }
}

QByteArray LocalFileSystem::readFile(const QString& path, const ProgressSink<BytesProgress>& progress,
                                     const CancellationToken& token) {
    return run(path, token, [&] {
        qint64 length = 0;
        Fd fd = LocalFileIo::openRegularForReading(path, &length);
        QByteArray data;
        data.reserve(length > 0 ? length : readBufferSize);
        const LocalFileIo::PageBuffer buffer(static_cast<size_t>(readBufferSize));
        for (;;) {
            const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                LocalErrors::throwErrno(errno, path);
            }
            if (n == 0)
                break;
            if (progress)
                token.throwIfCancelled();
            data.append(buffer.data(), n);
            report(progress, BytesProgress{data.size(), length});
        }
        return data;
    });
}

QByteArray LocalFileSystem::readFileRange(const QString& path, qint64 offset, qint32 count,
                                          const CancellationToken& token) {
    if (count <= 0)
        return {};
    return run(path, token, [&] {
        qint64 length = 0;
        Fd fd = LocalFileIo::openRegularForReading(path, &length);
        const qint64 start = std::max<qint64>(offset, 0);
        if (start >= length)
            return QByteArray();
        QByteArray data(qsizetype(std::min<qint64>(length - start, count)), Qt::Uninitialized);
        qint64 filled = 0;
        while (filled < data.size()) {
            token.throwIfCancelled();
            const ssize_t n =
                ::pread(fd.get(), data.data() + filled, size_t(data.size() - filled), start + filled);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                LocalErrors::throwErrno(errno, path);
            }
            if (n == 0)
                break;
            filled += n;
        }
        data.truncate(filled);
        return data;
    });
}

namespace {

// Fills a sibling with the bytes in chunks of the output buffer, checking the token
// before each chunk and reporting after it.
LocalFileSystem::DescriptorWriter bytesWriter(const QByteArray& data,
                                              const ProgressSink<BytesProgress>& progress) {
    return [&data, &progress](int out, const QString& temporaryPath, const LocalOutputOptions& options,
                              const CancellationToken& inner) {
        const qint64 total = data.size();
        qint64 written = 0;
        while (written < total) {
            inner.throwIfCancelled();
            const qint64 chunk = std::min(options.bufferSize, total - written);
            LocalFileIo::writeAll(out, data.constData() + written, chunk, temporaryPath);
            written += chunk;
            report(progress, BytesProgress{written, total});
        }
    };
}

} // namespace

void LocalFileSystem::writeFile(const QString& path, const QByteArray& data,
                                const ProgressSink<BytesProgress>& progress, const CancellationToken& token) {
    run(path, token,
        [&] { atomicWrite(path, bytesWriter(data, progress), AtomicWrite{.keepFile = true}, token); });
}

void LocalFileSystem::replaceFile(const QString& path, const QByteArray& data,
                                  const ProgressSink<BytesProgress>& progress,
                                  const CancellationToken& token) {
    run(path, token, [&] { atomicWrite(path, bytesWriter(data, progress), AtomicWrite{}, token); });
}

void LocalFileSystem::writeCopy(IFileSystem& fileSystem, const QString& path, const QByteArray& data,
                                const ProgressSink<BytesProgress>& progress, const CancellationToken& token) {
    if (auto* local = dynamic_cast<LocalFileSystem*>(&fileSystem))
        local->replaceFile(path, data, progress, token);
    else
        fileSystem.writeFile(path, data, progress, token);
}

FileStamp LocalFileSystem::saveFile(const QString& path, const QByteArray& data, const SaveCheck& check,
                                    const ProgressSink<BytesProgress>& progress,
                                    const CancellationToken& token) {
    FileStamp saved;
    run(path, token, [&] {
        atomicWrite(path, bytesWriter(data, progress),
                    AtomicWrite{.keepFile = true, .flush = true, .check = &check, .saved = &saved}, token);
    });
    return saved;
}

void LocalFileSystem::setModifiedTime(const QString& path, const QDateTime& time,
                                      const CancellationToken& token) {
    run(path, token, [&] {
        struct ::stat st {};
        if (!statPath(path, &st)) {
            if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP)
                throw LocalErrors::notFound(path);
            LocalErrors::throwErrno(errno, path);
        }
        const qint64 msecs = time.toMSecsSinceEpoch();
        struct ::timespec times[2];
        times[0].tv_sec = std::floor(double(msecs) / 1000.0);
        times[0].tv_nsec = long((msecs - qint64(times[0].tv_sec) * 1000) * 1000000);
        times[1] = times[0];
        if (::utimensat(AT_FDCWD, encoded(path).constData(), times, 0) != 0)
            LocalErrors::throwErrno(errno, path);
    });
}

bool LocalFileSystem::exists(const QString& path, const CancellationToken& token) {
    token.throwIfCancelled();
    struct ::stat st {};
    return !path.isEmpty() && statPath(path, &st);
}

bool LocalFileSystem::isDirectory(const QString& path, const CancellationToken& token) {
    token.throwIfCancelled();
    struct ::stat st {};
    return !path.isEmpty() && statPath(path, &st) && S_ISDIR(st.st_mode);
}

std::optional<FileVersion> LocalFileSystem::version(const QString& path, const CancellationToken& token) {
    return run(path, token, [&]() -> std::optional<FileVersion> {
        struct ::stat st {};
        if (path.isEmpty())
            return std::nullopt;
        if (!statPath(path, &st)) {
            if (errno == ENOENT || errno == ENOTDIR)
                return std::nullopt;
            LocalErrors::throwErrno(errno, path);
        }
        return FileVersion::of(FileStamp::of(st));
    });
}

QString LocalFileSystem::parent(const QString& path) const {
    return directoryOf(path).value_or(QStringLiteral("."));
}

QString LocalFileSystem::join(const QString& basePath, const QStringList& names) const {
    QString result = basePath;
    for (const QString& name : names) {
        if (name.startsWith(QLatin1Char('/')) || result.isEmpty())
            result = name;
        else if (name.isEmpty())
            continue;
        else
            result = LocalFileIo::childPath(result, name);
    }
    return result;
}

LocalOutputOptions LocalFileSystem::outputOptions(const QString& path) {
    const auto directory = directoryOf(path);
    if (directory && mounts_->isNetworkPath(*directory))
        return LocalOutputOptions{networkWriteBufferSize, true};
    return LocalOutputOptions{localWriteBufferSize, false};
}

void LocalFileSystem::writeAtomically(const QString& path, const DescriptorWriter& writer,
                                      const CancellationToken& token) {
    if (!writer)
        throw ArgumentNullException(QStringLiteral("writer"));
    run(path, token, [&] { atomicWrite(path, writer, AtomicWrite{}, token); });
}

void LocalFileSystem::writeAtomically(const QString& path, const PathWriter& writer,
                                      const CancellationToken& token) {
    if (!writer)
        throw ArgumentNullException(QStringLiteral("writer"));
    run(path, token, [&] {
        atomicWrite(
            path,
            [&](int, const QString& temporaryPath, const LocalOutputOptions&, const CancellationToken&) {
                writer(temporaryPath);
            },
            AtomicWrite{.keepOpen = false}, token);
    });
}

FileStamp LocalFileSystem::saveAtomically(const QString& path, const DescriptorWriter& writer,
                                          const SaveCheck& check, const CancellationToken& token) {
    if (!writer)
        throw ArgumentNullException(QStringLiteral("writer"));
    FileStamp saved;
    run(path, token, [&] {
        atomicWrite(path, writer, AtomicWrite{.keepFile = true, .check = &check, .saved = &saved}, token);
    });
    return saved;
}

void LocalFileSystem::atomicWrite(const QString& path, const DescriptorWriter& writer, const AtomicWrite& how,
                                  const CancellationToken& token) {
    // A link is written through: its final target is replaced and the link stays.
    QString target = path;
    struct ::stat existing {};
    bool targetExists = lstatPath(path, &existing);
    if (targetExists && S_ISLNK(existing.st_mode)) {
        if (const auto resolved = LibC::realPath(path))
            target = *resolved;
        targetExists = statPath(target, &existing);
    }
    const auto directory = directoryOf(target);
    // An existing target has its directory; otherwise the parents are made when the
    // first attempt finds them missing, which spares a tree copy two calls per file
    // (never while ExistingParentsOnly is held: the write then fails with NotFound).
    bool parentsMade = targetExists || !directory || existingParentsOnly;
    const QByteArray name = siblingStem(target);
    const QByteArray directoryBytes = directory ? encoded(*directory) : QByteArray(".");
    const LocalOutputOptions options = outputOptions(target);
    // A new file on a local volume needs no name of its own while it is filled. A network
    // volume reports write errors when the file is closed, which must come before its name
    // is there, so it keeps the named sibling, renamed only after the close.
    if (how.unnamed && how.keepOpen && !targetExists && !options.writeThrough && !how.keepFile &&
        writeUnnamed(target, directoryBytes, parentsMade ? std::nullopt : directory, writer, options, token))
        return;
    const int flags =
        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | (options.writeThrough ? O_DSYNC : 0);

    Fd out;
    QByteArray temporary;
    for (int attempt = 0; attempt < temporaryNameAttempts && out.get() < 0; ++attempt) {
        const QByteArray candidate = temporarySibling(directoryBytes, name);
        const int fd = ::open(candidate.constData(), flags, 0666);
        if (fd >= 0) {
            out = Fd(fd);
            temporary = candidate;
        } else if (errno == ENOENT && !parentsMade) {
            LocalFileIo::createDirectories(*directory);
            parentsMade = true;
            --attempt;
        } else if (errno != EEXIST) {
            LocalErrors::throwErrno(errno, path);
        }
    }
    if (out.get() < 0)
        throw FileSystemException(FileSystemExceptionKind::IoError, target,
                                  QStringLiteral("cannot create temporary file next to ") + target);
    const QString temporaryPath = LocalPath::decode(temporary);
    // A process that ends without waiting for this write lists it for the next start.
    const AbandonedTemporaries::Open open(temporaryPath);
    // The sibling as it was made, to know it again by when it is opened anew.
    struct ::stat created {};
    const bool identified = ::fstat(out.get(), &created) == 0;
    // A copy's sibling takes the replaced file's permission bits. A save's is kept private
    // while it is filled: its owner may not be the file's owner yet.
    if (targetExists)
        ::fchmod(out.get(), how.keepFile ? (existing.st_mode & 0700) | 0600 : existing.st_mode & 0777);

    bool writtenInPlace = false;
    try {
        try {
            if (!how.keepOpen)
                out.close(temporaryPath);
            writer(out.get(), temporaryPath, options, token);
            Fd filled;
            if (how.keepFile) {
                // Read back, given the file's identity and asked for its state by a descriptor
                // of its own, which the writer's may not be (closed, or open for writing only).
                filled = Fd(::open(temporary.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
                struct ::stat reopened {};
                if (filled.get() < 0)
                    LocalErrors::throwErrno(errno, temporaryPath);
                if (!identified || ::fstat(filled.get(), &reopened) != 0 ||
                    reopened.st_dev != created.st_dev || reopened.st_ino != created.st_ino)
                    LocalErrors::throwErrno(ESTALE, temporaryPath);
                if (how.flush && ::fsync(filled.get()) != 0)
                    LocalErrors::throwErrno(errno, temporaryPath);
            }
            out.close(temporaryPath);
            token.throwIfCancelled();
            if (how.keepFile) {
                writtenInPlace = keepFileWith(target, temporary, filled.get(), directoryBytes, options, how);
            } else if (::rename(temporary.constData(), encoded(target).constData()) != 0) {
                LocalErrors::throwErrno(errno, target);
            }
        } catch (const std::system_error& error) {
            throw LocalErrors::wrap(error, target);
        }
    } catch (...) {
        out = Fd();
        LocalTemporaryCleanup::remove(temporaryPath);
        throw;
    }
    // Written in place, the sibling's content went into the file; the sibling goes.
    if (writtenInPlace)
        LocalTemporaryCleanup::remove(temporaryPath);
}

bool LocalFileSystem::keepFileWith(const QString& target, const QByteArray& temporary, int filled,
                                   const QByteArray& directoryBytes, const LocalOutputOptions& options,
                                   const AtomicWrite& how) {
    const QByteArray targetBytes = encoded(target);
    struct ::stat now {};
    bool present = ::lstat(targetBytes.constData(), &now) == 0;
    if (!present && errno != ENOENT && errno != ENOTDIR)
        LocalErrors::throwErrno(errno, target);
    // Only a regular file has an identity to keep; anything else there is replaced.
    if (present && S_ISREG(now.st_mode) &&
        (now.st_nlink != 1 || !LocalFileIdentity::of(targetBytes, now).applyTo(filled))) {
        const LocalInPlaceWrite::Check check = how.check ? *how.check : LocalInPlaceWrite::Check();
        const FileStamp saved = LocalInPlaceWrite::run(target, filled, directoryBytes, siblingStem(target),
                                                       options.bufferSize, &check);
        if (how.saved)
            *how.saved = saved;
        return true;
    }
    if (how.check && *how.check)
        (*how.check)(present ? std::optional<FileStamp>(FileStamp::of(now)) : std::nullopt);
    if (::rename(temporary.constData(), targetBytes.constData()) != 0)
        LocalErrors::throwErrno(errno, target);
    struct ::stat written {};
    if (how.saved) {
        if (::fstat(filled, &written) != 0)
            LocalErrors::throwErrno(errno, target);
        *how.saved = FileStamp::of(written);
    }
    return false;
}

bool LocalFileSystem::writeUnnamed(const QString& target, const QByteArray& directoryBytes,
                                   const std::optional<QString>& directoryToMake,
                                   const DescriptorWriter& writer, const LocalOutputOptions& options,
                                   const CancellationToken& token) {
    if (!canLinkUnnamed())
        return false;
    Fd out(::open(directoryBytes.constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
    if (out.get() < 0 && errno == ENOENT && directoryToMake) {
        LocalFileIo::createDirectories(*directoryToMake);
        out = Fd(::open(directoryBytes.constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
    }
    // A file system without unnamed files, or any other refusal: the named sibling
    // either works or reports what is wrong.
    if (out.get() < 0)
        return false;
    const QByteArray targetBytes = encoded(target);
    try {
        // Until it is linked, the file goes with its descriptor: a failure, a cancellation
        // or an ended process leaves nothing behind.
        writer(out.get(), target, options, token);
        token.throwIfCancelled();
        int error = linkUnnamed(out.get(), targetBytes);
        if (error == EEXIST) {
            // Made meanwhile by someone else: replaced, as a named sibling would replace it.
            const QByteArray stem = siblingStem(target);
            QByteArray temporary;
            for (int attempt = 0; attempt < temporaryNameAttempts && error == EEXIST; ++attempt) {
                temporary = temporarySibling(directoryBytes, stem);
                error = linkUnnamed(out.get(), temporary);
            }
            if (error == 0 && ::rename(temporary.constData(), targetBytes.constData()) != 0) {
                error = errno;
                LocalTemporaryCleanup::remove(LocalPath::decode(temporary));
            }
        }
        if (error != 0)
            LocalErrors::throwErrno(error, target);
        out.close(target);
    } catch (const std::system_error& error) {
        throw LocalErrors::wrap(error, target);
    }
    return true;
}

} // namespace qb
