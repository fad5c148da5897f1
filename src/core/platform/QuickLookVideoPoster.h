#pragma once

#include "core/platform/IProcessRunner.h"
#include "core/platform/IVideoPoster.h"

#include <chrono>
#include <memory>

namespace qb {

// Posters through Quick Look's command-line tool: qlmanage writes a PNG thumbnail into
// a private temporary folder, which is read and then removed on every path.
class QuickLookVideoPoster : public IVideoPoster {
public:
    explicit QuickLookVideoPoster(std::shared_ptr<IProcessRunner> runner = {},
                                  std::optional<std::chrono::milliseconds> timeout = std::nullopt);
    std::optional<QByteArray> render(const QString& path, int sizePixels,
                                     const CancellationToken& token) override;

private:
    std::shared_ptr<IProcessRunner> runner_;
    std::chrono::milliseconds timeout_;
};

} // namespace qb
