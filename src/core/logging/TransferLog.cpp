/*
 * Appends diagnostic lines to a log file and keeps a few numbered older copies beside it. The path
 * and the on/off switch come from the environment, with the configuration directory as the default
 * place. Each write builds its line first, then under the mutex creates the directory, rotates if
 * the size calls for it, opens the file, appends and closes. A failure to create the directory,
 * open, write or close sets stopped_, after which write returns at once; a failed rotation does
 * not.
 */
#include "core/logging/TransferLog.h"

#include "core/Exception.h"
#include "core/configuration/SettingsStore.h"
#include "core/configuration/UserHome.h"
#include "core/filesystems/LocalPath.h"

#include <QDateTime>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qb {

namespace {

const QString directoryVariable = QStringLiteral("QUILLBARROW_TRANSFER_LOG_DIR");
const QString switchVariable = QStringLiteral("QUILLBARROW_TRANSFER_LOG");
const QString fileName = QStringLiteral("transfers.log");

QString joinPath(const QString& directory, const QString& name) {
    if (directory.endsWith(QLatin1Char('/')))
        return directory + name;
    return directory + QLatin1Char('/') + name;
}

// mkdir -p on raw bytes; false on any failure.
bool makeDirectories(const QByteArray& directory) {
    if (directory.isEmpty())
        return true;
    // An existing path settles the answer here: true for a directory, false for anything else.
    // This also ends the recursion at the deepest parent that exists.
    struct stat st {};
    if (::stat(directory.constData(), &st) == 0)
        return S_ISDIR(st.st_mode);
    // Parents come first. For "/a/b/c" with only "/a" present, the calls go down to "/a", then
    // create "/a/b" and last "/a/b/c". A slash at index 0 is the root and needs no creating.
    const qsizetype slash = directory.lastIndexOf('/');
    if (slash > 0 && !makeDirectories(directory.left(slash)))
        return false;
    // EEXIST means something took the name after the first stat, for instance another process
    // making the same directory. The second stat accepts it only if it is a directory.
    if (::mkdir(directory.constData(), 0700) == 0 || errno == EEXIST)
        return ::stat(directory.constData(), &st) == 0 && S_ISDIR(st.st_mode);
    return false;
}

bool exists(const QByteArray& path) {
    struct stat st {};
    // lstat looks at the name itself, so a symbolic link whose target is gone still counts as
    // existing and gets moved by the rotation.
    return ::lstat(path.constData(), &st) == 0;
}

} // namespace

TransferLog::TransferLog(QString path, bool enabled, qint64 sizeLimit)
    : path_(std::move(path)), enabled_(enabled), sizeLimit_(sizeLimit) {
    if (path_.isEmpty())
        throw ArgumentException(QStringLiteral("path"), QStringLiteral("The log path must not be empty."));
}

std::unique_ptr<TransferLog> TransferLog::createDefault() {
    const EnvironmentLookup environment = ProcessEnvironment::lookup();
    return std::make_unique<TransferLog>(resolvePath(environment, SettingsStore::resolveConfigDirectory()),
                                         isEnabled(environment), defaultSizeLimit);
}

TransferLog& TransferLog::shared() {
    // Never destroyed: components may still log from threads that end after main.
    static TransferLog* const instance = createDefault().release();
    return *instance;
}

QString TransferLog::resolveDirectory(const EnvironmentLookup& environment, const QString& configDirectory) {
    if (!environment)
        throw ArgumentNullException(QStringLiteral("environment"));
    if (configDirectory.isNull())
        throw ArgumentNullException(QStringLiteral("configDirectory"));
    const std::optional<QString> overridden = environment(directoryVariable);
    // A variable that is set but empty counts as not set, so the log does not end up in a path
    // built from an empty directory.
    if (overridden && !overridden->isEmpty())
        return UserHome::expand(*overridden);
    return joinPath(configDirectory, QStringLiteral("logs"));
}

QString TransferLog::resolvePath(const EnvironmentLookup& environment, const QString& configDirectory) {
    return joinPath(resolveDirectory(environment, configDirectory), fileName);
}

bool TransferLog::isEnabled(const EnvironmentLookup& environment) {
    if (!environment)
        throw ArgumentNullException(QStringLiteral("environment"));
    const std::optional<QString> value = environment(switchVariable);
    // Logging is on by default: an unset variable, an empty one or an unknown word such as "maybe"
    // leaves it on.
    if (!value)
        return true;
    const QString text = value->trimmed().toLower();
    return !(text == QLatin1String("0") || text == QLatin1String("false") || text == QLatin1String("no") ||
             text == QLatin1String("off"));
}

QString TransferLog::backupPath(int number) const {
    return path_ + QLatin1Char('.') + QString::number(number);
}

QString TransferLog::escapeControlCharacters(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        switch (u) {
        case u'\n':
            out += QLatin1String("\\n");
            continue;
        case u'\r':
            out += QLatin1String("\\r");
            continue;
        case u'\t':
            out += QLatin1String("\\t");
            continue;
        default:
            break;
        }
        // C0, DEL, C1 and the Unicode line and paragraph separators would all split
        // or disguise a line in some reader.
        if (u < 0x20 || (u >= 0x7f && u <= 0x9f) || u == 0x2028 || u == 0x2029)
            out += QStringLiteral("\\u%1").arg(unsigned(u), 4, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

void TransferLog::write(const QString& message, const QString& category) {
    // A cheap exit without the lock, which spares a disabled or stopped log the work of formatting
    // the line.
    if (!enabled_ || stopped_.load(std::memory_order_acquire))
        return;
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    const QByteArray line = (stamp + QLatin1String(" [") + escapeControlCharacters(category) +
                             QLatin1String("] ") + escapeControlCharacters(message) + QLatin1Char('\n'))
                                .toUtf8();

    std::lock_guard<std::mutex> lock(mutex_);
    // Asked again under the lock, because another thread may have failed and stopped the log while
    // this one was waiting.
    if (stopped_.load(std::memory_order_acquire))
        return;
    const QByteArray path = LocalPath::encode(path_);
    const qsizetype slash = path.lastIndexOf('/');
    if (slash > 0 && !makeDirectories(path.left(slash))) {
        stopped_.store(true, std::memory_order_release);
        return;
    }
    // Rotation has to come before the open: a descriptor opened earlier would follow the renamed
    // file, and the line would land in copy 1.
    rotateLocked();
    // O_APPEND puts each write at the current end of the file even if another process also
    // appends. O_NOFOLLOW makes the open fail when the log's own name is a symbolic link. The mode
    // 0600 applies only when the file is created.
    const int fd = ::open(path.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        stopped_.store(true, std::memory_order_release);
        return;
    }
    const char* data = line.constData();
    qsizetype left = line.size();
    bool failed = false;
    while (left > 0) {
        // write may take only part of the line, so the loop goes on from the first unwritten byte;
        // a call interrupted by a signal is repeated.
        const ssize_t written = ::write(fd, data, size_t(left));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            failed = true;
            break;
        }
        data += written;
        left -= written;
    }
    if (::close(fd) != 0 && errno != EINTR)
        failed = true;
    if (failed)
        stopped_.store(true, std::memory_order_release);
}

void TransferLog::rotateIfNeeded() {
    // Takes the lock that rotateLocked expects to be held. write calls rotateLocked directly,
    // since locking this non-recursive mutex twice in one thread is not allowed.
    std::lock_guard<std::mutex> lock(mutex_);
    rotateLocked();
}

void TransferLog::rotateLocked() {
    const QByteArray path = LocalPath::encode(path_);
    struct stat st {};
    // A log that does not exist yet fails the stat and needs no rotation. The size is taken before
    // the new line is added, so the file can pass the limit by that line.
    if (::stat(path.constData(), &st) != 0 || qint64(st.st_size) < sizeLimit_)
        return;
    // Goes from the oldest copy down so that each target is already free or may be lost: 2 to 3, 1
    // to 2, then the log to 1. The rename onto 3 replaces the oldest copy; the opposite order
    // would overwrite copies still to be moved.
    for (int number = rotatedCopies - 1; number >= 0; --number) {
        const QByteArray source = number == 0 ? path : LocalPath::encode(backupPath(number));
        if (!exists(source))
            continue;
        const QByteArray target = LocalPath::encode(backupPath(number + 1));
        if (::rename(source.constData(), target.constData()) != 0)
            return; // The log may grow past the limit; the line still gets written.
    }
}

} // namespace qb
