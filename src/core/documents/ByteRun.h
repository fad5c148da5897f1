#pragma once

#include <QHashFunctions>
#include <QtGlobal>
#include <memory>

namespace qb {

// An array of inserted bytes that pieces point into. It has a fixed size and the bytes
// a piece refers to never change, so a worker may read an old snapshot while typing
// fills the rest of the same array. (A QByteArray could detach or reallocate under it.)
using PieceBuffer = std::shared_ptr<const char[]>;

// A run of document bytes: in an inserted-bytes buffer, or in the document's original
// source when buffer is null. Two pieces are equal when they name the very same buffer
// (by identity, not by content), start and length.
struct Piece {
    PieceBuffer buffer;
    qint64 start = 0;
    qint64 length = 0;

    bool isOriginal() const { return !buffer; }
    // Whether next begins where this piece ends, in the same buffer or both original.
    bool isContinuedBy(const Piece& next) const {
        return buffer == next.buffer && start + length == next.start;
    }
    bool operator==(const Piece&) const = default;
};

inline size_t qHash(const Piece& piece, size_t seed = 0) noexcept {
    return qHashMulti(seed, static_cast<const void*>(piece.buffer.get()), piece.start, piece.length);
}

} // namespace qb
