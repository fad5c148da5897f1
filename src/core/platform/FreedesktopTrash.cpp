#include "core/platform/FreedesktopTrash.h"

#include "core/filesystems/FileSystemException.h"
#include "core/filesystems/LocalErrors.h"
#include "core/filesystems/LocalPath.h"
#include "core/loc/Loc.h"

#include <cerrno>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qb {

namespace {

// How many ".N" names are tried when the entry's own name is taken in the trash.
constexpr int kNameAttempts = 10000;

[[noreturn]] void refuse(const QString& path, const QString& reason) {
    throw FileSystemException(FileSystemExceptionKind::IoError, path,
                              Loc::tr(QStringLiteral("error.trash_failed")) + QStringLiteral(": ") + reason);
}

[[noreturn]] void refuseErrno(const QString& path, int error, const QByteArray& where) {
    refuse(path, LocalErrors::systemError(error, LocalPath::decode(where)).message());
}

QByteArray parentOf(const QByteArray& path) {
    const qsizetype cut = path.lastIndexOf('/');
    return cut <= 0 ? QByteArray("/") : path.left(cut);
}

QByteArray homeDirectory() {
    QByteArray home = qgetenv("HOME");
    if (home.isEmpty()) {
        if (const passwd* user = ::getpwuid(::geteuid()))
            home = user->pw_dir;
    }
    return home;
}

// $XDG_DATA_HOME when it is an absolute path, else ~/.local/share.
QByteArray dataHome() {
    const QByteArray configured = qgetenv("XDG_DATA_HOME");
    if (configured.startsWith('/'))
        return configured;
    return homeDirectory() + "/.local/share";
}

// mkdir -p with owner-only rights for what it makes; false with errno set on failure.
bool makeDirectories(const QByteArray& path) {
    struct stat info {};
    if (::stat(path.constData(), &info) == 0) {
        if (S_ISDIR(info.st_mode))
            return true;
        errno = ENOTDIR;
        return false;
    }
    if (errno != ENOENT)
        return false;
    const QByteArray parent = parentOf(path);
    if (parent != path && !makeDirectories(parent))
        return false;
    return ::mkdir(path.constData(), 0700) == 0 || errno == EEXIST;
}

// A trash directory of this user: a real directory (never a link), owned by the user.
bool isOwnDirectory(const QByteArray& path) {
    struct stat info {};
    return ::lstat(path.constData(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid();
}

// The top directory of the volume that holds path: the highest ancestor on its device.
QByteArray topDirectoryOf(const QByteArray& path, dev_t device) {
    QByteArray top = parentOf(path);
    while (top != "/") {
        const QByteArray up = parentOf(top);
        struct stat info {};
        if (::stat(up.constData(), &info) != 0 || info.st_dev != device)
            break;
        top = up;
    }
    return top;
}

struct TrashDirectory {
    QByteArray root;
    // Where "Path=" is relative to: empty for the home trash, which stores absolute paths.
    QByteArray topDirectory;
};

// The trash of a volume other than the home's: the administrator's sticky .Trash with
// a folder per user, else the user's own .Trash-$uid; none when neither can be used.
TrashDirectory volumeTrash(const QByteArray& topDirectory, const QString& path) {
    const QByteArray uid = QByteArray::number(uint(::geteuid()));
    const QByteArray base = topDirectory == "/" ? QByteArray() : topDirectory;
    const QByteArray shared = base + "/.Trash";
    struct stat info {};
    if (::lstat(shared.constData(), &info) == 0 && S_ISDIR(info.st_mode) && (info.st_mode & S_ISVTX)) {
        const QByteArray own = shared + '/' + uid;
        if ((::mkdir(own.constData(), 0700) == 0 || errno == EEXIST) && isOwnDirectory(own))
            return TrashDirectory{own, topDirectory};
    }
    const QByteArray own = base + "/.Trash-" + uid;
    if (::mkdir(own.constData(), 0700) != 0 && errno != EEXIST)
        refuseErrno(path, errno, own);
    if (!isOwnDirectory(own))
        refuseErrno(path, EPERM, own);
    return TrashDirectory{own, topDirectory};
}

// The entry's name in the trash: its own, then "name.2.ext", "name.3.ext" and so on
// (the number before the first dot, as other trash tools number them).
QByteArray candidateName(const QByteArray& name, int attempt) {
    if (attempt == 1)
        return name;
    const QByteArray number = '.' + QByteArray::number(attempt);
    const qsizetype dot = name.indexOf('.', 1);
    return dot < 0 ? name + number : name.left(dot) + number + name.mid(dot);
}

void writeAll(int fd, const QByteArray& bytes, const QByteArray& where, const QString& path) {
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t wrote = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote < 0)
            refuseErrno(path, errno, where);
        done += wrote;
    }
}

} // namespace

QByteArray FreedesktopTrash::escapedPath(const QByteArray& path) {
    // The unreserved characters of RFC 2396 that every URL escaper leaves alone; all
    // else, "%" and the reserved ones included, becomes %XX.
    return path.toPercentEncoding(QByteArrayLiteral("/"));
}

QByteArray FreedesktopTrash::deletionDate(const QDateTime& time) {
    const QDateTime local = time.toLocalTime();
    const QDate date = local.date();
    const QTime clock = local.time();
    return QString::asprintf("%04d-%02d-%02dT%02d:%02d:%02d", date.year(), date.month(), date.day(),
                             clock.hour(), clock.minute(), clock.second())
        .toLatin1();
}

void FreedesktopTrash::moveToTrash(const QString& path) {
    const QByteArray source = LocalPath::encode(path);
    if (!source.startsWith('/') || source == "/")
        refuseErrno(path, EINVAL, source);
    struct stat entry {};
    if (::lstat(source.constData(), &entry) != 0)
        refuseErrno(path, errno, source);

    const QByteArray data = dataHome();
    if (!makeDirectories(data))
        refuseErrno(path, errno, data);
    struct stat home {};
    if (::stat(data.constData(), &home) != 0)
        refuseErrno(path, errno, data);
    TrashDirectory trash;
    if (home.st_dev == entry.st_dev) {
        trash.root = data + "/Trash";
    } else {
        trash = volumeTrash(topDirectoryOf(source, entry.st_dev), path);
    }
    const QByteArray files = trash.root + "/files";
    const QByteArray info = trash.root + "/info";
    for (const QByteArray& directory : {trash.root, files, info}) {
        if (::mkdir(directory.constData(), 0700) != 0 && errno != EEXIST)
            refuseErrno(path, errno, directory);
    }

    QByteArray original = source;
    if (!trash.topDirectory.isEmpty())
        original = trash.topDirectory == "/" ? source.mid(1) : source.mid(trash.topDirectory.size() + 1);
    const QByteArray description = "[Trash Info]\nPath=" + escapedPath(original) +
                                   "\nDeletionDate=" + deletionDate(QDateTime::currentDateTime()) + '\n';

    const QByteArray name = source.mid(source.lastIndexOf('/') + 1);
    for (int attempt = 1; attempt <= kNameAttempts; ++attempt) {
        const QByteArray trashName = candidateName(name, attempt);
        const QByteArray infoPath = info + '/' + trashName + ".trashinfo";
        const int fd =
            ::open(infoPath.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            refuseErrno(path, errno, infoPath);
        }
        const QByteArray target = files + '/' + trashName;
        struct stat taken {};
        if (::lstat(target.constData(), &taken) == 0) {
            // A stray entry without its description: leave it and take the next name.
            ::close(fd);
            ::unlink(infoPath.constData());
            continue;
        }
        try {
            writeAll(fd, description, infoPath, path);
        } catch (...) {
            ::close(fd);
            ::unlink(infoPath.constData());
            throw;
        }
        if (::close(fd) != 0) {
            const int error = errno;
            ::unlink(infoPath.constData());
            refuseErrno(path, error, infoPath);
        }
        if (::rename(source.constData(), target.constData()) != 0) {
            const int error = errno;
            ::unlink(infoPath.constData());
            refuseErrno(path, error, source);
        }
        return;
    }
    refuseErrno(path, EEXIST, info + '/' + name + ".trashinfo");
}

} // namespace qb
