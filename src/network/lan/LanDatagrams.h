#pragma once

#include "network/lan/LanMessage.h"

#include <QByteArray>
#include <QByteArrayView>
#include <optional>

namespace qb {

// The envelope of a discovery datagram: the line "QBLAN/1", the message's exact TOML
// bytes, and an optional pad line (pad = "   ") that brings the datagram up to a chosen
// size, so everything after the first line is one TOML document. At most 1200 bytes
// either way.
class LanDatagrams {
public:
    static constexpr int maxSize = 1200;
    static constexpr int prefixSize = 8;
    static constexpr int padLineOverhead = 9;

    // Padded towards targetSize; exact asks for exactly targetSize bytes. Argument
    // errors: a negative targetSize ("targetSize"), a message that has a "pad" field,
    // does not fit an exact size or would exceed 1200 bytes ("message").
    static QByteArray build(const LanMessage& message, int targetSize, bool exact);
    // True with the message for a well-formed datagram; never throws for any content.
    static bool tryParse(QByteArrayView data, std::optional<LanMessage>& message);
};

} // namespace qb
