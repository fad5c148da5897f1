/*
 * Computes a CRC-32 from lookup tables, eight bytes a round and the remainder singly. append
 * inverts the register on entry and exit, so the result of one call can be passed as previous to
 * the next, while update steps a raw register. Both use the same table, built on first use.
 */
#include "core/archives/Crc32.h"

namespace qb {

namespace {

// Plain arrays rather than std::array: the loop then stays fast in debug builds too,
// where every operator[] would be a call.
struct Table {
    quint32 rows[8][256];
    Table() {
        // Row 0 holds the effect of one byte after eight shifts. For 128, seven shifts leave 1 and
        // the eighth gives 0xEDB88320.
        for (quint32 i = 0; i < 256; ++i) {
            quint32 c = i;
            for (int bit = 0; bit < 8; ++bit)
                c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
            rows[0][i] = c;
        }
        // Each further row carries the one before past another zero byte, so row k covers a byte
        // with k bytes still to follow.
        for (int k = 1; k < 8; ++k) {
            for (int i = 0; i < 256; ++i)
                rows[k][i] = rows[0][rows[k - 1][i] & 0xFF] ^ (rows[k - 1][i] >> 8);
        }
    }
};

const Table& table() {
    static const Table t;
    return t;
}

} // namespace

quint32 Crc32::append(quint32 previous, const void* data, qsizetype size) {
    const quint32(*t)[256] = table().rows;
    const auto* p = static_cast<const quint8*>(data);
    quint32 c = ~previous;
    while (size >= 8) {
        // Assembled byte by byte, so neither alignment nor the machine's byte order matters. Only
        // the first four bytes meet the 32-bit register.
        c ^= quint32(p[0]) | quint32(p[1]) << 8 | quint32(p[2]) << 16 | quint32(p[3]) << 24;
        const quint32 high = quint32(p[4]) | quint32(p[5]) << 8 | quint32(p[6]) << 16 | quint32(p[7]) << 24;
        // The first byte has seven after it in the round and uses row 7; the last has none and
        // uses row 0.
        c = t[7][c & 0xFF] ^ t[6][(c >> 8) & 0xFF] ^ t[5][(c >> 16) & 0xFF] ^ t[4][c >> 24] ^
            t[3][high & 0xFF] ^ t[2][(high >> 8) & 0xFF] ^ t[1][(high >> 16) & 0xFF] ^ t[0][high >> 24];
        p += 8;
        size -= 8;
    }
    while (size-- > 0)
        c = t[0][(c ^ *p++) & 0xFF] ^ (c >> 8);
    return ~c;
}

quint32 Crc32::update(quint32 reg, quint8 byte) {
    return table().rows[0][(reg ^ byte) & 0xFF] ^ (reg >> 8);
}

} // namespace qb
