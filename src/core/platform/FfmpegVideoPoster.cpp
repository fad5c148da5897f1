/*
 * Makes a poster image by having ffmpeg write one scaled frame into a temporary folder and reading
 * the PNG back. Every ordinary failure, from a missing ffmpeg to a timeout, ends as an empty
 * result; only a null path and a cancellation reach the caller as exceptions.
 */
#include "core/platform/FfmpegVideoPoster.h"

#include "core/platform/PosterFolder.h"
#include "core/platform/SystemProcessRunner.h"
#include "core/platform/TerminalLauncher.h"

#include <QDir>

namespace qb {

FfmpegVideoPoster::FfmpegVideoPoster(std::shared_ptr<IProcessRunner> runner,
                                     std::optional<std::chrono::milliseconds> timeout)
    : runner_(SystemProcessRunner::orDefault(std::move(runner))),
      timeout_(timeout.value_or(std::chrono::seconds(10))) {}

std::optional<QByteArray> FfmpegVideoPoster::render(const QString& path, int sizePixels,
                                                    const CancellationToken& token) {
    // Stands outside the try block, which would otherwise turn this exception into an empty
    // result.
    if (path.isNull())
        throw ArgumentNullException(QStringLiteral("path"));
    try {
        const auto ffmpeg = TerminalLauncher::findInPath(QStringLiteral("ffmpeg"));
        // A zero or negative size is turned away before a folder is made or a process started.
        if (!ffmpeg || sizePixels <= 0)
            return std::nullopt;
        // Must live until firstPng has read the image, because the folder's contents go with it.
        PosterFolder folder;
        if (!folder.isValid())
            return std::nullopt;
        // "file:" keeps ffmpeg from reading a name such as "http:x" or "concat:a|b" as a
        // protocol of its own.
        const QString input = QStringLiteral("file:") +
                              (QDir::isAbsolutePath(path) ? path : QDir::current().absoluteFilePath(path));
        // The size bounds both sides and the aspect ratio is kept: with 256, a 1920x1080 frame
        // becomes 256x144.
        const QString size = QString::number(sizePixels);
        const auto result = runner_->run(
            ProcessRequest{*ffmpeg,
                           {QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error"),
                            QStringLiteral("-i"), input, QStringLiteral("-frames:v"), QStringLiteral("1"),
                            QStringLiteral("-vf"),
                            QStringLiteral("scale=%1:%1:force_original_aspect_ratio=decrease").arg(size),
                            QStringLiteral("-y"), folder.path() + QStringLiteral("/poster.png")},
                           std::nullopt,
                           timeout_},
            token);
        if (result.timedOut)
            return std::nullopt;
        // The result rests on the PNG found in the folder, not on the exit code.
        return folder.firstPng();
    } catch (const OperationCanceled&) {
        // Handlers are tried in order, so this one has to precede the general one, which would
        // swallow the cancellation.
        throw;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace qb
