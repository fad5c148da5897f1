#pragma once

#include "core/configuration/EnvironmentLookup.h"
#include "core/video/VideoRecords.h"

#include <QStringList>
#include <functional>
#include <optional>

namespace qb {

// The system whose conventions the locator follows (search folders, separators, ".exe").
enum class FfmpegPlatform { MacOs = 0, Windows = 1, Linux = 2 };

// Finds ffmpeg and its companion ffprobe: the configured path (the program itself or
// its folder), then the absolute folders of PATH, then the usual package-manager
// folders of the platform; ffprobe is taken from ffmpeg's folder when it is there.
// Only candidates are found: whether a file really is ffmpeg is asked by running it.
// Stateless; each locate() reads the environment and the disk afresh, so callers run it
// on a worker thread.
class FfmpegLocator {
public:
    using ExecutableTest = std::function<bool(const QString& path)>;
    using DirectoryLister = std::function<QStringList(const QString& path)>;

    FfmpegLocator(FfmpegPlatform platform, EnvironmentLookup environment, ExecutableTest isExecutable,
                  DirectoryLister listDirectories = {});

    static FfmpegLocator forCurrentSystem();
    static FfmpegPlatform currentPlatform();
    // The id of the Windows package manager's ffmpeg build that the install help names.
    static QString windowsPackageId();

    std::optional<FfmpegTools> locate(const std::optional<QString>& configured) const;

    // An existing regular file with at least one execute bit; any failure counts as no.
    static bool isExecutableFile(const QString& path);
    // The subfolders of a folder; none when it cannot be listed.
    static QStringList listDirectoriesSafely(const QString& path);

    // Every folder searched, in order, after PATH and the known folders were merged.
    QStringList searchDirectories() const;

private:
    QString executableName(const QString& tool) const;
    QString join(const QString& base, const QStringList& parts) const;
    QString directoryOf(const QString& path) const;
    std::optional<QString> fromConfigured(const std::optional<QString>& configured) const;
    std::optional<QString> search(const QString& tool) const;
    QStringList knownDirectories() const;
    bool isAbsolute(const QString& path) const;

    FfmpegPlatform platform_;
    EnvironmentLookup environment_;
    ExecutableTest isExecutable_;
    DirectoryLister listDirectories_;
};

} // namespace qb
