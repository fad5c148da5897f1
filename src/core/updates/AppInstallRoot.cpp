/*
 * Installs release trees into a per-user folder, moves the current link between them and clears
 * away what is left over. An install goes from makePartialDirectory through unpacking or copying
 * to finishVersion, which checks the tree, syncs it and renames it into place; switchCurrent is a
 * separate, later call. The calls share no state in memory beyond the root path and the sync
 * function: each reads the disk afresh. Failures surface as UpdateException with the system's
 * error text, while the removal helpers ignore errors so that they can run inside a catch block.
 */
#include "core/updates/AppInstallRoot.h"

#include "core/archives/ArchiveExtractor.h"
#include "core/archives/ArchiveFormats.h"
#include "core/filesystems/LocalPath.h"
#include "core/updates/ReleaseFeed.h"
#include "core/updates/ReleaseManifest.h"

#include <QDir>
#include <QSet>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qb {

namespace {

// The result is a temporary that lives until the end of the full expression, so its constData may
// go straight into a system call; a pointer needed for longer calls for a named QByteArray.
QByteArray native(const QString& path) {
    return LocalPath::encode(path);
}

// Resolves every link on the way and needs the whole path to exist, so a missing file gives
// nothing, just like any other failure.
std::optional<QString> realPath(const QString& path) {
    char resolved[PATH_MAX];
    if (!::realpath(native(path).constData(), resolved))
        return std::nullopt;
    return LocalPath::decode(QByteArray(resolved));
}

// The error number is a parameter rather than read from errno here, so that callers can save it
// before a close or unlink overwrites it.
UpdateException failure(const QString& what, const QString& path, int error) {
    return UpdateException(
        QStringLiteral("%1 %2: %3").arg(what, path, QString::fromLocal8Bit(std::strerror(error))));
}

void makeDirectories(const QString& path) {
    QByteArray bytes = native(path);
    // Cuts the path at each slash and at its end: "/home/u" gives "/home" at i = 5 and "/home/u"
    // at i = 7. Starting at 1 skips the leading slash, which would otherwise yield an empty
    // prefix.
    for (qsizetype i = 1; i <= bytes.size(); ++i) {
        if (i < bytes.size() && bytes[i] != '/')
            continue;
        const QByteArray prefix = bytes.left(i);
        if (::mkdir(prefix.constData(), 0755) != 0 && errno != EEXIST)
            throw failure(QStringLiteral("Cannot create"), LocalPath::decode(prefix), errno);
    }
    // EEXIST above also covers a plain file or a link of that name. As lstat does not follow
    // links, the last component must be a real directory, while earlier ones may be links.
    struct stat status {};
    if (::lstat(bytes.constData(), &status) != 0 || !S_ISDIR(status.st_mode))
        throw UpdateException(QStringLiteral("%1 is not a directory").arg(path));
}

// Called by nftw from removeTree. Returning 0 keeps the walk going, so one entry that cannot be
// removed does not keep the others from being tried.
int removeEntry(const char* path, const struct stat*, int type, struct FTW*) {
    (type == FTW_DP ? ::rmdir(path) : ::unlink(path));
    return 0;
}

// Names in a directory, without "." and "..".
QStringList namesIn(const QString& directory) {
    // The names are gathered before any is handed out, so callers may delete or rename entries
    // while they loop. A directory that cannot be opened gives an empty list, which lets cleanUp
    // run before anything was installed.
    QStringList names;
    DIR* handle = ::opendir(native(directory).constData());
    if (!handle)
        return names;
    while (dirent* entry = ::readdir(handle)) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            names.append(LocalPath::decode(name));
    }
    ::closedir(handle);
    return names;
}

void copyFile(const QString& from, const QString& to, mode_t mode, const CancellationToken& token) {
    const int in = ::open(native(from).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (in < 0)
        throw failure(QStringLiteral("Cannot read"), from, errno);
    // O_EXCL makes an existing target an error instead of overwriting it. The mask drops the
    // set-user-ID, set-group-ID and sticky bits, and the process's umask may clear more.
    const int out =
        ::open(native(to).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode & 0777);
    if (out < 0) {
        const int error = errno;
        ::close(in);
        throw failure(QStringLiteral("Cannot write"), to, error);
    }
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    int error = 0;
    for (;;) {
        if (token.isCancellationRequested())
            break;
        const ssize_t got = ::read(in, buffer.data(), size_t(buffer.size()));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            // A read of 0 bytes is the end of the file and leaves error at 0; only a negative
            // result is a failure.
            error = got < 0 ? errno : 0;
            break;
        }
        // One write may take less than it was given, so the rest is offered again from the offset
        // reached: of 1000 bytes with 600 taken, the next call gets the last 400.
        for (ssize_t written = 0; written < got;) {
            const ssize_t put = ::write(out, buffer.constData() + written, size_t(got - written));
            if (put < 0 && errno == EINTR)
                continue;
            if (put < 0) {
                error = errno;
                break;
            }
            written += put;
        }
        if (error)
            break;
    }
    ::close(in);
    // Some file systems report a failed write only at close, so its result counts too, unless an
    // earlier error is already held.
    if (::close(out) != 0 && !error)
        error = errno;
    // Cancellation and errors are thrown only here, after both descriptors are closed. The
    // unfinished target stays; installTree removes it with the whole partial directory.
    token.throwIfCancelled();
    if (error)
        throw failure(QStringLiteral("Cannot copy"), from, error);
}

void copyTree(const QString& from, const QString& to, const CancellationToken& token) {
    for (const QString& name : namesIn(from)) {
        token.throwIfCancelled();
        const QString source = from + QLatin1Char('/') + name;
        const QString target = to + QLatin1Char('/') + name;
        struct stat status {};
        if (::lstat(native(source).constData(), &status) != 0)
            throw failure(QStringLiteral("Cannot read"), source, errno);
        if (S_ISDIR(status.st_mode)) {
            // Created with owner access whatever the source's mode is, because a folder copied as
            // read-only could not be filled. The source's permissions are set once its contents
            // are in.
            if (::mkdir(native(target).constData(), 0700) != 0)
                throw failure(QStringLiteral("Cannot create"), target, errno);
            copyTree(source, target, token);
            ::chmod(native(target).constData(), status.st_mode & 0777);
        } else if (S_ISREG(status.st_mode)) {
            copyFile(source, target, status.st_mode, token);
        }
        // A release tree holds only directories and files; anything else stays behind.
    }
}

} // namespace

AppInstallRoot::AppInstallRoot(QString root, Sync sync) : root_(std::move(root)), sync_(std::move(sync)) {
    // The other paths are built by appending "/name" to the root, so "/opt/qb//" is stored as
    // "/opt/qb". The size check leaves a bare "/" as it is.
    while (root_.size() > 1 && root_.endsWith(QLatin1Char('/')))
        root_.chop(1);
    if (!sync_)
        sync_ = &AppInstallRoot::syncPath;
}

QString AppInstallRoot::defaultPath() {
    QString data = qEnvironmentVariable("XDG_DATA_HOME");
    // A relative XDG_DATA_HOME is not to be used: the default stands then.
    if (data.isEmpty() || !data.startsWith(QLatin1Char('/')))
        data = QDir::homePath() + QStringLiteral("/.local/share");
    return data + QStringLiteral("/QuillBarrow");
}

QString AppInstallRoot::realRoot() const {
    // A root that does not exist yet has no real path, so the path as given stands in for it.
    return realPath(root_).value_or(root_);
}

std::optional<QString> AppInstallRoot::versionOfExecutable(const QString& executable) const {
    // Both sides are resolved, so a program started through the current link is found in the
    // version folder behind it.
    const auto program = realPath(executable);
    const auto versions = realPath(versionsPath());
    if (!program || !versions)
        return std::nullopt;
    const QString prefix = *versions + QLatin1Char('/');
    if (!program->startsWith(prefix))
        return std::nullopt;
    // With versions/1.4.0/bin/quillbarrow the rest splits into "1.4.0", "bin" and "quillbarrow". A
    // deeper or shallower path does not have three parts and is no match, and a name starting with
    // a dot, such as a partial directory's, is refused.
    const QStringList rest = program->mid(prefix.size()).split(QLatin1Char('/'));
    if (rest.size() != 3 || rest[1] != QLatin1String("bin") || !ReleaseFeed::isPlainFileName(rest[0]))
        return std::nullopt;
    return rest[0];
}

bool AppInstallRoot::contains(const QString& path) const {
    const auto real = realPath(path);
    if (!real)
        return false;
    const QString root = realRoot();
    // The added slash keeps a sibling out: "/data/app2" starts with "/data/app" but not with
    // "/data/app/".
    return *real == root || real->startsWith(root + QLatin1Char('/'));
}

std::optional<QString> AppInstallRoot::currentVersion() const {
    char target[PATH_MAX];
    // readlink writes no terminating zero, so the text is built from the returned length.
    const ssize_t length = ::readlink(native(currentLinkPath()).constData(), target, sizeof target - 1);
    if (length <= 0)
        return std::nullopt;
    const QString link = LocalPath::decode(QByteArray(target, length));
    const QString name = link.section(QLatin1Char('/'), -1);
    // Only the relative form written by switchCurrent is accepted. For "versions/../x" the last
    // section is "x", and "versions/x" differs from the link, so it is refused, as an absolute
    // target is.
    if (link != QStringLiteral("versions/") + name || !ReleaseFeed::isPlainFileName(name))
        return std::nullopt;
    struct stat status {};
    if (::lstat(native(versionPath(name)).constData(), &status) != 0 || !S_ISDIR(status.st_mode))
        return std::nullopt;
    return name;
}

QString AppInstallRoot::makePartialDirectory() const {
    makeDirectories(versionsPath());
    // mkdtemp replaces the six X in this buffer with the name it chose, and pattern is read again
    // afterwards. The directory lies beside the finished versions so that the later rename stays
    // on one file system.
    QByteArray pattern = native(versionsPath() + QStringLiteral("/.partial-XXXXXX"));
    if (!::mkdtemp(pattern.data()))
        throw failure(QStringLiteral("Cannot create a directory in"), versionsPath(), errno);
    return LocalPath::decode(pattern);
}

void AppInstallRoot::finishVersion(const QString& partial, const QString& version) const {
    if (!ReleaseFeed::isPlainFileName(version))
        throw UpdateException(QStringLiteral("\"%1\" is not a version name").arg(version));
    // All checks come before the rename, so a tree whose manifest names another version, or that
    // lacks an executable program file, never takes a version's name.
    const auto manifest = ReleaseManifest::read(partial);
    if (!manifest || manifest->version != version)
        throw UpdateException(
            QStringLiteral("The package is not the release tree of version %1.").arg(version));
    struct stat program {};
    if (::lstat(native(partial + QStringLiteral("/bin/quillbarrow")).constData(), &program) != 0 ||
        !S_ISREG(program.st_mode) || !(program.st_mode & S_IXUSR))
        throw UpdateException(QStringLiteral("The package holds no program."));
    ::chmod(native(partial).constData(), 0755);
    // The rename may reach the disk before the data of the files it names; synced first,
    // the version folder never appears holding empty or short files after a power cut.
    syncTree(partial);
    const QByteArray from = native(partial);
    const QByteArray to = native(versionPath(version));
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0) {
        sync_(versionsPath());
        return;
    }
    if (errno != EEXIST && errno != ENOTEMPTY)
        throw failure(QStringLiteral("Cannot rename to"), versionPath(version), errno);
    // An existing version is replaced whole: the two trade places, and the old one,
    // now under the partial name, goes.
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_EXCHANGE) != 0)
        throw failure(QStringLiteral("Cannot replace"), versionPath(version), errno);
    // The exchange is made durable before the old tree is deleted. In the other order a power cut
    // could bring back the old name with half of its files gone.
    sync_(versionsPath());
    removeTree(partial);
}

void AppInstallRoot::syncTree(const QString& directory) const {
    // Subfolders wait until the files beside them are synced, and the directory itself comes last,
    // after everything below it.
    QStringList folders;
    for (const QString& name : namesIn(directory)) {
        const QString path = directory + QLatin1Char('/') + name;
        struct stat status {};
        if (::lstat(native(path).constData(), &status) != 0)
            throw failure(QStringLiteral("Cannot read"), path, errno);
        if (S_ISDIR(status.st_mode))
            folders.append(path);
        else if (S_ISREG(status.st_mode))
            sync_(path);
        // A symbolic link lives in its folder's entry, which the folder's sync covers.
    }
    for (const QString& folder : folders)
        syncTree(folder);
    sync_(directory);
}

void AppInstallRoot::installArchive(const QString& archivePath, const QString& version,
                                    const CancellationToken& token,
                                    ProgressSink<BytesProgress> progress) const {
    // The format comes from a fixed name, so the name of the downloaded file has no say in how it
    // is read.
    const auto format = ArchiveFormats::forPath(QStringLiteral("release.tar.xz"));
    if (!format)
        throw UpdateException(QStringLiteral("tar.xz archives cannot be read"));
    const QString partial = makePartialDirectory();
    try {
        ArchiveExtractionOptions options;
        options.progress = std::move(progress);
        options.startWriteback = true; // finishVersion syncs every file
        ArchiveExtractor::extract(*format, archivePath, partial, archivePath.section(QLatin1Char('/'), -1),
                                  std::nullopt, token, options);
        // The last point at which cancelling has an effect: finishVersion takes no token and runs
        // to its end or to an error.
        token.throwIfCancelled();
        finishVersion(partial, version);
    } catch (...) {
        removeTree(partial);
        throw;
    }
}

void AppInstallRoot::installTree(const QString& sourceTree, const QString& version,
                                 const CancellationToken& token) const {
    const QString partial = makePartialDirectory();
    // Any exception, cancellation included, removes the partial directory and is passed on
    // unchanged.
    try {
        copyTree(sourceTree, partial, token);
        token.throwIfCancelled();
        finishVersion(partial, version);
    } catch (...) {
        removeTree(partial);
        throw;
    }
}

void AppInstallRoot::switchCurrent(const QString& version) const {
    if (!ReleaseFeed::isPlainFileName(version))
        throw UpdateException(QStringLiteral("\"%1\" is not a version name").arg(version));
    // The target is relative to the root, the one form currentVersion accepts. Nothing here checks
    // that the version exists, so its install has to come first.
    const QByteArray target = native(QStringLiteral("versions/") + version);
    for (int attempt = 0;; ++attempt) {
        const QByteArray link =
            native(root_ + QStringLiteral("/.current-%1-%2").arg(::getpid()).arg(attempt));
        if (::symlink(target.constData(), link.constData()) != 0) {
            // symlink does not overwrite, so a leftover name moves on to the next number: process
            // 812 tries .current-812-0, then .current-812-1, and gives up when number 100 is taken
            // as well.
            if (errno == EEXIST && attempt < 100)
                continue;
            throw failure(QStringLiteral("Cannot create"), LocalPath::decode(link), errno);
        }
        if (::rename(link.constData(), native(currentLinkPath()).constData()) != 0) {
            const int error = errno;
            ::unlink(link.constData());
            throw failure(QStringLiteral("Cannot replace"), currentLinkPath(), error);
        }
        // Until the root folder is synced the swap may still be lost, or land on the disk
        // without the version folder it names.
        sync_(root_);
        return;
    }
}

void AppInstallRoot::cleanUp(const QString& runningExecutable) const {
    for (const QString& name : namesIn(root_))
        if (name.startsWith(QLatin1String(".current-")))
            ::unlink(native(root_ + QLatin1Char('/') + name).constData());
    removeTree(downloadsPath());
    // The two differ when current was switched while an older version is still running; both are
    // kept, so the running program does not lose its files.
    const std::optional<QString> current = currentVersion();
    const std::optional<QString> running = versionOfExecutable(runningExecutable);
    for (const QString& name : namesIn(versionsPath())) {
        if (name.startsWith(QLatin1String(".partial-"))) {
            removeTree(versionsPath() + QLatin1Char('/') + name);
            continue;
        }
        // Without a current version nothing tells which ones are wanted: all stay.
        if (!current || name == *current || (running && name == *running))
            continue;
        removeTree(versionsPath() + QLatin1Char('/') + name);
    }
}

void AppInstallRoot::syncPath(const QString& path) {
    struct stat status {};
    const QByteArray bytes = native(path);
    if (::lstat(bytes.constData(), &status) != 0)
        throw failure(QStringLiteral("Cannot sync"), path, errno);
    // O_DIRECTORY goes with directories only, and O_NOFOLLOW makes the open fail on a symbolic
    // link, which is then reported as an error.
    const bool directory = S_ISDIR(status.st_mode);
    int fd = ::open(bytes.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | (directory ? O_DIRECTORY : 0));
    // A file the owner may write but not read is synced through a writing descriptor.
    if (fd < 0 && errno == EACCES && !directory)
        fd = ::open(bytes.constData(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        throw failure(QStringLiteral("Cannot sync"), path, errno);
    int error = 0;
    while (::fsync(fd) != 0) {
        if (errno == EINTR)
            continue;
        if (errno != EINVAL)
            error = errno;
        break;
    }
    ::close(fd);
    if (error)
        throw failure(QStringLiteral("Cannot sync"), path, error);
}

// A missing path is no error, and a file or link is simply unlinked. For directories, FTW_DEPTH
// hands over the contents before the folder, so that rmdir finds it empty, FTW_PHYS reports links
// instead of following them, and FTW_MOUNT stays on the same file system.
void AppInstallRoot::removeTree(const QString& path) {
    struct stat status {};
    const QByteArray bytes = native(path);
    if (::lstat(bytes.constData(), &status) != 0)
        return;
    if (!S_ISDIR(status.st_mode)) {
        ::unlink(bytes.constData());
        return;
    }
    ::nftw(bytes.constData(), removeEntry, 32, FTW_DEPTH | FTW_PHYS | FTW_MOUNT);
}

} // namespace qb
