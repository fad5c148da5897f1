#pragma once

#include "core/platform/IProcessRunner.h"
#include "core/platform/IVideoPoster.h"

#include <chrono>
#include <memory>

namespace qb {

// Posters on systems without Quick Look: the first frame grabbed by ffmpeg (found on
// PATH; none means no poster), scaled to fit the asked size, written as PNG into a
// private temporary folder that is removed on every path.
class FfmpegVideoPoster : public IVideoPoster {
public:
    explicit FfmpegVideoPoster(std::shared_ptr<IProcessRunner> runner = {},
                               std::optional<std::chrono::milliseconds> timeout = std::nullopt);
    std::optional<QByteArray> render(const QString& path, int sizePixels,
                                     const CancellationToken& token) override;

private:
    std::shared_ptr<IProcessRunner> runner_;
    std::chrono::milliseconds timeout_;
};

} // namespace qb
