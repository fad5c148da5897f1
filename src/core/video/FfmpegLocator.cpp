/*
 * Turns a configured path, the environment and the disk into the paths of ffmpeg and ffprobe.
 * locate() tries the configured text first, then walks searchDirectories(), and looks for ffprobe
 * beside the ffmpeg it found before searching for it too. Environment, file test and folder
 * listing come in through the constructor, so the rules of one platform can run on another;
 * forCurrentSystem() supplies the real ones. Separators, the .exe suffix and the folder lists
 * follow platform_, not the system the code was built for. A missing program gives an empty
 * result, not an exception.
 */
#include "core/video/FfmpegLocator.h"

#include "core/Exception.h"
#include "core/filesystems/LocalPath.h"

#include <QSet>

#include <algorithm>
#include <dirent.h>
#include <sys/stat.h>

#ifndef QB_FFMPEG_WINGET_PACKAGE_ID
#define QB_FFMPEG_WINGET_PACKAGE_ID "Gyan.FFmpeg"
#endif

namespace qb {

namespace {

// Trimmed, and without the double quotes a user or an installer put around a path.
QString unquoted(const QString& text) {
    QString value = text.trimmed();
    // Quotes are stripped from each end on their own, so an unpaired one goes too: "C:\Tools loses
    // its quote just as "C:\Tools" does. Blanks inside the quotes stay.
    if (value.startsWith(QLatin1Char('"')) || value.endsWith(QLatin1Char('"'))) {
        while (value.startsWith(QLatin1Char('"')))
            value.remove(0, 1);
        while (value.endsWith(QLatin1Char('"')))
            value.chop(1);
    }
    return value;
}

bool isSeparator(QChar c) {
    return c == QLatin1Char('/') || c == QLatin1Char('\\');
}

// The text after the last separator of either kind, trailing separators ignored.
QString lastPart(const QString& path) {
    qsizetype end = path.size();
    while (end > 0 && isSeparator(path[end - 1]))
        --end;
    qsizetype start = end;
    while (start > 0 && !isSeparator(path[start - 1]))
        --start;
    return path.mid(start, end - start);
}

void sortIgnoringCase(QStringList& list) {
    std::stable_sort(list.begin(), list.end(), [](const QString& a, const QString& b) {
        return a.compare(b, Qt::CaseInsensitive) < 0;
    });
}

} // namespace

FfmpegLocator::FfmpegLocator(FfmpegPlatform platform, EnvironmentLookup environment,
                             ExecutableTest isExecutable, DirectoryLister listDirectories)
    : platform_(platform), environment_(std::move(environment)), isExecutable_(std::move(isExecutable)),
      listDirectories_(std::move(listDirectories)) {
    // The members are tested, since the parameters were already moved from. Without a lister the
    // Windows package folders are simply not found; the other two functions have no substitute.
    if (!environment_)
        throw ArgumentNullException(QStringLiteral("environment"));
    if (!isExecutable_)
        throw ArgumentNullException(QStringLiteral("isExecutable"));
    if (!listDirectories_)
        listDirectories_ = [](const QString&) { return QStringList(); };
}

FfmpegPlatform FfmpegLocator::currentPlatform() {
#if defined(Q_OS_MACOS)
    return FfmpegPlatform::MacOs;
#elif defined(Q_OS_WIN)
    return FfmpegPlatform::Windows;
#else
    return FfmpegPlatform::Linux;
#endif
}

FfmpegLocator FfmpegLocator::forCurrentSystem() {
    return FfmpegLocator(currentPlatform(), ProcessEnvironment::lookup(), &FfmpegLocator::isExecutableFile,
                         &FfmpegLocator::listDirectoriesSafely);
}

QString FfmpegLocator::windowsPackageId() {
    return QStringLiteral(QB_FFMPEG_WINGET_PACKAGE_ID);
}

std::optional<FfmpegTools> FfmpegLocator::locate(const std::optional<QString>& configured) const {
    std::optional<QString> ffmpeg = fromConfigured(configured);
    if (!ffmpeg)
        ffmpeg = search(QStringLiteral("ffmpeg"));
    if (!ffmpeg)
        return std::nullopt;
    // join() always yields a path, so reading *ffprobe on the next line is valid. Trying the
    // neighbour first keeps both programs in one folder when possible; a failed search leaves
    // ffprobe empty and ffmpeg is still returned.
    std::optional<QString> ffprobe = join(directoryOf(*ffmpeg), {executableName(QStringLiteral("ffprobe"))});
    if (!isExecutable_(*ffprobe))
        ffprobe = search(QStringLiteral("ffprobe"));
    return FfmpegTools{*ffmpeg, ffprobe};
}

bool FfmpegLocator::isExecutableFile(const QString& path) {
    if (path.isNull())
        throw ArgumentNullException(QStringLiteral("path"));
    if (path.isEmpty())
        return false;
    // stat() follows links, so a link to a program is judged by its target. One of the three
    // execute bits is enough, even one that does not apply to the current user.
    struct stat status {};
    if (::stat(LocalPath::encode(path).constData(), &status) != 0)
        return false;
    return S_ISREG(status.st_mode) && (status.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
}

QStringList FfmpegLocator::listDirectoriesSafely(const QString& path) {
    QStringList folders;
    if (path.isEmpty())
        return folders;
    const QByteArray encoded = LocalPath::encode(path);
    DIR* dir = ::opendir(encoded.constData());
    if (!dir)
        return folders;
    const QString base = path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
    while (const dirent* entry = ::readdir(dir)) {
        // The name is copied at once, because the next readdir() may overwrite the entry.
        const QByteArray name(entry->d_name);
        if (name == "." || name == "..")
            continue;
        const QString child = base + LocalPath::decode(name);
        struct stat status {};
        // Links to folders count, as a listing of subfolders by name would show them.
        if (::stat(LocalPath::encode(child).constData(), &status) == 0 && S_ISDIR(status.st_mode))
            folders << child;
    }
    ::closedir(dir);
    return folders;
}

QString FfmpegLocator::executableName(const QString& tool) const {
    if (tool.isNull())
        throw ArgumentNullException(QStringLiteral("tool"));
    return platform_ == FfmpegPlatform::Windows ? tool + QStringLiteral(".exe") : tool;
}

QString FfmpegLocator::join(const QString& base, const QStringList& parts) const {
    const QChar separator = platform_ == FfmpegPlatform::Windows ? QLatin1Char('\\') : QLatin1Char('/');
    QString path = base;
    for (const QString& part : parts) {
        // Trailing separators are cut before each part, so a base that ends in one does not double
        // it: "/" and "bin" give "/bin", not "//bin". A backslash is cut on Windows only, as
        // elsewhere it is an ordinary character in a name.
        while (!path.isEmpty() && (path.endsWith(QLatin1Char('/')) || path.endsWith(separator)))
            path.chop(1);
        path += separator + part;
    }
    return path;
}

QString FfmpegLocator::directoryOf(const QString& path) const {
    qsizetype last = path.lastIndexOf(QLatin1Char('/'));
    if (platform_ == FfmpegPlatform::Windows)
        last = std::max(last, path.lastIndexOf(QLatin1Char('\\')));
    // A bare name lies in the current folder, and a program in the root keeps its "/", which would
    // otherwise be cut to nothing. For "C:\ffmpeg.exe" on Windows the result is "C:", to which
    // join() adds the separator again.
    if (last < 0)
        return QStringLiteral(".");
    if (last == 0)
        return path.left(1);
    return path.left(last);
}

std::optional<QString> FfmpegLocator::fromConfigured(const std::optional<QString>& configured) const {
    const QString text = unquoted(configured.value_or(QString()));
    if (text.isEmpty())
        return std::nullopt;
    // The text may name the program or its folder. With isExecutableFile() as the test a folder
    // fails here, and the program's name is then added to it.
    if (isExecutable_(text))
        return text;
    const QString inFolder = join(text, {executableName(QStringLiteral("ffmpeg"))});
    if (isExecutable_(inFolder))
        return inFolder;
    return std::nullopt;
}

std::optional<QString> FfmpegLocator::search(const QString& tool) const {
    const QString name = executableName(tool);
    for (const QString& folder : searchDirectories()) {
        const QString candidate = join(folder, {name});
        if (isExecutable_(candidate))
            return candidate;
    }
    return std::nullopt;
}

bool FfmpegLocator::isAbsolute(const QString& path) const {
    if (platform_ != FfmpegPlatform::Windows)
        return path.startsWith(QLatin1Char('/'));
    // "C:\x", "C:/x", "\\server\share" and "\x" are anchored; "bin" and "C:bin" are not.
    if (path.size() >= 3 && path[0].isLetter() && path[1] == QLatin1Char(':') && isSeparator(path[2]))
        return true;
    return !path.isEmpty() && isSeparator(path[0]);
}

QStringList FfmpegLocator::searchDirectories() const {
    QStringList folders;
    const QChar listSeparator = platform_ == FfmpegPlatform::Windows ? QLatin1Char(';') : QLatin1Char(':');
    // An unset PATH counts as empty and leaves just the known folders.
    const QString path = environment_(QStringLiteral("PATH")).value_or(QString());
    for (const QString& entry : path.split(listSeparator, Qt::SkipEmptyParts)) {
        const QString folder = unquoted(entry);
        // A relative entry ("." or "bin") would run whatever program of that name lies in
        // the current folder.
        if (!isAbsolute(folder))
            continue;
        folders << folder;
    }
    folders << knownDirectories();
    QStringList unique;
    QSet<QString> seen;
    const bool ignoreCase = platform_ == FfmpegPlatform::Windows;
    for (const QString& folder : folders) {
        if (folder.isEmpty())
            continue;
        // The first mention of a folder wins, so PATH order outranks the known folders. On Windows
        // "C:\Bin" and "c:\bin" share one key, while the folder keeps the spelling it came with.
        // Text alone is compared: "/usr/bin/" and "/usr/bin" both stay.
        const QString key = ignoreCase ? folder.toLower() : folder;
        if (seen.contains(key))
            continue;
        seen.insert(key);
        unique << folder;
    }
    return unique;
}

QStringList FfmpegLocator::knownDirectories() const {
    switch (platform_) {
    case FfmpegPlatform::MacOs:
        return {QStringLiteral("/opt/homebrew/bin"), QStringLiteral("/usr/local/bin"),
                QStringLiteral("/opt/local/bin")};
    case FfmpegPlatform::Linux:
        return {QStringLiteral("/usr/bin"), QStringLiteral("/usr/local/bin"), QStringLiteral("/snap/bin")};
    case FfmpegPlatform::Windows:
        // Windows leaves the switch because its folders depend on the environment and the disk and
        // are gathered below.
        break;
    }
    QStringList folders;
    const QString localAppData = environment_(QStringLiteral("LOCALAPPDATA")).value_or(QString());
    // An empty base would make join() produce a path from the root of the current drive, so these
    // folders are left out when the variable is unset.
    if (!localAppData.isEmpty()) {
        const QString winget = join(localAppData, {QStringLiteral("Microsoft"), QStringLiteral("WinGet")});
        folders << join(winget, {QStringLiteral("Links")});
        const QString id = windowsPackageId();
        QStringList packages;
        for (const QString& package : listDirectories_(join(winget, {QStringLiteral("Packages")}))) {
            const QString name = lastPart(package);
            if (name.size() > 10 && name.startsWith(id, Qt::CaseInsensitive))
                packages << package;
        }
        sortIgnoringCase(packages);
        // Each package holds build folders, and the programs are looked for in bin below them.
        // Sorting both levels makes the search order independent of the order in which the disk
        // lists them.
        for (const QString& package : packages) {
            QStringList builds = listDirectories_(package);
            sortIgnoringCase(builds);
            for (const QString& build : builds)
                folders << join(build, {QStringLiteral("bin")});
        }
    }
    QString programData = environment_(QStringLiteral("ProgramData")).value_or(QString());
    if (programData.isEmpty())
        programData = QStringLiteral("C:\\ProgramData");
    folders << join(programData, {QStringLiteral("chocolatey"), QStringLiteral("bin")});
    const QString profile = environment_(QStringLiteral("USERPROFILE")).value_or(QString());
    if (!profile.isEmpty())
        folders << join(profile, {QStringLiteral("scoop"), QStringLiteral("shims")});
    folders << QStringLiteral("C:\\ffmpeg\\bin");
    return folders;
}

} // namespace qb
