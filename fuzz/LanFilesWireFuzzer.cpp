// Plays a paired computer's file server: the input is the byte stream it sends back
// (frames of messages and data), read in fuzzer-chosen pieces, for one request of the
// file system: a "list", a "stat" or a "read" of one of a few shared paths. The replies
// go through the same wire code the file system uses (message checks, entry parsing,
// the entry checks of listings and stats, data frames against the announced length).
// Checks what the file system builds on: every entry that passes is one path element
// below the listed path (or a root of "/"), survives a trip through its wire form, and
// the data that arrives is exactly what was announced, in chunks of 1 to 131072 bytes;
// every failure is one of the four the file system maps to its errors.

#include "FuzzSupport.h"

#include "core/filesystems/FileSystemException.h"
#include "network/PosixPath.h"
#include "network/RemoteExceptions.h"
#include "network/lan/ILanFramedConnection.h"
#include "network/lan/LanExceptions.h"
#include "network/lan/LanFilesWire.h"
#include "network/lan/LanFrames.h"

#include <algorithm>

using namespace qb;
using qb::fuzz::require;

namespace {

class PieceStream : public ILanByteStream {
public:
    PieceStream(const uint8_t* data, size_t size, size_t piece) : data_(data), size_(size), piece_(piece) {}
    std::size_t readSome(char* out, std::size_t wanted, const CancellationToken&) override {
        const size_t count = std::min({wanted, piece_, size_ - position_});
        std::memcpy(out, data_ + position_, count);
        position_ += count;
        return count;
    }
    void write(const char*, std::size_t, const CancellationToken&) override {}
    void flush(const CancellationToken&) override {}

private:
    const uint8_t* data_;
    size_t size_;
    size_t piece_;
    size_t position_ = 0;
};

// The client's end of the connection: frames come from the server's bytes, and what
// the client sends goes nowhere.
class MemoryConnection : public ILanFramedConnection {
public:
    explicit MemoryConnection(PieceStream& stream) : stream_(stream) {}
    void send(const QByteArray&, TimeSpan, const CancellationToken&) override {}
    void sendWithRoom(QByteArray&, std::size_t, TimeSpan, const CancellationToken&) override {}
    void sendFrames(const QByteArray&, std::size_t, TimeSpan, const CancellationToken&) override {}
    std::optional<QByteArray> receive(int maxLength, TimeSpan, const CancellationToken& token) override {
        return LanFrames::read(&stream_, maxLength, token);
    }
    void close(TimeSpan) override {}
    bool isClosed() const override { return false; }
    const LanEndpoint& remote() const override { return remote_; }

private:
    PieceStream& stream_;
    LanEndpoint remote_;
};

void requireEntry(const FileEntry& entry) {
    require(entry.size >= 0);
    require(int(entry.fileType) >= 0 && int(entry.fileType) <= 3);
    require(!entry.linkTarget || !entry.linkTarget->isEmpty());
    // What the file system hands on is what its own server would have sent; a time
    // comes in whole milliseconds of the wire's range.
    FileEntry again = LanFilesWire::parseEntry(LanFilesWire::entry(entry));
    if (entry.modified) {
        const std::optional<qint64> ticks = LanFilesWire::ticksOf(*entry.modified);
        require(ticks && LanFilesWire::timeOf(*ticks) == *entry.modified);
    }
    again.modified = entry.modified;
    require(again == entry);
}

void list(MemoryConnection& connection, const QString& path) {
    qint64 last = 0;
    const QList<FileEntry> entries = LanFilesWire::receiveListing(
        connection, path, [&](qint64 counted) { require(counted == ++last); }, {});
    require(last == entries.size());
    const bool roots = PosixPath::normalize(path) == QLatin1String("/");
    for (const FileEntry& entry : entries) {
        requireEntry(entry);
        if (roots) {
            require(!entry.name.isEmpty() && entry.path.startsWith(QLatin1Char('/')));
            require(LanFilesWire::isSafeName(entry.path.mid(1)));
        } else {
            require(LanFilesWire::isSafeName(entry.name) && !entry.name.contains(QLatin1Char('/')));
            require(PosixPath::dirName(entry.path) == PosixPath::normalize(path));
            require(PosixPath::baseName(entry.path) == entry.name);
        }
    }
}

void stat(MemoryConnection& connection, const QString& path) {
    const std::optional<FileEntry> entry = LanFilesWire::receiveStat(connection, path, {});
    if (!entry)
        return;
    requireEntry(*entry);
    require(!entry->name.isEmpty() && !entry->name.contains(QChar(0)));
}

// A read as the file system makes it: the announced length, then its data frames.
void read(MemoryConnection& connection, const QString& path) {
    const LanMessage message = LanFilesWire::receive(connection, path, {});
    if (message.type() != QLatin1String("file_data"))
        return;
    const qint64 length = message.integer(QStringLiteral("length"), 0, LanFilesWire::maxLength);
    qint64 received = 0;
    qint64 reported = 0;
    int chunks = 0;
    int calls = 0;
    LanFilesWire::receiveData(
        connection,
        [&](const char*, qint64 size) {
            require(size >= 1 && size <= LanFilesWire::chunkSize);
            received += size;
            ++chunks;
            require(received <= length);
        },
        length, path,
        [&](const BytesProgress& progress) {
            require(progress.total == length && progress.transferred >= reported &&
                    progress.transferred <= length);
            reported = progress.transferred;
        },
        [&] { ++calls; }, {});
    require(received == length && reported == length);
    require(calls == chunks + 2);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::silenceQtMessages();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2)
        return 0;
    // The first byte picks the request and its path, the second the read size.
    static const QStringList paths{QStringLiteral("/"), QStringLiteral("/root"),
                                   QStringLiteral("/root/home/ana"),
                                   QStringLiteral("/disk_5f3a09c1d2e4b687/Zdjęcia 2024")};
    static const size_t pieces[] = {1, 3, 7, 64, 4096, size_t(1) << 20};
    const int request = data[0] % 3;
    const QString& path = paths[(data[0] / 3) % paths.size()];
    PieceStream stream(data + 2, size - 2, pieces[data[1] % 6]);
    MemoryConnection connection(stream);
    try {
        switch (request) {
        case 0:
            list(connection, path);
            break;
        case 1:
            stat(connection, path);
            break;
        default:
            read(connection, path);
            break;
        }
    } catch (const LanProtocolException&) {
    } catch (const LanSyncException&) {
    } catch (const FileSystemException&) {
    } catch (const EndOfStreamException&) {
    }
    return 0;
}
