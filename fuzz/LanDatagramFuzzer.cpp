// Reads arbitrary bytes as a discovery datagram. tryParse must never throw; a datagram
// it accepts has the size bounds and the prefix, its message keeps the bytes after the
// prefix exactly, and building that message again (when it has no pad) gives the same
// envelope around it.

#include "FuzzSupport.h"

#include "network/lan/LanDatagrams.h"

using qb::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool silenced = (qb::fuzz::silenceQtMessages(), true);
    (void)silenced;
    const QByteArray bytes = qb::fuzz::bytesOf(data, size);
    std::optional<qb::LanMessage> message;
    bool parsed = false;
    try {
        parsed = qb::LanDatagrams::tryParse(bytes, message);
    } catch (...) {
        require(false);
    }
    require(parsed == message.has_value());
    if (!parsed)
        return 0;
    require(bytes.size() >= 8 && bytes.size() <= 1200 && bytes.startsWith("QBLAN/1\n"));
    require(message->raw() == bytes.mid(8));
    const int added = bytes.endsWith('\n') ? 0 : 1;
    if (!message->has(QStringLiteral("pad")) && bytes.size() + added <= 1200) {
        const QByteArray built = qb::LanDatagrams::build(*message, 0, false);
        require(built.startsWith(bytes) && built.size() == bytes.size() + added);
    }
    return 0;
}
