#pragma once

#include "core/archives/ArchiveTypes.h"

class QIODevice;

namespace qb {

// The outer compression of a tar is told by its first bytes, never by its name: a
// file named .tar.gz that holds a plain tar is a plain tar.
class ArchiveStreams {
public:
    // Reads up to six bytes in one read and puts the device back at position 0.
    static ArchiveCompression detectTarCompression(QIODevice& file);
    static ArchiveCompression detectTarCompression(const QByteArray& head);
};

} // namespace qb
