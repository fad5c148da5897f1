/*
 * Hashes a local file through one reused buffer, so memory use stays the same however large the
 * file is. The total is taken once at opening, while the loop runs until the end of the file, not
 * until that size is reached.
 */
#include "network/LocalFileHash.h"

#include "core/filesystems/FileSystemException.h"
#include "core/filesystems/LocalFileIo.h"

#include <QByteArray>
#include <QCryptographicHash>

#include <cerrno>
#include <unistd.h>

namespace qb {

namespace {

constexpr qint64 blockSize = 262144;

} // namespace

QString LocalFileHash::sha256(const QString& localPath, const std::function<void(qint64, qint64)>& progress,
                              const CancellationToken& token) {
    QCryptographicHash hash(QCryptographicHash::Sha256);
    qint64 total = 0;
    LocalFileIo::Descriptor file = LocalFileIo::openRegularForReading(localPath, &total);
    if (progress)
        progress(0, total);
    QByteArray buffer(blockSize, Qt::Uninitialized);
    qint64 done = 0;
    for (;;) {
        token.throwIfCancelled();
        const ssize_t got = ::read(file.get(), buffer.data(), size_t(blockSize));
        if (got < 0) {
            // An interrupted or not-ready read is no failure; going round again passes the token
            // check, so cancellation still ends repeated retries.
            if (errno == EINTR || errno == EAGAIN)
                continue;
            throw FileSystemException(FileSystemExceptionKind::IoError, localPath,
                                      QStringLiteral("Could not read %1").arg(localPath));
        }
        if (got == 0)
            break;
        hash.addData(QByteArrayView(buffer.constData(), got));
        done += got;
        if (progress)
            progress(done, total);
    }
    return QString::fromLatin1(hash.result().toHex());
}

} // namespace qb
