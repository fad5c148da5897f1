/*
 * Gets a video's poster by letting qlmanage write a thumbnail into a fresh temporary folder and
 * reading the first PNG found there. A folder that can't be made, a time-out or an ordinary
 * exception gives an empty result, while a null path and a cancellation are thrown to the caller.
 */
#include "core/platform/QuickLookVideoPoster.h"

#include "core/platform/PosterFolder.h"
#include "core/platform/SystemProcessRunner.h"

namespace qb {

// Without a given time-out, a run may take ten seconds.
QuickLookVideoPoster::QuickLookVideoPoster(std::shared_ptr<IProcessRunner> runner,
                                           std::optional<std::chrono::milliseconds> timeout)
    : runner_(SystemProcessRunner::orDefault(std::move(runner))),
      timeout_(timeout.value_or(std::chrono::seconds(10))) {}

std::optional<QByteArray> QuickLookVideoPoster::render(const QString& path, int sizePixels,
                                                       const CancellationToken& token) {
    if (path.isNull())
        throw ArgumentNullException(QStringLiteral("path"));
    try {
        PosterFolder folder;
        if (!folder.isValid())
            return std::nullopt;
        const auto result = runner_->run(
            ProcessRequest{QStringLiteral("/usr/bin/qlmanage"),
                           {QStringLiteral("-t"), QStringLiteral("-s"), QString::number(sizePixels),
                            QStringLiteral("-o"), folder.path(), path},
                           std::nullopt,
                           timeout_},
            token);
        // The folder decides, not the exit code: qlmanage may fail after writing.
        if (result.timedOut)
            return std::nullopt;
        return folder.firstPng();
    } catch (const OperationCanceled&) {
        // Caught ahead of the general handler, which would otherwise turn a cancellation into a
        // missing poster.
        throw;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace qb
