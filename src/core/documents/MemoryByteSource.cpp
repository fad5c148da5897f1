/*
 * Copies part of an array held in memory into the caller's span, where a result of 0 means the
 * offset is at or past the end or the span is empty.
 */
#include "core/documents/MemoryByteSource.h"

#include "core/Exception.h"

#include <algorithm>
#include <cstring>

namespace qb {

qint32 MemoryByteSource::read(qint64 offset, std::span<char> destination) {
    if (offset < 0)
        throw ArgumentOutOfRangeException(QStringLiteral("offset"), QString::number(offset),
                                          QStringLiteral("The offset must not be negative."));
    if (offset >= data_.size() || destination.empty())
        return 0;
    // The INT32_MAX bound keeps the count within the return type.
    const qint64 count =
        std::min({qint64(data_.size()) - offset, qint64(destination.size()), qint64(INT32_MAX)});
    std::memcpy(destination.data(), data_.constData() + offset, size_t(count));
    return qint32(count);
}

} // namespace qb
