/*
 * Tells which compression wraps a tar by matching its leading bytes against the gzip, bzip2 and xz
 * signatures; the device overload reads the head, rewinds and leaves the decision to the byte
 * overload.
 */
#include "core/archives/ArchiveStreams.h"

#include <QIODevice>

namespace qb {

ArchiveCompression ArchiveStreams::detectTarCompression(QIODevice& file) {
    char head[6];
    const qint64 got = file.read(head, sizeof head);
    file.seek(0);
    // A failed read returns -1, which becomes an empty head and so None.
    return detectTarCompression(QByteArray(head, static_cast<int>(std::max<qint64>(got, 0))));
}

ArchiveCompression ArchiveStreams::detectTarCompression(const QByteArray& head) {
    if (head.startsWith(QByteArrayLiteral("\x1F\x8B")))
        return ArchiveCompression::GZip;
    if (head.startsWith(QByteArrayLiteral("BZh")))
        return ArchiveCompression::BZip2;
    // The literal is split because \xFD7 would be taken as one hex escape, and the explicit 6
    // keeps the closing NUL in the comparison.
    if (head.startsWith(QByteArray("\xFD"
                                   "7zXZ\0",
                                   6)))
        return ArchiveCompression::Xz;
    return ArchiveCompression::None;
}

} // namespace qb
