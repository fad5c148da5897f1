/*
 * Decides whether the running program sits in an unpacked release tree that is worth installing,
 * and carries the install out. The constructor resolves real paths once and stores the offer;
 * installAsync() later copies that tree on a worker, switches the current version and writes the
 * icon and menu entry. launchAndQuitAsync() starts whatever version is current, so it belongs
 * after a finished install. Helpers at the top deal with path comparison, desktop-entry escaping
 * and replacing files in one step.
 */
#include "app/services/LinuxAppInstall.h"

#include "app/viewmodels/WorkerTask.h"
#include "core/filesystems/LocalPath.h"
#include "core/updates/AppInstallRoot.h"
#include "core/updates/ReleaseFeed.h"
#include "core/updates/ReleaseManifest.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <cerrno>
#include <climits>
#include <cstring>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qb {

namespace {

// Gives an empty string when the path does not resolve, for example because it does not exist;
// isBelow() then treats that place as matching nothing.
QString realPathOf(const QString& path) {
    char resolved[PATH_MAX];
    if (path.isEmpty() || !::realpath(LocalPath::encode(path).constData(), resolved))
        return {};
    return LocalPath::decode(QByteArray(resolved));
}

bool isBelow(const QString& path, const QString& directory) {
    if (directory.isEmpty() || path.isEmpty())
        return false;
    // The slash is added so that whole components are compared: "/tmp" contains "/tmp/a" but not
    // "/tmpfile", and a directory is not below itself.
    const QString prefix = directory.endsWith(QLatin1Char('/')) ? directory : directory + QLatin1Char('/');
    return path.startsWith(prefix);
}

// A desktop-entry string value: the reserved characters escaped.
QString entryValue(const QString& text) {
    QString value = text;
    value.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    return value;
}

// An Exec argument, quoted when it needs to be.
QString execArgument(const QString& path) {
    // A single character from this set makes the whole argument quoted; other paths go into the
    // entry unchanged.
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`=%");
    bool plain = true;
    for (const QChar c : path)
        plain = plain && !reserved.contains(c);
    if (plain)
        return path;
    // Two layers of escaping follow: first the one for quoted arguments, then the one for string
    // values. The path /a b/$x becomes "/a b/\$x" and ends up as "/a b/\\$x" in the file, quotes
    // included.
    QString quoted;
    for (const QChar c : path) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        quoted += c;
    }
    // Inside a string value each backslash is doubled once more.
    return entryValue(QLatin1Char('"') + quoted + QLatin1Char('"')).replace(QLatin1Char('%'), QStringLiteral("%%"));
}

// Writes a file the program owns: a hidden sibling, then renamed over the target.
void writeAtomically(const QString& path, const QByteArray& content) {
    const QString directory = path.left(path.lastIndexOf(QLatin1Char('/')));
    if (!QDir().mkpath(directory))
        throw UpdateException(QStringLiteral("Cannot create %1").arg(directory));
    // The temporary file shares the target's directory, so the rename stays within one file
    // system. The process id keeps two running instances apart.
    const QString temporary = directory + QStringLiteral("/.%1.%2").arg(path.section(QLatin1Char('/'), -1)).arg(::getpid());
    const QByteArray name = LocalPath::encode(temporary);
    // O_EXCL makes an existing file of that name an error instead of overwriting it.
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        throw UpdateException(QStringLiteral("Cannot write %1: %2").arg(temporary, QString::fromLocal8Bit(std::strerror(errno))));
    // A short write counts as a failure, so a truncated file is not renamed into place.
    bool written = ::write(fd, content.constData(), size_t(content.size())) == content.size();
    // The data is flushed before the rename, so that after a crash the final name does not stand
    // for content that never reached the disk.
    written = ::fsync(fd) == 0 && written;
    ::close(fd);
    if (!written || ::rename(name.constData(), LocalPath::encode(path).constData()) != 0) {
        ::unlink(name.constData());
        throw UpdateException(QStringLiteral("Cannot write %1").arg(path));
    }
}

} // namespace

LinuxAppInstall::LinuxAppInstall(LinuxInstallPlaces places) : places_(std::move(places)) {
    const QString program = realPathOf(places_.runningExecutable);
    // For /tmp/q/bin/app this gives /tmp/q/bin and, further down, the tree /tmp/q. A program
    // outside a folder named bin gets no offer, nor does one whose path did not resolve.
    const QString bin = program.left(program.lastIndexOf(QLatin1Char('/')));
    if (bin.section(QLatin1Char('/'), -1) != QLatin1String("bin"))
        return;
    const QString tree = bin.left(bin.lastIndexOf(QLatin1Char('/')));
    const auto manifest = ReleaseManifest::read(tree);
    LinuxInstallPlaces real = places_;
    for (QString& place : real.temporaryPlaces)
        place = realPathOf(place);
    // Before the first install the root does not exist and cannot be resolved; the configured path
    // then serves for the comparison.
    real.installRoot = realPathOf(places_.installRoot).isEmpty() ? places_.installRoot : realPathOf(places_.installRoot);
    offer_ = offerFor(tree, manifest ? std::optional(manifest->version) : std::nullopt, real);
    // The target keeps the root as configured, which is what the question shows.
    if (offer_)
        offer_->target = AppInstallRoot(places_.installRoot).versionPath(manifest->version);
}

LinuxInstallPlaces LinuxAppInstall::systemPlaces() {
    LinuxInstallPlaces places;
    // A symbolic link kept by the kernel; the constructor resolves it to the program's file.
    places.runningExecutable = QStringLiteral("/proc/self/exe");
    places.installRoot = AppInstallRoot::defaultPath();
    // The data directory is the parent of the install root, so the two must stay related in this
    // way. The restart callback is left empty here and has to be set by the caller.
    places.dataHome = places.installRoot.left(places.installRoot.lastIndexOf(QLatin1Char('/')));
    places.temporaryPlaces = {QDir::tempPath(), QStringLiteral("/tmp"), QStringLiteral("/var/tmp"),
                              QStringLiteral("/media"), QStringLiteral("/run/media")};
    const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    // Without a download directory of its own the home would stand in: never offer there.
    if (!downloads.isEmpty() && QDir(downloads) != QDir(QDir::homePath()))
        places.temporaryPlaces.append(downloads);
    return places;
}

std::optional<AppInstallOffer> LinuxAppInstall::offerFor(const QString& tree, const std::optional<QString>& version,
                                                         const LinuxInstallPlaces& places) {
    // The version becomes the last component of the target path, so it must be a plain file name;
    // installAsync() reads it back from there.
    if (!version || !ReleaseFeed::isPlainFileName(*version) || tree.isEmpty())
        return std::nullopt;
    if (tree == places.installRoot || isBelow(tree, places.installRoot))
        return std::nullopt;
    bool temporary = false;
    for (const QString& place : places.temporaryPlaces)
        temporary = temporary || isBelow(tree, place);
    if (!temporary)
        return std::nullopt;
    return AppInstallOffer{tree, AppInstallRoot(places.installRoot).versionPath(*version)};
}

QByteArray LinuxAppInstall::desktopEntry(const QString& program) {
    // Both values are filled in by one arg() call. Chained calls would search the inserted path
    // again and replace a "%2" occurring in it.
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Name=QuillBarrow\n"
                          "GenericName=File Manager\n"
                          "Comment=Two-panel file manager\n"
                          "Exec=%1\n"
                          "TryExec=%2\n"
                          "Icon=quillbarrow\n"
                          "Terminal=false\n"
                          "Categories=Utility;FileManager;\n")
        .arg(execArgument(program), entryValue(program))
        .toUtf8();
}

Task<void> LinuxAppInstall::installAsync(AppInstallOffer offer, CancellationToken token) {
    // The worker gets copies and does not touch this object.
    const LinuxInstallPlaces places = places_;
    const QString version = offer.target.section(QLatin1Char('/'), -1);
    auto installing = WorkerTask::run(nullptr, token, [places, offer, version, token] {
        const AppInstallRoot root(places.installRoot);
        // Rebuilding the target from its last component rejects an offer that points outside this
        // install root.
        if (root.versionPath(version) != offer.target)
            throw UpdateException(QStringLiteral("%1 is not a version of the install root").arg(offer.target));
        root.installTree(offer.source, version, token);
        // The switch comes after the complete copy and before the menu entry, whose program path
        // goes through the current version. A throw in any step skips the later ones.
        root.switchCurrent(version);
        const QString icon = QStringLiteral("/icons/hicolor/scalable/apps/quillbarrow.svg");
        QFile svg(root.versionPath(version) + QStringLiteral("/share") + icon);
        // The icon is optional: a release without it still gets its menu entry.
        if (svg.open(QIODevice::ReadOnly))
            writeAtomically(places.dataHome + icon, svg.readAll());
        writeAtomically(places.dataHome + QStringLiteral("/applications/quillbarrow.desktop"),
                        desktopEntry(root.currentProgramPath()));
    });
    co_await std::move(installing);
}

Task<bool> LinuxAppInstall::launchAndQuitAsync(AppInstallOffer offer) {
    // False tells the caller that nothing was started, as when no callback was given.
    if (!places_.restart)
        co_return false;
    const auto restart = places_.restart;
    auto restarting = restart(AppInstallRoot(places_.installRoot).currentProgramPath());
    const bool restarted = co_await std::move(restarting);
    co_return restarted;
}

} // namespace qb
