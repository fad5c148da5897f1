/*
 * Unlinks a temporary file, sleeping on the calling thread between attempts, and logs only the
 * error of the last attempt when none succeeds.
 */
#include "core/filesystems/LocalTemporaryCleanup.h"

#include "core/filesystems/LocalErrors.h"
#include "core/filesystems/LocalPath.h"
#include "core/logging/TransferLog.h"

#include <cerrno>
#include <chrono>
#include <thread>
#include <unistd.h>

namespace qb {

void LocalTemporaryCleanup::remove(const QString& temporaryPath) {
    using namespace std::chrono_literals;
    const QByteArray bytes = LocalPath::encode(temporaryPath);
    const std::chrono::milliseconds pauses[] = {50ms, 150ms};
    int error = 0;
    for (int attempt = 0; attempt < 3; ++attempt) {
        // A file that is already gone counts as removed, so calling this for a path that was never
        // created is harmless.
        if (::unlink(bytes.constData()) == 0 || errno == ENOENT)
            return;
        // Saved at once, because the sleep and later calls may overwrite errno.
        error = errno;
        if (attempt < 2)
            std::this_thread::sleep_for(pauses[attempt]);
    }
    try {
        TransferLog::shared().write(QStringLiteral("leftover temporary file ") + temporaryPath +
                                        QStringLiteral(": ") +
                                        LocalErrors::systemError(error, temporaryPath).message(),
                                    QStringLiteral("error"));
    } catch (...) {
        // The log never decides the outcome of the write it describes.
    }
}

} // namespace qb
