#pragma once

#include "core/CancellationToken.h"

#include <QString>
#include <functional>

namespace qb {

// The SHA-256 of a local file as lower-case hex, read in blocks with the token
// checked before each; progress (bytes done, total) is reported at the start and
// after every block. The path goes through LocalPath, so any file name works.
class LocalFileHash {
public:
    static QString sha256(const QString& localPath, const std::function<void(qint64, qint64)>& progress,
                          const CancellationToken& token);
};

} // namespace qb
