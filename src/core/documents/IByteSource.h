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
    // Lets go of what the source holds open; later reads of a file source fail with
    // ObjectDisposedException.
    virtual void dispose() = 0;
};

} // namespace qb
