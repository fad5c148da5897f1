/*
 * Counts the open temporaries by path, appends those paths to a list file on request, and deletes
 * the listed files in a later sweep. The list holds encoded paths, each ended by a zero byte,
 * which no file name can contain. One mutex guards the shared state and is released before the
 * disk is touched. A sweep first moves the list into a second file and works from that, so an
 * interrupted sweep leaves its paths for the next.
 */
#include "core/filesystems/AbandonedTemporaries.h"

#include "core/filesystems/LocalPath.h"

#include <QHash>

#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace qb {

namespace {

struct State {
    std::mutex mutex;
    QString listPath;
    // A count for each path, since several Open objects may name the same one; the path is dropped
    // when the last of them ends.
    QHash<QString, int> open;
};

State& state() {
    // Never destroyed: a writer thread may still hold a temporary while the process ends.
    static State* const shared = new State();
    return *shared;
}

QString sweepingPath(const QString& listPath) {
    return listPath + QStringLiteral(".sweeping");
}

bool appendAll(const QByteArray& file, const QByteArray& bytes) {
    // O_NOFOLLOW refuses a symbolic link in the list's place, and mode 0600 keeps a new file to
    // its owner.
    const int fd = ::open(file.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return false;
    qsizetype done = 0;
    // write may take fewer bytes than offered, so it goes on from where it stopped.
    while (done < bytes.size()) {
        const ssize_t written = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            break;
        done += written;
    }
    ::close(fd);
    return done == bytes.size();
}

QByteArray readAll(const QByteArray& file) {
    const int fd = ::open(file.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return {};
    QByteArray bytes;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        bytes.append(buffer, got);
    }
    ::close(fd);
    return bytes;
}

} // namespace

void AbandonedTemporaries::setListPath(const QString& path) {
    std::lock_guard lock(state().mutex);
    state().listPath = path;
}

QString AbandonedTemporaries::listPath() {
    std::lock_guard lock(state().mutex);
    return state().listPath;
}

AbandonedTemporaries::Open::Open(QString temporaryPath) : path_(std::move(temporaryPath)) {
    std::lock_guard lock(state().mutex);
    ++state().open[path_];
}

AbandonedTemporaries::Open::~Open() {
    std::lock_guard lock(state().mutex);
    if (--state().open[path_] <= 0)
        state().open.remove(path_);
}

QStringList AbandonedTemporaries::openNow() {
    std::lock_guard lock(state().mutex);
    return state().open.keys();
}

void AbandonedTemporaries::recordOpen() {
    QByteArray entries;
    QString list;
    {
        // The paths are copied under the lock and written after it, so threads opening or closing
        // temporaries never wait for the list's disk.
        std::lock_guard lock(state().mutex);
        list = state().listPath;
        for (auto open = state().open.cbegin(); open != state().open.cend(); ++open)
            entries += LocalPath::encode(open.key()) + '\0';
    }
    if (list.isEmpty() || entries.isEmpty())
        return;
    appendAll(LocalPath::encode(list), entries);
}

void AbandonedTemporaries::sweep() {
    const QString list = listPath();
    if (list.isEmpty())
        return;
    const QByteArray listBytes = LocalPath::encode(list);
    const QByteArray sweeping = LocalPath::encode(sweepingPath(list));
    // Later abandonments go to a fresh list while this sweep works through its own.
    const QByteArray recorded = readAll(listBytes);
    // The list is unlinked only once its content is fully in the sweeping file; if the copy fails
    // it stays for a later sweep.
    if (!recorded.isEmpty() && !appendAll(sweeping, recorded))
        return;
    ::unlink(listBytes.constData());
    // May include paths from an interrupted sweep. A path listed twice does no harm: the second
    // lstat finds nothing.
    const QList<QByteArray> paths = readAll(sweeping).split('\0');
    for (const QByteArray& path : paths) {
        // Skips the empty piece after the last zero byte, and relative paths, which would depend
        // on the working directory.
        if (path.isEmpty() || !path.startsWith('/'))
            continue;
        const QString decoded = LocalPath::decode(path);
        if (!isTemporaryName(decoded.mid(decoded.lastIndexOf(QLatin1Char('/')) + 1)))
            continue;
        struct ::stat status {};
        // lstat does not follow links, so a symbolic link or directory bearing such a name is left
        // alone.
        if (::lstat(path.constData(), &status) == 0 && S_ISREG(status.st_mode))
            ::unlink(path.constData());
    }
    ::unlink(sweeping.constData());
}

bool AbandonedTemporaries::isTemporaryName(const QString& name) {
    // "." + name + "." + 16 lower-case hex digits + ".tmp", the name at least one character.
    constexpr qsizetype suffix = 1 + 16 + 4;
    if (name.size() < 1 + 1 + suffix || !name.startsWith(QLatin1Char('.')) ||
        !name.endsWith(QLatin1String(".tmp")))
        return false;
    // In ".a.0123456789abcdef.tmp", 23 characters long, dot is 2 and the digits run from 3 to 18.
    const qsizetype dot = name.size() - suffix;
    if (name.at(dot) != QLatin1Char('.'))
        return false;
    for (qsizetype i = dot + 1; i < dot + 17; ++i) {
        const QChar c = name.at(i);
        if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
              (c >= QLatin1Char('a') && c <= QLatin1Char('f'))))
            return false;
    }
    return true;
}

} // namespace qb
