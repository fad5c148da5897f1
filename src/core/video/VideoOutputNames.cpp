/*
 * Builds output file names from a stem, an optional size suffix, a counter and an extension.
 * fileName() joins the parts, and uniqueFileName() calls it with a rising counter until the
 * caller's exists() reports a free name.
 */
#include "core/video/VideoOutputNames.h"

#include "core/Exception.h"
#include "core/filesystems/FileSystemException.h"
#include "core/loc/Loc.h"
#include "core/video/FfmpegArguments.h"

namespace qb {

QString VideoOutputNames::stem(const QString& fileName) {
    if (fileName.isNull())
        throw ArgumentNullException(QStringLiteral("fileName"));
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    // "clip.part1.mp4" becomes "clip.part1".
    return dot > 0 ? fileName.left(dot) : fileName;
}

QString VideoOutputNames::suffix(const VideoConversionSettings& settings,
                                 const std::optional<VideoProbe>& probe) {
    // The side comes from the same settings and probe through FfmpegArguments; a value of 720
    // gives "720p".
    const std::optional<int> side = FfmpegArguments::effectiveShortSide(settings, probe);
    return side ? QString::number(*side) + QLatin1Char('p') : QStringLiteral("");
}

QString VideoOutputNames::fileName(const QString& stem, const QString& suffix, const QString& extension,
                                   int n) {
    if (stem.isNull())
        throw ArgumentNullException(QStringLiteral("stem"));
    if (suffix.isNull())
        throw ArgumentNullException(QStringLiteral("suffix"));
    if (extension.isNull())
        throw ArgumentNullException(QStringLiteral("extension"));
    // "clip", "720p", ".mp4" and n = 2 give "clip 720p (2).mp4". The extension must bring its own
    // dot, and n = 1 adds no counter.
    QString name = stem;
    if (!suffix.isEmpty())
        name += QLatin1Char(' ') + suffix;
    if (n > 1)
        name += QStringLiteral(" (%1)").arg(n);
    return name + extension;
}

QString VideoOutputNames::uniqueFileName(const QString& stem, const QString& suffix, const QString& extension,
                                         const std::function<bool(const QString&)>& exists) {
    if (!exists)
        throw ArgumentNullException(QStringLiteral("exists"));
    constexpr int kCandidates = 10000;
    for (int n = 1; n <= kCandidates; ++n) {
        const QString candidate = fileName(stem, suffix, extension, n);
        if (!exists(candidate))
            return candidate;
    }
    // The error carries the plain name without a counter, not the last candidate tried.
    const QString first = fileName(stem, suffix, extension, 1);
    throw FileSystemException(
        FileSystemExceptionKind::IoError, first,
        Loc::tr(QStringLiteral("error.no_free_file_name"), {{QStringLiteral("name"), first}}));
}

} // namespace qb
