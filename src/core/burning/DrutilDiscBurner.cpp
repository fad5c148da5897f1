/*
 * Burns files to a data disc by driving the drutil command line tool. A burn first gathers its
 * sources in a fresh folder named after the disc label, cloning where the file system can and
 * copying otherwise. It then reads the state of the medium, measures the staged folder and refuses
 * media that cannot take it, before the tool starts to write. Short queries run under a timeout
 * and return their whole output, while the burn itself is streamed line by line into progress
 * reports. The staging folder is removed on success, error and cancellation alike.
 */
#include "core/burning/DrutilDiscBurner.h"

#include "core/burning/DiscBurners.h"
#include "core/burning/DiscCapacity.h"
#include "core/burning/DiscImageSize.h"
#include "core/burning/DrutilOutput.h"
#include "core/filesystems/LocalErrors.h"
#include "core/filesystems/LocalFileSystem.h"
#include "core/filesystems/LocalPath.h"
#include "core/platform/IProcessRunner.h"

#include <QDir>
#include <QUuid>

#include <cerrno>
#include <cfenv>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <ftw.h>
#include <mutex>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#ifdef Q_OS_MACOS
#include <sys/clonefile.h>
#elif defined(Q_OS_LINUX)
#include <linux/fs.h>
#endif

namespace qb {

namespace {

// Bounds the calls made through run(). The burn passes no timeout, since its length depends on the
// disc and the data.
constexpr std::chrono::seconds toolTimeout{300};

// Takes the error as an argument so that callers can close descriptors first; close() may
// overwrite errno.
[[noreturn]] void fail(int error, const QString& path) {
    throw LocalErrors::wrap(LocalErrors::systemError(error, path), path);
}

// Must directly follow the failed call, before anything else can change errno.
[[noreturn]] void throwErrno(const QString& path) {
    fail(errno, path);
}

// An empty sink is accepted. Callers pass -1 for a percentage or image size they do not have.
void report(const ProgressSink<DiscBurnProgress>& progress, DiscBurnStage stage, int percent,
            std::optional<QString> line, qint64 imageBytes) {
    if (progress)
        progress(DiscBurnProgress{stage, percent, std::move(line), imageBytes});
}

// Trailing slashes are dropped first: "/a/b//" gives "b". A path without a slash comes back whole,
// because lastIndexOf then returns -1 and mid starts at 0; "/" gives an empty string.
QString lastComponent(const QString& path) {
    QString trimmed = path;
    while (trimmed.size() > 1 && trimmed.endsWith(QLatin1Char('/')))
        trimmed.chop(1);
    return trimmed.mid(trimmed.lastIndexOf(QLatin1Char('/')) + 1);
}

// A directory that is already there is accepted, so a tree can be copied into an existing one.
void makeDirectory(const QString& path) {
    if (::mkdir(LocalPath::encode(path).constData(), 0755) != 0 && errno != EEXIST)
        throwErrno(path);
}

void copyLink(const QString& source, const QString& target) {
    const QByteArray from = LocalPath::encode(source);
    QByteArray buffer(4096, '\0');
    ssize_t length;
    // readlink cuts a long target short without an error, so a completely filled buffer may be
    // incomplete. It is doubled and read again, from 4096 to 8192 and so on, until there is room
    // to spare.
    while ((length = ::readlink(from.constData(), buffer.data(), size_t(buffer.size()))) == buffer.size())
        buffer.resize(buffer.size() * 2);
    if (length < 0)
        throwErrno(source);
    // readlink writes no terminator; shrinking to the real length makes QByteArray put one right
    // after the target, as symlink needs.
    buffer.resize(length);
    const QByteArray to = LocalPath::encode(target);
    // symlink does not replace an existing name, so a file or link in the way is removed first. A
    // directory is left alone and makes the call fail.
    struct stat existing {};
    if (::lstat(to.constData(), &existing) == 0 && !S_ISDIR(existing.st_mode))
        ::unlink(to.constData());
    if (::symlink(buffer.constData(), to.constData()) != 0)
        throwErrno(target);
}

void copyFile(const QString& source, const QString& target, mode_t mode) {
    // O_NOFOLLOW makes the open fail if the source has become a link since copyEntry looked at it.
    const int in = ::open(LocalPath::encode(source).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0)
        throwErrno(source);
    const QByteArray to = LocalPath::encode(target);
    struct stat existing {};
    // A link standing where the file goes is replaced, never written through.
    if (::lstat(to.constData(), &existing) == 0 && S_ISLNK(existing.st_mode))
        ::unlink(to.constData());
    const int out =
        ::open(to.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode & 07777);
    if (out < 0) {
        const int error = errno;
        ::close(in);
        fail(error, target);
    }
    bool copied = false;
#ifdef Q_OS_LINUX
    // Shares the data blocks when the file system supports it. If that fails, the loop below
    // copies the bytes instead.
    copied = ::ioctl(out, FICLONE, in) == 0;
#endif
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    while (!copied) {
        const ssize_t got = ::read(in, buffer.data(), size_t(buffer.size()));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            const int error = errno;
            ::close(in);
            ::close(out);
            fail(error, source);
        }
        if (got == 0)
            break;
        for (ssize_t done = 0; done < got;) {
            // write may take fewer bytes than offered, so the rest is offered again from where it
            // stopped. An interrupted call is simply repeated.
            const ssize_t put = ::write(out, buffer.constData() + done, size_t(got - done));
            if (put < 0 && errno == EINTR)
                continue;
            if (put < 0) {
                const int error = errno;
                ::close(in);
                ::close(out);
                fail(error, target);
            }
            done += put;
        }
    }
    ::close(in);
    // Some file systems report a failed write only on close, so ignoring this result could pass
    // off an incomplete copy as good.
    if (::close(out) != 0)
        throwErrno(target);
}

// One source entry (file, link or directory) to its target, links kept as links.
void copyEntry(const QString& source, const QString& target, const CancellationToken& token) {
    // lstat describes a link itself and not what it points to, which is what lets links be kept.
    // copyDirectory hands over its non-directory entries here, and a directory given directly goes
    // back to it.
    struct stat status {};
    if (::lstat(LocalPath::encode(source).constData(), &status) != 0)
        throwErrno(source);
    if (S_ISLNK(status.st_mode))
        copyLink(source, target);
    else if (S_ISDIR(status.st_mode))
        DrutilDiscBurner::copyDirectory(source, target, token);
    else if (S_ISREG(status.st_mode))
        copyFile(source, target, status.st_mode);
    // Devices, sockets and pipes have no place on a data disc.
}

// Returning 0 keeps the walk going after a failed removal, so as much as possible is deleted.
// FTW_DP marks a directory whose contents have already been visited.
int removeOne(const char* path, const struct stat*, int type, struct FTW*) {
    if (type == FTW_DP)
        ::rmdir(path);
    else
        ::unlink(path);
    return 0;
}

qint64 estimateSources(const QStringList& sources, const CancellationToken& token) {
    LocalFileSystem fileSystem;
    QList<FileEntry> entries;
    for (const QString& source : sources)
        entries << fileSystem.stat(source, token);
    return DiscImageSize::estimate(fileSystem, entries, {}, token).imageBytes;
}

} // namespace

// Both checks run at construction, so the other methods use the runner without testing it for
// null.
DrutilDiscBurner::DrutilDiscBurner(std::shared_ptr<IProcessRunner> runner, QString stagingRoot,
                                   QString scriptProgram)
    : runner_(std::move(runner)), stagingRoot_(std::move(stagingRoot)),
      scriptProgram_(std::move(scriptProgram)) {
    if (!runner_)
        throw ArgumentNullException(QStringLiteral("runner"));
    if (stagingRoot_.isEmpty())
        throw ArgumentNullException(QStringLiteral("stagingRoot"));
}

// A tool that cannot be started becomes the burner's own missing-tool error. Other exceptions pass
// through unchanged.
ProcessResult DrutilDiscBurner::run(const QStringList& arguments, const CancellationToken& token) {
    try {
        return runner_->run(ProcessRequest{QStringLiteral("drutil"), arguments, std::nullopt, toolTimeout},
                            token);
    } catch (const ProcessStartException&) {
        throw DiscBurners::toolMissing(QStringLiteral("drutil"));
    }
}

QList<DiscDrive> DrutilDiscBurner::listDrives(const CancellationToken& token) {
    return DrutilOutput::parseDrives(
        run({QStringLiteral("list"), QStringLiteral("-xml")}, token).standardOutput);
}

DiscMedia DrutilDiscBurner::inspectMedia(const DiscDrive& drive, const CancellationToken& token) {
    if (drive.id.isEmpty())
        throw ArgumentNullException(QStringLiteral("drive"));
    return DrutilOutput::parseStatus(
        run({QStringLiteral("-drive"), drive.id, QStringLiteral("status"), QStringLiteral("-xml")}, token)
            .standardOutput);
}

// The drive selection comes before the verb, the options after it and the path last. Without a
// requested speed no speed option is given, which leaves the choice to the tool.
QStringList DrutilDiscBurner::burnArguments(const DiscBurnRequest& request, const QString& stagingPath) {
    QStringList arguments{QStringLiteral("-drive"),
                          request.drive.id,
                          QStringLiteral("burn"),
                          QStringLiteral("-data"),
                          request.verify ? QStringLiteral("-verify") : QStringLiteral("-noverify"),
                          request.eject ? QStringLiteral("-eject") : QStringLiteral("-noeject")};
    if (request.speed) {
        const int saved = std::fegetround();
        std::fesetround(FE_TONEAREST);
        // The speed goes to the tool as a whole number: 2.4 becomes 2, and 0.4 rounds to 0 and is
        // raised to 1. The rounding mode is set and restored so that the result does not depend on
        // the caller.
        const qint64 factor = qint64(std::nearbyint(request.speed->xFactor));
        std::fesetround(saved);
        arguments << QStringLiteral("-speed") << QString::number(std::max<qint64>(1, factor));
    }
    arguments << stagingPath;
    return arguments;
}

// False means that no clone was made and the caller should copy instead; it is not reported as an
// error. On Linux this covers regular files, so links and directories take the copying path.
bool DrutilDiscBurner::cloneFile(const QString& source, const QString& target) {
#ifdef Q_OS_MACOS
    return ::clonefile(LocalPath::encode(source).constData(), LocalPath::encode(target).constData(),
                       CLONE_NOFOLLOW) == 0;
#elif defined(Q_OS_LINUX)
    const QByteArray from = LocalPath::encode(source);
    const QByteArray to = LocalPath::encode(target);
    struct stat status {};
    if (::lstat(from.constData(), &status) != 0 || !S_ISREG(status.st_mode))
        return false;
    const int in = ::open(from.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0)
        return false;
    // Like clonefile: an existing target makes the clone fail.
    const int out =
        ::open(to.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, status.st_mode & 07777);
    if (out < 0) {
        ::close(in);
        return false;
    }
    const bool cloned = ::ioctl(out, FICLONE, in) == 0;
    ::close(in);
    ::close(out);
    // The target was created before the clone was tried. Removing the empty file leaves the name
    // free for the ordinary copy.
    if (!cloned)
        ::unlink(to.constData());
    return cloned;
#else
    Q_UNUSED(source);
    Q_UNUSED(target);
    return false;
#endif
}

void DrutilDiscBurner::copyDirectory(const QString& source, const QString& target,
                                     const CancellationToken& token) {
    struct Pending {
        QString source;
        QString target;
    };
    // An explicit stack replaces recursion, so deep trees do not use up the call stack. A
    // directory is created when it is taken off, before its children are pushed, so a parent
    // exists before anything is put in it.
    QList<Pending> pending{{source, target}};
    while (!pending.isEmpty()) {
        const Pending directory = pending.takeLast();
        makeDirectory(directory.target);
        LocalFileSystem fileSystem;
        const QList<FileEntry> entries = fileSystem.list(directory.source, true, token);
        QList<Pending> subdirectories;
        for (const FileEntry& entry : entries) {
            // Following these two names would lead back to the same directory or out of the tree.
            if (entry.name == QLatin1String(".") || entry.name == QLatin1String(".."))
                continue;
            // Cancellation is checked before each entry, not inside a file, so a large copy
            // finishes before it takes effect.
            token.throwIfCancelled();
            const QString from = directory.source + QLatin1Char('/') + entry.name;
            const QString to = directory.target + QLatin1Char('/') + entry.name;
            if (entry.fileType == FileType::Directory)
                subdirectories << Pending{from, to};
            else
                copyEntry(from, to, token);
        }
        // Pushed in reverse because takeLast takes from the end: for a and b, b goes in first, and
        // a with its whole subtree is copied before b.
        for (qsizetype i = subdirectories.size() - 1; i >= 0; --i)
            pending << subdirectories.at(i);
    }
}

void DrutilDiscBurner::stage(const QStringList& sourcePaths, const QString& stagingPath,
                             const CancellationToken& token) {
    // mkpath gives no error code, so a fixed one is reported.
    if (!QDir().mkpath(stagingPath))
        fail(EACCES, stagingPath);
    for (const QString& source : sourcePaths) {
        token.throwIfCancelled();
        const QString target = stagingPath + QLatin1Char('/') + lastComponent(source);
        if (!cloneFile(source, target))
            copyEntry(source, target, token);
    }
}

// Best effort and silent, as it runs in a destructor: a missing folder is fine and failed removals
// are ignored. The walk visits contents before their directory, because rmdir needs it empty. It
// does not follow links, so what they point to outside the folder survives, and it stays on one
// file system.
void DrutilDiscBurner::tryDelete(const QString& folder) {
    const QByteArray path = LocalPath::encode(folder);
    struct stat status {};
    if (::lstat(path.constData(), &status) != 0)
        return;
    if (!S_ISDIR(status.st_mode)) {
        ::unlink(path.constData());
        return;
    }
    ::nftw(path.constData(), removeOne, 16, FTW_DEPTH | FTW_PHYS | FTW_MOUNT);
}

void DrutilDiscBurner::burn(const DiscBurnRequest& request, const ProgressSink<DiscBurnProgress>& progress,
                            const CancellationToken& token) {
    if (request.drive.id.isEmpty())
        throw ArgumentNullException(QStringLiteral("request"));
    report(progress, DiscBurnStage::Preparing, -1, std::nullopt, -1);
    // The random part gives each burn its own folder, so burns sharing a staging root do not mix
    // or delete each other's files.
    const QString burnFolder =
        stagingRoot_ + QStringLiteral("/burn-") + QUuid::createUuid().toString(QUuid::Id128);
    // The label "a/b" fails because its last component is "b", and ".." fails because cleanPath
    // resolves it. The whole path is compared, so the staging root must be in clean form too: a
    // trailing slash there would be refused.
    const QString stagingPath = burnFolder + QLatin1Char('/') + request.label;
    // The label becomes a folder name: it must name one folder inside the burn folder.
    if (QDir::cleanPath(stagingPath) != stagingPath || lastComponent(stagingPath) != request.label ||
        request.label.isEmpty() || request.label == QLatin1String(".") ||
        request.label == QLatin1String(".."))
        throw ArgumentException(QStringLiteral("request"),
                                QStringLiteral("Etykieta nie jest nazwą katalogu."));

    // Set up after the label check and before the first file is staged, so a partly filled folder
    // is also removed when staging throws.
    struct Guard {
        QString folder;
        ~Guard() { DrutilDiscBurner::tryDelete(folder); }
    } guard{burnFolder};

    stage(request.sourcePaths, stagingPath, token);
    // Read after staging, which can take long, so that the verdict rests on the medium as it is
    // shortly before the burn.
    const DiscMedia media = inspectMedia(request.drive, token);
    const ProcessResult measured =
        run({QStringLiteral("size"), QStringLiteral("-nodrive"), stagingPath}, token);
    // A size answer without a block count says nothing about the fit: the estimate of
    // the staged data decides then.
    const qint64 bytes = DrutilOutput::hasSize(measured.standardOutput)
                             ? DrutilOutput::parseSizeBytes(measured.standardOutput)
                             : estimateSources({stagingPath}, token);
    report(progress, DiscBurnStage::Preparing, -1,
           QStringLiteral("drutil size: ") + measured.standardOutput.trimmed(), bytes);

    const DiscCapacityCheck check = DiscCapacity::check(bytes, media);
    // Every verdict but Fits throws here, before the burn command runs, so the disc is left
    // unwritten.
    switch (check.verdict) {
    case DiscCapacityVerdict::NoMedia:
        throw DiscBurnException::ofKind(DiscBurnErrorKind::NoMedia);
    case DiscCapacityVerdict::Busy:
    case DiscCapacityVerdict::NotWritable:
        throw DiscBurnException::ofKind(DiscBurnErrorKind::NotWritable);
    case DiscCapacityVerdict::TooLarge:
        throw DiscBurners::tooLarge(check.requiredBytes, check.freeBytes);
    case DiscCapacityVerdict::Fits:
        break;
    }

    const QStringList arguments = burnArguments(request, stagingPath);
    report(progress, DiscBurnStage::Preparing, -1,
           QStringLiteral("$ drutil ") + arguments.join(QLatin1Char(' ')), -1);
    // Guards the collected lines and the parser state in case the runner delivers lines from
    // another thread. The progress sink is called with the lock held. The lines are read without
    // it below, which relies on no callback running once runStreaming has returned.
    std::mutex mutex;
    QStringList lines;
    DrutilBurnOutput output;
    // The tool runs under the script program, which gives it a terminal to write to; /dev/null
    // discards the transcript.
    const int exitCode = runner_->runStreaming(
        ProcessRequest{
            scriptProgram_,
            QStringList{QStringLiteral("-q"), QStringLiteral("/dev/null"), QStringLiteral("drutil")} +
                arguments,
            std::nullopt, std::nullopt},
        [&](const QString& line) {
            std::lock_guard lock(mutex);
            // The cleaned line is kept for the failure message, while the parser is fed the raw
            // one. Lines that yield no step are still collected.
            lines << DrutilBurnOutput::clean(line);
            if (const std::optional<DiscBurnProgress> step = output.feed(line); step && progress)
                progress(*step);
        },
        token);
    // The exit code decides success. The collected output supplies the reason, so it has to be
    // gathered even when nobody listens to the progress.
    if (exitCode != 0)
        throw DiscBurnException(DiscBurnErrorKind::Failed, DrutilOutput::failureMessage(lines, exitCode));
}

} // namespace qb
