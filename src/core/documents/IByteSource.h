#pragma once

#include <QtGlobal>
#include <span>

namespace qb {

// The original bytes of a document: a read-only, random-access view of a file or of an
// array. Reads are positional, so several threads may read one source at once.
class IByteSource {
public:
    virtual ~IByteSource() = default;

    virtual qint64 length() const = 0;
    // Copies the bytes at offset to the start of destination, at most destination.size()
    // and at most 2^31 - 1 of them, and returns how many it copied: 0 at or beyond the end
    // or for an empty destination, fewer than asked near the end or when the file
    // shrank. A negative offset is a programming error.
    virtual qint32 read(qint64 offset, std::span<char> destination) = 0;
    // A hint that the bytes from offset on are read soon, in order: a file source has the
    // system start reading them from the disk meanwhile. Nothing by default.
    virtual void prefetch(qint64 offset, qint64 length) {
        Q_UNUSED(offset);
        Q_UNUSED(length);
    }
    // Lets go of what the source holds open; later reads of a file source fail with
    // ObjectDisposedException.
    virtual void dispose() = 0;
};

} // namespace qb
