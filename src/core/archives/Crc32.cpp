#include "core/archives/Crc32.h"

#include <array>
#include <cstring>

namespace qb {

namespace {

using Table = std::array<std::array<quint32, 256>, 8>;

Table buildTable() {
    Table t{};
    for (quint32 i = 0; i < 256; ++i) {
        quint32 c = i;
        for (int bit = 0; bit < 8; ++bit)
            c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        t[0][i] = c;
    }
    for (int k = 1; k < 8; ++k) {
        for (int i = 0; i < 256; ++i)
            t[k][i] = t[0][t[k - 1][i] & 0xFF] ^ (t[k - 1][i] >> 8);
    }
    return t;
}

const Table& table() {
    static const Table t = buildTable();
    return t;
}

inline quint32 loadLe32(const quint8* p) {
    return quint32(p[0]) | quint32(p[1]) << 8 | quint32(p[2]) << 16 | quint32(p[3]) << 24;
}

} // namespace

quint32 Crc32::append(quint32 previous, const void* data, qsizetype size) {
    const Table& t = table();
    const auto* p = static_cast<const quint8*>(data);
    quint32 c = ~previous;
    while (size >= 8) {
        c ^= loadLe32(p);
        const quint32 high = loadLe32(p + 4);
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
    return table()[0][(reg ^ byte) & 0xFF] ^ (reg >> 8);
}

} // namespace qb
