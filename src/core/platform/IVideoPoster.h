#pragma once

#include "core/CancellationToken.h"

#include <QByteArray>
#include <QString>
#include <optional>

namespace qb {

// Renders a poster frame of a video as PNG bytes, or nothing when no frame can be made.
class IVideoPoster {
public:
    virtual ~IVideoPoster() = default;
    virtual std::optional<QByteArray> render(const QString& path, int sizePixels,
                                             const CancellationToken& token) = 0;
};

} // namespace qb
