/*
 * Exercises the layer that carries file entries, error replies and file contents between paired
 * computers. The first tests stay in memory: times become ticks and back, and messages are
 * encoded, reparsed from their raw bytes and compared. The fixture tests work over a real loopback
 * connection, with the server side sending and the client side receiving. A file travels as data
 * frames followed by one end frame, or is cut short by an error frame, and the receiver must check
 * each frame against the announced length. Where both ends have to act at once, one of them runs
 * in std::async, and its future is collected before the test goes on.
 */
#include "network/lan/LanFilesWire.h"
#include "core/Exception.h"
#include "core/scheduling/SystemTimeProvider.h"
#include "network/RemoteExceptions.h"
#include "network/lan/DeviceIdentity.h"
#include "network/lan/LanConnection.h"
#include "network/lan/LanExceptions.h"
#include "network/lan/LanTestSupport.h"
#include "network/lan/LanWire.h"
#include "support/LanguageScope.h"

#include <QTimeZone>

#include <gtest/gtest.h>

#include <future>

namespace qb {
namespace {

// Passed as the time limit to both handshakes and to the direct frame sends and receives, so that
// a stuck peer ends in a failure instead of a hang.
const TimeSpan limit = std::chrono::seconds(10);

// Gives test data whose bytes depend on their offset, so lost or shifted bytes show in a
// comparison. The shift term changes every 512 bytes: offset 0 holds 0, while offset 512 holds 1,
// because 512 * 131 is a multiple of 256 and only the shift is left.
QByteArray pattern(qint64 size) {
    QByteArray bytes(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        bytes[i] = char((i * 131) ^ (i >> 9));
    return bytes;
}

// Plays the file being read: each call copies the next bytes and returns how many there were, with
// 0 at the end. For 200000 bytes asked for in pieces of 131072 it returns 131072, then 68928, then
// 0. The array is captured by value, so a temporary may be passed in.
LanFilesWire::Source sourceOf(const QByteArray& bytes) {
    // Shared, so that copies of the returned function go on from one common position; it also lets
    // the lambda advance the position without being mutable.
    auto position = std::make_shared<qint64>(0);
    return [bytes, position](char* data, qint64 size) {
        const qint64 count = std::min(size, bytes.size() - *position);
        std::memcpy(data, bytes.constData() + *position, std::size_t(count));
        *position += count;
        return count;
    };
}

// Builds a raw file frame: one marker byte, then the payload. In these tests marker 0 carries
// data, 1 ends the file and 2 carries an error message, so frame(0, "abcd") is five bytes and
// frame(1) is one.
QByteArray frame(char marker, const QByteArray& payload = {}) {
    return QByteArray(1, marker) + payload;
}

// Gives each test its own connected client and server. Members are destroyed in reverse order, so
// both connections go away before the identities and the listener they were made with.
class LanFilesWireTest : public ::testing::Test {
protected:
    LanFilesWireTest()
        : serverIdentity(DeviceIdentity::create(&SystemTimeProvider::instance())),
          clientIdentity(DeviceIdentity::create(&SystemTimeProvider::instance())) {
        // Accepting waits for the client and the handshake needs both ends, so it runs on another
        // thread while this one connects. Doing the two in turn on one thread would block. The
        // get() below also rethrows a failure of the accepting side.
        auto accepted = std::async(std::launch::async, [this] {
            return LanConnection::accept(listener.accept(), serverIdentity, limit, {});
        });
        client = LanConnection::connect(LanEndpoint{LanAddress::loopback(), listener.port()}, clientIdentity,
                                        LanTls::anyPeer, true, limit, limit, {});
        server = accepted.get();
    }

    // Receives into a buffer on the client while the server side runs send.
    QByteArray receiveWhile(qint64 length, const std::function<void()>& send,
                            QList<BytesProgress>* progress = nullptr) {
        // Sending runs beside the receive because a large file can fill the connection's buffers,
        // and a sender with no reader would then wait.
        auto sending = std::async(std::launch::async, send);
        QByteArray received;
        LanFilesWire::receiveData(
            *client, [&](const char* data, qint64 size) { received.append(data, size); }, length,
            QStringLiteral("/root/x"),
            [&](const BytesProgress& value) {
                // The progress list is optional; without one the reports are dropped.
                if (progress)
                    progress->append(value);
            },
            {}, {});
        // Rethrows a failure of the sender, and makes sure that send no longer uses the caller's
        // variables when this method returns.
        sending.get();
        return received;
    }

    // What receiveData makes of frames the server sends as they are.
    std::exception_ptr receiveFrames(qint64 length, const QList<QByteArray>& frames, qint64* got = nullptr) {
        // The frames used here are short, so they can be queued in full before the client starts
        // to read, with no second thread.
        for (const QByteArray& each : frames)
            server->send(each, limit, {});
        // Counts only the bytes handed to the sink, which shows whether any part of a refused
        // frame got through.
        qint64 received = 0;
        try {
            LanFilesWire::receiveData(*client, [&](const char*, qint64 size) { received += size; }, length,
                                      QStringLiteral("/root/x"), {}, {}, {});
        } catch (...) {
            // Written only on failure. A caller that starts with -1 therefore still sees -1 when
            // the frames were accepted.
            if (got)
                *got = received;
            return std::current_exception();
        }
        // A null pointer means that the frames were accepted as a complete file.
        return nullptr;
    }

    // Held as a member so that it covers the whole test: the file system error texts compared
    // below are the English ones.
    const test::LanguageScope english{"en"};
    test::lan::Listener listener;
    std::shared_ptr<DeviceIdentity> serverIdentity;
    std::shared_ptr<DeviceIdentity> clientIdentity;
    std::unique_ptr<LanConnection> client;
    std::unique_ptr<LanConnection> server;
};

// Turns the outcome of receiveFrames into one comparable text: the message of a protocol error,
// "other" for a different exception and "none" for success. The null check is needed because
// rethrowing a null exception_ptr is undefined.
QString protocolText(const std::exception_ptr& failure) {
    try {
        if (failure)
            std::rethrow_exception(failure);
    } catch (const LanProtocolException& error) {
        return error.message();
    } catch (...) {
        return QStringLiteral("other");
    }
    return QStringLiteral("none");
}

// A tick is 100 ns, so one millisecond is 10000 ticks. The large constant is the tick count at
// 1970-01-01, which is 719162 days of 864000000000 ticks each.
TEST(LanFilesWireTicks, TimesAreTicksSinceTheFirstYearInUtc) {
    EXPECT_EQ(LanFilesWire::ticksOf(QDateTime::fromMSecsSinceEpoch(0, QTimeZone::utc())),
              621355968000000000LL);
    // 2024-02-29T12:34:56.789Z, checked by hand: 17,956 days after the epoch.
    const QDateTime leap(QDate(2024, 2, 29), QTime(12, 34, 56, 789), QTimeZone::utc());
    // 1709210096789 ms after the epoch are 17092100967890000 ticks, which gives 638448068967890000
    // in total.
    EXPECT_EQ(LanFilesWire::ticksOf(leap), 621355968000000000LL + 1709210096789LL * 10000);
    // QDateTime compares instants, so a result in local time still equals the UTC value.
    EXPECT_EQ(LanFilesWire::timeOf(621355968000000000LL + 1709210096789LL * 10000), leap);
    // The same instant given in another zone.
    EXPECT_EQ(LanFilesWire::ticksOf(leap.toTimeZone(QTimeZone("Asia/Kolkata"))), LanFilesWire::ticksOf(leap));
    // The scale starts here, so tick 0 is a real instant and the lower bound of the range.
    EXPECT_EQ(LanFilesWire::ticksOf(QDateTime(QDate(1, 1, 1), QTime(0, 0), QTimeZone::utc())), 0);
    // QDateTime keeps whole milliseconds, so the ticks of the last, incomplete millisecond are
    // dropped and .999 remains.
    EXPECT_EQ(LanFilesWire::timeOf(LanFilesWire::maxTicks),
              QDateTime(QDate(9999, 12, 31), QTime(23, 59, 59, 999), QTimeZone::utc()));
    // Before 1970 the sub-millisecond part rounds down, never toward the epoch.
    EXPECT_EQ(LanFilesWire::timeOf(621355968000000000LL - 1).toMSecsSinceEpoch(), -1);
    // One tick is 100 ns past the start, less than a millisecond, so it rounds down to the start
    // itself.
    EXPECT_EQ(LanFilesWire::timeOf(1).toUTC(), QDateTime(QDate(1, 1, 1), QTime(0, 0), QTimeZone::utc()));
    // The wire counts in UTC, but the time handed back is expressed in local time.
    EXPECT_EQ(LanFilesWire::timeOf(1).timeSpec(), Qt::LocalTime);
    // Out of the wire's range: no time rather than a value the reader refuses.
    EXPECT_FALSE(LanFilesWire::ticksOf(QDateTime(QDate(10000, 1, 1), QTime(0, 0), QTimeZone::utc())));
    // Qt has no year 0, so this date is invalid, as is the default-constructed one in the next
    // check.
    EXPECT_FALSE(LanFilesWire::ticksOf(QDateTime(QDate(0, 12, 31), QTime(0, 0), QTimeZone::utc())));
    EXPECT_FALSE(LanFilesWire::ticksOf(QDateTime()));
}

// Two entries mark the ends of the range: link fills the optional fields and uses a non-ASCII
// name, while plain leaves nearly everything at its default. Both must come back equal after
// passing through raw bytes.
TEST(LanFilesWireEntries, EntriesRoundTripMemberByMember) {
    FileEntry link;
    link.name = QStringLiteral("zażółć.lnk");
    link.path = QStringLiteral("/root/home/zażółć.lnk");
    // The largest qint64, to show that the size passes through the message without loss.
    link.size = 9223372036854775807LL;
    // The 125 ms must survive the conversion to ticks, where they are 1250000.
    link.modified = QDateTime(QDate(2025, 7, 1), QTime(8, 0, 0, 125), QTimeZone::utc());
    link.fileType = FileType::Symlink;
    link.permissions = QStringLiteral("lrwxrwxrwx");
    link.owner = QStringLiteral("ala");
    link.group = QStringLiteral("users");
    link.isHidden = true;
    link.linkTarget = QStringLiteral("../target dir");
    link.targetIsDir = true;

    FileEntry plain;
    plain.name = QStringLiteral("a");
    plain.path = QStringLiteral("/disk_0123456789abcdef/a");
    // Other is written as 3, the highest file type code the reader takes; the next test shows 4
    // being refused.
    plain.fileType = FileType::Other;

    for (const FileEntry& entry : {link, plain}) {
        const LanMessage message = LanFilesWire::entry(entry);
        EXPECT_EQ(message.type(), QStringLiteral("file_entry"));
        // Parsing message.raw() again, rather than using the message directly, brings the encoding
        // into the test.
        const FileEntry back = LanFilesWire::parseEntry(LanMessage::parse(message.raw()));
        EXPECT_EQ(back, entry) << back.toString().toStdString();
        // Only link has a time; plain must come back without one, which the comparison above
        // already covers.
        if (back.modified)
            EXPECT_EQ(back.modified->timeSpec(), Qt::LocalTime);
    }
    // An entry without a modification time sends 0, and parseEntry reads that 0 as no time.
    EXPECT_EQ(LanFilesWire::entry(plain).integer(QStringLiteral("modified"), 0, LanFilesWire::maxTicks), 0);
    EXPECT_EQ(LanFilesWire::entry(link).integer(QStringLiteral("modified"), 0, LanFilesWire::maxTicks),
              LanFilesWire::ticksOf(*link.modified));
    // The field order of the message is the wire's.
    EXPECT_TRUE(LanFilesWire::entry(plain).raw().startsWith(
        "type = \"file_entry\"\nname = \"a\"\npath = \"/disk_0123456789abcdef/a\"\nsize = 0\nmodified = 0\n"
        "file_type = 3\n"))
        << LanFilesWire::entry(plain).raw().toStdString();
}

// Each broken entry is a valid message with one thing altered. If a replacement found nothing to
// replace, the entry would be accepted and the test would fail, so a change in the encoding cannot
// go unnoticed.
TEST(LanFilesWireEntries, MalformedEntriesAreProtocolErrors) {
    const LanMessage good =
        LanFilesWire::entry(FileEntry{.name = QStringLiteral("a"), .path = QStringLiteral("/root/a")});
    QByteArray tooLate = good.raw();
    // This is the first tick of the year 10000, just past the range.
    tooLate.replace("modified = 0", "modified = 3155378976000000000");
    QByteArray badType = good.raw();
    badType.replace("file_type = 0", "file_type = 4");
    QByteArray noName = good.raw();
    noName.replace("name = \"a\"\n", "");
    // An empty text means that only the exception type matters. The wording is compared just for
    // the wrong message type.
    const struct {
        const char* name;
        QByteArray raw;
        QString text;
    } cases[] = {
        {"another type", LanMessage::create(QStringLiteral("file_done"), {}).raw(),
         QStringLiteral("Oczekiwano wpisu pliku.")},
        {"time past the year 9999", tooLate, {}},
        {"unknown file type", badType, {}},
        {"missing name", noName, {}},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        try {
            LanFilesWire::parseEntry(LanMessage::parse(each.raw));
            ADD_FAILURE() << "accepted";
        } catch (const LanProtocolException& error) {
            if (!each.text.isEmpty())
                EXPECT_EQ(error.message(), each.text);
        }
    }
}

// An error reply carries a kind and a flag saying that sharing is disabled. The text follows from
// the flag, not from the kind: AlreadyExists and IoError give the same general sentence, while the
// set flag gives the hint about Settings.
TEST(LanFilesWireErrors, ErrorRepliesRaiseTheirKindAndText) {
    // This test has no fixture, so it sets the language for the texts itself.
    const test::LanguageScope english("en");
    const QString failed = QStringLiteral("The file operation on the paired computer failed. Check the "
                                          "connection and that QuillBarrow is running there.");
    const QString disabled = QStringLiteral(
        "On the other computer, enable file sharing with paired computers in Settings → Synchronization.");
    const struct {
        FileSystemExceptionKind kind;
        bool disabled;
        QString text;
    } cases[] = {
        {FileSystemExceptionKind::AlreadyExists, false, failed},
        {FileSystemExceptionKind::AccessDenied, true, disabled},
        {FileSystemExceptionKind::IoError, false, failed},
    };
    for (const auto& each : cases) {
        const LanMessage message = LanMessage::parse(LanFilesWire::error(each.kind, each.disabled).raw());
        try {
            // The reply holds no path. The one in the exception is the path passed here by the
            // caller, who knows what was asked for.
            LanFilesWire::checkError(message, QStringLiteral("/root/new"));
            ADD_FAILURE() << "no error";
        } catch (const FileSystemException& error) {
            EXPECT_EQ(error.kind(), each.kind);
            EXPECT_EQ(error.path(), QStringLiteral("/root/new"));
            EXPECT_EQ(error.message(), each.text);
        }
    }
    try {
        // A general LAN error goes through the same check but raises LanSyncException with its
        // code, so callers have to expect both exception types.
        LanFilesWire::checkError(LanWire::errorMessage(LanError::NotServing), QStringLiteral("/"));
        ADD_FAILURE() << "no error";
    } catch (const LanSyncException& error) {
        EXPECT_EQ(error.error(), LanError::NotServing);
    }
    // A kind the wire does not know is malformed.
    QByteArray unknownKind = LanFilesWire::error(FileSystemExceptionKind::IoError, false).raw();
    // IoError is written as 6 and is the last known kind, so 7 is the first value to refuse.
    unknownKind.replace("kind = 6", "kind = 7");
    EXPECT_THROW(LanFilesWire::checkError(LanMessage::parse(unknownKind), QStringLiteral("/")),
                 LanProtocolException);
    // Any message that is not an error must pass untouched, since checkError is applied to
    // ordinary replies too.
    EXPECT_NO_THROW(
        LanFilesWire::checkError(LanMessage::create(QStringLiteral("file_done"), {}), QStringLiteral("/")));
}

// The sizes sit around the chunk size of 131072: nothing, one byte, exactly one chunk, one byte
// more, and several chunks with a partial last one.
TEST_F(LanFilesWireTest, DataOfEverySizeArrivesWholeWithProgress) {
    for (const qint64 size : {qint64(0), qint64(1), qint64(131072), qint64(131073), qint64(700001)}) {
        SCOPED_TRACE(size);
        const QByteArray bytes = pattern(size);
        QList<BytesProgress> sent;
        QList<BytesProgress> received;
        // Raised on the sending thread but read only after receiveWhile has waited for that
        // thread, so it needs no lock.
        int chunksBefore = 0;
        const QByteArray got = receiveWhile(
            size,
            [&] {
                LanFilesWire::sendData(
                    *server, sourceOf(bytes), size, [&](const BytesProgress& value) { sent.append(value); },
                    [&] { ++chunksBefore; }, {});
            },
            &received);
        EXPECT_EQ(got, bytes);
        // Division rounded up: 131072 gives 1, 131073 gives 2, 700001 gives 6 and 0 gives 0.
        const qint64 chunks = (size + 131071) / 131072;
        // Once before every chunk and once before the end frame.
        EXPECT_EQ(chunksBefore, chunks + 1);
        // There is one report more than there are chunks, so even an empty file reports once, as 0
        // of 0. ASSERT is used because last() must not be called on an empty list.
        ASSERT_EQ(sent.size(), chunks + 1);
        EXPECT_EQ(sent.last(), (BytesProgress{size, size}));
        ASSERT_EQ(received.size(), chunks + 1);
        EXPECT_EQ(received.last(), (BytesProgress{size, size}));
        // The receiver's first report already counts the first chunk, for example 131072 of
        // 700001.
        if (chunks > 0)
            EXPECT_EQ(received.first(), (BytesProgress{std::min<qint64>(size, 131072), size}));
    }
}

// Reads the raw frames instead of using receiveData, to pin the layout on the wire. Sizes include
// the marker byte: 131073 bytes of data become frames of 131073, 2 and 1 bytes.
TEST_F(LanFilesWireTest, ChunksAreFullUntilTheLastAndEndWithOneEndFrame) {
    const struct {
        qint64 size;
        QList<int> frames;
    } cases[] = {
        {0, {1}},
        {131072, {131073, 1}},
        {131073, {131073, 2, 1}},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.size);
        auto sending = std::async(std::launch::async, [&] {
            LanFilesWire::sendData(*server, sourceOf(pattern(each.size)), each.size, {}, {}, {});
        });
        QList<int> sizes;
        while (sizes.size() < each.frames.size()) {
            const auto got = client->receive(LanFilesWire::dataFrameLimit, limit, {});
            ASSERT_TRUE(got);
            sizes.append(int(got->size()));
            // The size was appended just above, so the counts match only at the last expected
            // frame, which must have marker 1; the frames before it must have marker 0.
            EXPECT_EQ(got->at(0), sizes.size() == each.frames.size() ? 1 : 0);
        }
        sending.get();
        EXPECT_EQ(sizes, each.frames);
    }
}

// The source holds 200000 bytes although 300000 are announced. The sender must throw rather than
// finish, since an end frame would present the short file as complete.
TEST_F(LanFilesWireTest, ASourceThatEndsEarlyFailsWithoutAnEndFrame) {
    const QByteArray bytes = pattern(200000);
    try {
        LanFilesWire::sendData(*server, sourceOf(bytes), 300000, {}, {}, {});
        ADD_FAILURE() << "sent";
    } catch (const IoException& error) {
        EXPECT_EQ(error.message(), QStringLiteral("Plik skrócił się podczas przesyłania."));
    }
    // Sent as a marker on the same connection: if it arrives as the third frame, nothing was sent
    // between the last data and it.
    server->send("after", limit, {});
    QList<int> sizes;
    for (int i = 0; i < 3; ++i)
        sizes.append(int(client->receive(LanFilesWire::dataFrameLimit, limit, {})->size()));
    // A full chunk with its marker, the remaining 68928 bytes with theirs, then the five letters
    // of "after".
    EXPECT_EQ(sizes, (QList<int>{131073, 200000 - 131072 + 1, 5}));
}

TEST_F(LanFilesWireTest, FramesOutOfOrderAreRefusedAndNothingMoreIsRead) {
    const QString badChunk = QStringLiteral("Nieprawidłowa długość albo typ porcji pliku.");
    // The last field is the number of bytes the sink may have seen before the refusal. In the
    // second case "abc" is passed on, but "de" would make 5 of 4 bytes, so that frame is refused
    // whole and the count stays at 3.
    const struct {
        const char* name;
        qint64 length;
        QList<QByteArray> frames;
        QString text;
        qint64 received;
    } cases[] = {
        {"end frame before the announced bytes", 10, {frame(0, "abcd"), frame(1)}, badChunk, 4},
        {"chunk beyond the announced length", 4, {frame(0, "abc"), frame(0, "de")}, badChunk, 3},
        {"end frame longer than one byte", 0, {frame(1, "x")}, badChunk, 0},
        {"unknown marker", 4, {frame(3, "abcd")}, badChunk, 0},
        {"empty chunk", 4, {frame(0)}, badChunk, 0},
        {"error frame with another message",
         4,
         {frame(2, LanMessage::create(QStringLiteral("file_entry"), {}).raw())},
         QStringLiteral("Błędna ramka błędu pliku."),
         0},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        // Starts at a value no case expects, so frames that are wrongly accepted fail this
        // comparison as well.
        qint64 received = -1;
        const std::exception_ptr failure = receiveFrames(each.length, each.frames, &received);
        EXPECT_EQ(protocolText(failure), each.text);
        EXPECT_EQ(received, each.received);
        // The failed receive disposed of the client; set up a fresh pair for the next case.
        auto accepted = std::async(std::launch::async, [this] {
            return LanConnection::accept(listener.accept(), serverIdentity, limit, {});
        });
        client = LanConnection::connect(LanEndpoint{LanAddress::loopback(), listener.port()}, clientIdentity,
                                        LanTls::anyPeer, true, limit, limit, {});
        server = accepted.get();
    }
}

TEST_F(LanFilesWireTest, ErrorFramesRaiseTheSendersFailure) {
    // The error comes after 2 of 100 bytes: a sender may give up in the middle of a file, and its
    // reason must reach the caller instead of a length error.
    std::exception_ptr failure = receiveFrames(
        100,
        {frame(0, "ab"), frame(2, LanFilesWire::error(FileSystemExceptionKind::AccessDenied, true).raw())});
    try {
        std::rethrow_exception(failure);
    } catch (const FileSystemException& error) {
        EXPECT_EQ(error.kind(), FileSystemExceptionKind::AccessDenied);
        EXPECT_EQ(error.path(), QStringLiteral("/root/x"));
        EXPECT_EQ(error.message(),
                  QStringLiteral("On the other computer, enable file sharing with paired computers "
                                 "in Settings → Synchronization."));
    }
    // Uses the same connection again, so an error frame must leave it fit for the next exchange.
    // This time the frame holds a general LAN error, which raises LanSyncException.
    failure = receiveFrames(100, {frame(2, LanWire::errorMessage(LanError::NotPaired).raw())});
    try {
        std::rethrow_exception(failure);
    } catch (const LanSyncException& error) {
        EXPECT_EQ(error.error(), LanError::NotPaired);
    }
}

TEST_F(LanFilesWireTest, AStreamThatEndsWhereAFrameIsExpectedIsInterrupted) {
    // One whole frame with 3 of the 10 bytes, so that the stream ends exactly between two frames.
    server->send(frame(0, "abc"), limit, {});
    // Closing runs on another thread so that the client is already reading, or about to read,
    // while the server shuts the connection down.
    auto closing = std::async(std::launch::async, [&] { server->close(std::chrono::seconds(2)); });
    try {
        LanFilesWire::receiveData(*client, [](const char*, qint64) {}, 10, QStringLiteral("/root/x"), {}, {},
                                  {});
        ADD_FAILURE() << "received";
    } catch (const LanSyncException& error) {
        EXPECT_EQ(error.error(), LanError::Interrupted);
    }
    closing.get();
}

// Two messages are queued, an error and an ordinary one. The first receive must throw, and the
// second must still deliver the next message, so an error reply takes up exactly one message.
TEST_F(LanFilesWireTest, MessagesAreCheckedAsTheyArrive) {
    LanFilesWire::send(*server, LanFilesWire::error(FileSystemExceptionKind::NotEmpty, false), {});
    LanFilesWire::send(*server, LanMessage::create(QStringLiteral("file_done"), {}), {});
    try {
        LanFilesWire::receive(*client, QStringLiteral("/root/dir"), {});
        ADD_FAILURE() << "received";
    } catch (const FileSystemException& error) {
        EXPECT_EQ(error.kind(), FileSystemExceptionKind::NotEmpty);
        EXPECT_EQ(error.path(), QStringLiteral("/root/dir"));
    }
    EXPECT_EQ(LanFilesWire::receive(*client, QStringLiteral("/"), {}).type(), QStringLiteral("file_done"));
    auto closing = std::async(std::launch::async, [&] { server->close(std::chrono::seconds(2)); });
    try {
        // With the stream closed there is no message to return, and receive reports that as an
        // interruption rather than as an empty result.
        LanFilesWire::receive(*client, QStringLiteral("/"), {});
        ADD_FAILURE() << "received";
    } catch (const LanSyncException& error) {
        EXPECT_EQ(error.error(), LanError::Interrupted);
    }
    closing.get();
}

} // namespace
} // namespace qb
