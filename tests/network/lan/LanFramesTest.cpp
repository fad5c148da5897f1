/*
 * Checks the framing under the LAN protocol: a four-byte length, highest byte first, followed by
 * the payload. An in-memory stream stands in for the connection; it records writes and can hand
 * out input in tiny pieces, which forces the reader to collect a frame over several calls. Input
 * for the reading tests is mostly built with the real writer, while malformed headers are spelled
 * out as bytes.
 */
#include "network/lan/LanFrames.h"
#include "network/RemoteExceptions.h"
#include "network/lan/LanExceptions.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace qb {
namespace {

// Reads come from a fixed byte string, at most chunk bytes a call; writes are recorded
// one entry per call.
class MemoryStream : public ILanByteStream {
public:
    // The default piece of 1 MiB is larger than any input here, so reads are in effect limited
    // only by the request; a small value forces short reads.
    explicit MemoryStream(QByteArray input = {}, std::size_t chunk = 1 << 20)
        : input_(std::move(input)), chunk_(chunk) {}
    std::size_t readSome(char* data, std::size_t size, const CancellationToken&) override {
        // At the end of the input this gives 0, which is how the stream signals its end. The
        // position never passes the size, so the difference cannot go negative.
        const std::size_t count = std::min({size, chunk_, std::size_t(input_.size() - position_)});
        std::copy_n(input_.constData() + position_, count, data);
        position_ += qsizetype(count);
        return count;
    }
    void write(const char* data, std::size_t size, const CancellationToken&) override {
        // Copies the bytes, because the caller's buffer need not outlive the call.
        writes.append(QByteArray(data, qsizetype(size)));
    }
    void flush(const CancellationToken&) override { ++flushes; }

    QList<QByteArray> writes;
    int flushes = 0;

private:
    QByteArray input_;
    std::size_t chunk_;
    qsizetype position_ = 0;
};

// Relies on the writer putting header and payload into a single write, which the first test
// checks; only that first write is returned.
QByteArray frame(const QByteArray& payload) {
    MemoryStream stream;
    LanFrames::write(&stream, payload, {});
    return stream.writes.value(0);
}

TEST(LanFramesTest, WritesHeaderAndPayloadInOneWriteAndFlushes) {
    MemoryStream stream;
    LanFrames::write(&stream, QByteArrayLiteral("abc"), {});
    ASSERT_EQ(stream.writes.size(), 1);
    // The length 7 is given because the text contains zero bytes. The literal is split because a,
    // b and c are hex digits and would otherwise be taken into the \x03 escape.
    EXPECT_EQ(stream.writes[0], QByteArray("\x00\x00\x00\x03"
                                           "abc",
                                           7));
    EXPECT_EQ(stream.flushes, 1);
    try {
        LanFrames::write(&stream, QByteArray(), {});
        FAIL();
    } catch (const ArgumentException& error) {
        EXPECT_EQ(error.paramName(), QStringLiteral("payload"));
        EXPECT_EQ(error.message(), QStringLiteral("Ramka QBLAN/1 nie może być pusta."));
    }
    EXPECT_THROW(LanFrames::write(nullptr, QByteArrayLiteral("a"), {}), ArgumentNullException);
}

// The caller leaves four bytes free at the front, so the header can be filled in there and the
// frame goes out in one write without copying the payload. The three spare bytes at the end must
// not be sent.
TEST(LanFramesTest, WritesFromACallersBufferWithRoomForTheHeader) {
    MemoryStream stream;
    QByteArray buffer(4 + 5 + 3, 'x');
    buffer.replace(4, 5, "hello");
    LanFrames::writeWithRoom(&stream, buffer, 5, {});
    EXPECT_EQ(stream.writes.value(0), QByteArray("\x00\x00\x00\x05hello", 9));
    // The buffer has 12 bytes, so after the header there is room for 8; a payload of 9 would run
    // past the end.
    EXPECT_THROW(LanFrames::writeWithRoom(&stream, buffer, 9, {}), ArgumentOutOfRangeException);
}

TEST(LanFramesTest, ReadsFramesBackToBackAndNothingAtACleanEnd) {
    // The first frame takes exactly one piece of 7 bytes, 4 of header and 3 of payload; the second
    // needs more than two thousand reads.
    MemoryStream stream(frame("one") + frame(QByteArray(16384, 'z')), 7);
    EXPECT_EQ(LanFrames::read(&stream, 16384, {}), QByteArray("one"));
    EXPECT_EQ(LanFrames::read(&stream, 16384, {}), QByteArray(16384, 'z'));
    // An end exactly between frames is a normal finish and gives no value, unlike an end inside a
    // header, which throws.
    EXPECT_FALSE(LanFrames::read(&stream, 16384, {}).has_value());
}

TEST(LanFramesTest, RefusedHeadersAndCutStreams) {
    struct Case {
        QByteArray input;
        int limit;
        QString text; // empty: an end of stream inside the payload
        bool protocol;
    };
    // The length must be read as unsigned: four 0xff bytes mean 4294967295 and 80 00 00 01 means
    // 2147483649, both of which would be negative as a signed int and slip under the limit.
    const Case cases[] = {
        {QByteArray(4, '\0'), 16384, QStringLiteral("Niedozwolona długość ramki: 0 B (limit 16384 B)."),
         true},
        {QByteArray(4, '\xff'), 16384,
         QStringLiteral("Niedozwolona długość ramki: 4294967295 B (limit 16384 B)."), true},
        {QByteArray("\x80\x00\x00\x01", 4), 2147483647,
         QStringLiteral("Niedozwolona długość ramki: 2147483649 B (limit 2147483647 B)."), true},
        {frame(QByteArray(11, 'a')), 10, QStringLiteral("Niedozwolona długość ramki: 11 B (limit 10 B)."),
         true},
        {QByteArray("\x00\x00\x01", 3), 16384,
         QStringLiteral("Połączenie urwało się w nagłówku ramki (3 z 4 B)."), false},
        {QByteArray("\x00\x00", 2), 16384,
         QStringLiteral("Połączenie urwało się w nagłówku ramki (2 z 4 B)."), false},
        {QByteArray("\x00\x00\x00\x05"
                    "abc",
                    7),
         16384, QString(), false},
    };
    for (const Case& c : cases) {
        // One byte per read, so the header itself arrives in parts and the error text has to count
        // them, as in 2 of 4.
        MemoryStream stream(c.input, 1);
        try {
            LanFrames::read(&stream, c.limit, {});
            ADD_FAILURE() << qPrintable(c.text);
        } catch (const LanProtocolException& error) {
            EXPECT_TRUE(c.protocol);
            EXPECT_EQ(error.message(), c.text);
        } catch (const EndOfStreamException& error) {
            EXPECT_FALSE(c.protocol);
            if (!c.text.isEmpty())
                EXPECT_EQ(error.message(), c.text);
        }
    }
    // The limit is inclusive: 10 bytes pass with a limit of 10, while 11 were refused above.
    MemoryStream exact(frame(QByteArray(10, 'a')));
    EXPECT_EQ(LanFrames::read(&exact, 10, {})->size(), 10);
    MemoryStream any;
    EXPECT_THROW(LanFrames::read(&any, 0, {}), ArgumentOutOfRangeException);
}

} // namespace
} // namespace qb
