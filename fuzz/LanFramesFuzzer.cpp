// Reads frames from arbitrary bytes handed out in fuzzer-chosen pieces. Besides crashes
// and sanitizer findings it checks what the connection relies on: a frame is never
// empty nor longer than the limit, and a failure is only ever one of the two kinds the
// connection maps (malformed frame, stream ended inside a frame).

#include "FuzzSupport.h"

#include "network/RemoteExceptions.h"
#include "network/lan/LanExceptions.h"
#include "network/lan/LanFrames.h"

#include <algorithm>

using qb::fuzz::require;

namespace {

class PieceStream : public qb::ILanByteStream {
public:
    PieceStream(const uint8_t* data, size_t size, size_t piece) : data_(data), size_(size), piece_(piece) {}
    std::size_t readSome(char* out, std::size_t wanted, const qb::CancellationToken&) override {
        const size_t count = std::min({wanted, piece_, size_ - position_});
        std::memcpy(out, data_ + position_, count);
        position_ += count;
        return count;
    }
    void write(const char*, std::size_t, const qb::CancellationToken&) override {}
    void flush(const qb::CancellationToken&) override {}
    size_t consumed() const { return position_; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t piece_;
    size_t position_ = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2)
        return 0;
    // The first byte picks the read size, the second the frame limit.
    const size_t piece = size_t(data[0] % 7) + 1;
    static const int limits[] = {1, 4, 16, 255, 16384, 65536, 0x7fffffff};
    const int limit = limits[data[1] % 7];
    PieceStream stream(data + 2, size - 2, piece);
    try {
        while (const auto frame = qb::LanFrames::read(&stream, limit, {})) {
            require(!frame->isEmpty());
            require(frame->size() <= limit);
        }
        require(stream.consumed() == size - 2);
    } catch (const qb::LanProtocolException& error) {
        require(error.message().startsWith(QStringLiteral("Niedozwolona długość ramki: ")));
    } catch (const qb::EndOfStreamException&) {
    }
    return 0;
}
