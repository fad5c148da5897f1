#pragma once

#include <QByteArrayView>
#include <QtGlobal>

namespace qb {

// The zip, gzip and PNG checksum (reflected polynomial 0xEDB88320), eight bytes a
// round through an eight-row table built once per process.
class Crc32 {
public:
    // The CRC of the earlier data followed by these bytes; the CRC of nothing is 0.
    static quint32 append(quint32 previous, const void* data, qsizetype size);
    static quint32 append(quint32 previous, QByteArrayView bytes) {
        return append(previous, bytes.data(), bytes.size());
    }
    // One raw table step without the inversions, for the ZipCrypto key schedule.
    static quint32 update(quint32 reg, quint8 byte);
};

} // namespace qb
