/*
 * Turns file-sharing requests, replies and file contents into frames on a connection and back,
 * checking what arrives before it is passed on. Small replies go as messages: the reading side
 * takes each through one receive step, which turns error replies into exceptions, so the listing
 * and stat readers see only ordinary types. File contents go as marked binary frames, where both
 * sides must know the length beforehand, because the end frame is accepted only once exactly that
 * many bytes have arrived. No state is kept between calls; position and counts live in the running
 * loop, and a failure leaves by exception.
 */
#include "network/lan/LanFilesWire.h"

#include "core/Exception.h"
#include "core/loc/Loc.h"
#include "network/PosixPath.h"
#include "network/RemoteExceptions.h"
#include "network/lan/ILanFramedConnection.h"
#include "network/lan/LanExceptions.h"
#include "network/lan/LanFrames.h"
#include "network/lan/LanProtocol.h"
#include "network/lan/LanWire.h"

#include <algorithm>
#include <array>

namespace qb {

namespace {

// A tick is 100 ns, so 10,000 of them make one of the milliseconds QDateTime counts in.
constexpr qint64 ticksPerMillisecond = 10'000;

const QString fileEntryType = QStringLiteral("file_entry");
const QString rootPath = QStringLiteral("/");

QString text(const LanMessage& message, const char* key) {
    return message.fileText(QString::fromLatin1(key));
}

// A null text is a missing value to the message writer; the wire wants an empty one.
QString wireText(const QString& text) {
    return text.isNull() ? QStringLiteral("") : text;
}

LanProtocolException badChunk() {
    return LanProtocolException(QStringLiteral("Nieprawidłowa długość albo typ porcji pliku."));
}

LanProtocolException badEntry() {
    return LanProtocolException(QStringLiteral("Nieprawidłowy wpis katalogu."));
}

// A shared path with one "/" names a root, whose entry carries the root's display name.
bool namesRoot(const QString& path) {
    // "/c" has its last slash at 0 and counts as a root; "/" is too short and "/c/docs" has its
    // last slash at 2. The path must be normalized first, since "/c/" would not count either.
    return path.size() > 1 && path.lastIndexOf(QLatin1Char('/')) == 0;
}

// Looser than isSafeName: slashes and backslashes are allowed, because this name is a label and
// the entry's path is what identifies a root.
bool isDisplayName(const QString& name) {
    return !name.isEmpty() && !name.contains(QChar(0));
}

// The callback is optional, and calling an empty std::function would throw.
void call(const LanFilesWire::BeforeChunk& beforeChunk) {
    if (beforeChunk)
        beforeChunk();
}

} // namespace

void LanFilesWire::send(ILanFramedConnection& connection, const LanMessage& message,
                        const CancellationToken& token) {
    connection.send(message.rawView(), frameLimit(), token);
}

LanMessage LanFilesWire::receive(ILanFramedConnection& connection, const QString& path,
                                 const CancellationToken& token) {
    const std::optional<QByteArray> frame =
        connection.receive(LanProtocol::messageLimit, frameLimit(), token);
    if (!frame)
        throw LanSyncException(LanError::Interrupted, connection.remote().address);
    LanMessage message = LanMessage::parse(*frame);
    // Runs before the message is returned, so callers only have to tell the ordinary reply types
    // apart.
    checkError(message, path);
    return message;
}

// Returns normally for every type other than the two error types, so a caller that expects an
// error must still handle that return, as receiveFrames does.
void LanFilesWire::checkError(const LanMessage& message, const QString& path) {
    if (message.type() == QLatin1String("file_error")) {
        // error() writes the enum's number as it is, so a kind numbered above 6 needs this upper
        // bound raised as well.
        const auto kind = FileSystemExceptionKind(message.integer(QStringLiteral("kind"), 0, 6));
        const bool disabled = message.boolean(QStringLiteral("disabled"));
        throw FileSystemException(
            kind, path,
            Loc::tr(disabled ? QStringLiteral("lan.files.disabled") : QStringLiteral("lan.files.failed")));
    }
    if (message.type() == QLatin1String("error"))
        throw LanSyncException(LanWire::errorOf(message));
}

LanMessage LanFilesWire::error(FileSystemExceptionKind kind, bool disabled) {
    return LanMessage::create(QStringLiteral("file_error"),
                              {{QStringLiteral("kind"), int(kind)}, {QStringLiteral("disabled"), disabled}});
}

LanMessage LanFilesWire::entry(const FileEntry& entry) {
    // 0 stands for "no time" on the wire: a missing or unrepresentable time is sent as 0, and
    // parseEntry leaves the field unset for it. The very first instant of year 1 is therefore read
    // back as missing too.
    const qint64 modified = entry.modified ? ticksOf(*entry.modified).value_or(0) : 0;
    // A negative size is sent as 0, matching the lower bound parseEntry reads with. The keys here
    // and in parseEntry must stay the same.
    return LanMessage::create(fileEntryType,
                              {
                                  {QStringLiteral("name"), wireText(entry.name)},
                                  {QStringLiteral("path"), wireText(entry.path)},
                                  {QStringLiteral("size"), std::max<qint64>(entry.size, 0)},
                                  {QStringLiteral("modified"), modified},
                                  {QStringLiteral("file_type"), int(entry.fileType)},
                                  {QStringLiteral("permissions"), wireText(entry.permissions)},
                                  {QStringLiteral("owner"), wireText(entry.owner)},
                                  {QStringLiteral("group"), wireText(entry.group)},
                                  {QStringLiteral("hidden"), entry.isHidden},
                                  {QStringLiteral("link"), wireText(entry.linkTarget.value_or(QString()))},
                                  {QStringLiteral("target_dir"), entry.targetIsDir},
                              });
}

FileEntry LanFilesWire::parseEntry(const LanMessage& message) {
    if (message.type() != fileEntryType)
        throw LanProtocolException(QStringLiteral("Oczekiwano wpisu pliku."));
    const qint64 modified = message.integer(QStringLiteral("modified"), 0, maxTicks);
    FileEntry entry;
    entry.name = text(message, "name");
    entry.path = text(message, "path");
    entry.size = message.integer(QStringLiteral("size"), 0, maxLength);
    if (modified != 0)
        entry.modified = timeOf(modified);
    entry.fileType = FileType(message.integer(QStringLiteral("file_type"), 0, 3));
    entry.permissions = text(message, "permissions");
    entry.owner = text(message, "owner");
    entry.group = text(message, "group");
    entry.isHidden = message.boolean(QStringLiteral("hidden"));
    // The entry record tells "no link" from an empty one; the wire has only the text.
    const QString link = text(message, "link");
    if (!link.isEmpty())
        entry.linkTarget = link;
    entry.targetIsDir = message.boolean(QStringLiteral("target_dir"));
    return entry;
}

QList<FileEntry> LanFilesWire::receiveListing(ILanFramedConnection& connection, const QString& path,
                                              const ProgressSink<qint64>& counted,
                                              const CancellationToken& token) {
    // Decided once from the path that was asked for, not from the replies, so an entry cannot
    // choose the looser root check for itself.
    const bool roots = PosixPath::normalize(path) == rootPath;
    QList<FileEntry> entries;
    // Only "file_done" ends the loop normally. An error reply, a closed stream or a bad entry
    // throws, and the entries gathered so far are dropped.
    for (;;) {
        const LanMessage message = receive(connection, path, token);
        if (message.type() == QLatin1String("file_done"))
            return entries;
        const FileEntry entry = parseEntry(message);
        if (roots) {
            // The roots carry display names; their paths are "/" + an id.
            if (!isDisplayName(entry.name) || !entry.path.startsWith(QLatin1Char('/')) ||
                !isSafeName(entry.path.mid(1)))
                throw badEntry();
        } else if (!isSafeName(entry.name) ||
                   entry.path != PosixPath::normalize(PosixPath::join(path, {entry.name}))) {
            // When "/c/docs" is listed, the entry "a.txt" must carry the path "/c/docs/a.txt"; one
            // that points into another directory ends the whole listing.
            throw badEntry();
        }
        entries.append(entry);
        report(counted, qint64(entries.size()));
    }
}

std::optional<FileEntry> LanFilesWire::receiveStat(ILanFramedConnection& connection, const QString& path,
                                                   const CancellationToken& token) {
    const LanMessage message = receive(connection, path, token);
    if (message.type() == QLatin1String("file_missing"))
        return std::nullopt;
    FileEntry entry = parseEntry(message);
    const QString normalized = PosixPath::normalize(path);
    // "/" and "/c" are answered with a display name, while "/c/docs" must be answered with a name
    // that can be a path element.
    const bool displayName = normalized == rootPath || namesRoot(normalized);
    if (displayName ? !isDisplayName(entry.name) : !isSafeName(entry.name))
        throw badEntry();
    return entry;
}

bool LanFilesWire::isSafeName(const QString& name) {
    // Both slashes are refused because Windows separates path elements with either; "." and ".."
    // would name the directory itself or its parent.
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QChar(0)) && !name.contains(QLatin1Char('\\'));
}

void LanFilesWire::sendData(ILanFramedConnection& connection, const Source& source, qint64 length,
                            const ProgressSink<BytesProgress>& progress, const BeforeChunk& beforeChunk,
                            const CancellationToken& token) {
    if (!source)
        throw ArgumentNullException(QStringLiteral("source"));
    if (length < 0)
        throw ArgumentOutOfRangeException(QStringLiteral("length"), QString::number(length),
                                          QStringLiteral("Długość nie może być ujemna."));
    // Up to framesPerSend whole frames (header, marker, chunk) are laid out in one buffer
    // and leave in one operation: each hand-over to the connection's I/O threads costs
    // two thread switches, which a frame at a time paid for every 128 KiB.
    constexpr int framesPerSend = 4;
    constexpr int frameBytes = LanFrames::headerSize + dataFrameLimit;
    // Left uninitialized because header, marker and chunk are written before they are sent, and
    // filled limits what is handed over.
    QByteArray buffer(qsizetype(framesPerSend) * frameBytes, Qt::Uninitialized);
    // The size of each waiting chunk is kept so that flush can report progress frame by frame,
    // though the frames leave together.
    std::array<qint64, framesPerSend> counts{};
    int frames = 0;
    std::size_t filled = 0;
    // Bytes laid out but not yet sent; sent + batched is the position reached in the source.
    qint64 batched = 0;
    qint64 sent = 0;
    const auto flush = [&] {
        connection.sendFrames(buffer, filled, frameLimit(), token);
        for (int i = 0; i < frames; ++i) {
            sent += counts[std::size_t(i)];
            report(progress, BytesProgress{sent, length});
        }
        frames = 0;
        filled = 0;
        batched = 0;
    };
    // A length of 0 skips the loop, so only the end frame goes out.
    while (sent < length) {
        try {
            while (frames < framesPerSend && sent + batched < length) {
                call(beforeChunk);
                token.throwIfCancelled();
                char* const header = buffer.data() + filled;
                // For 600000 bytes the first batch holds four chunks of 131072, which is 524288,
                // and the second batch holds one chunk of 75712.
                const qint64 wanted = std::min<qint64>(length - sent - batched, chunkSize);
                // The source writes straight into the place behind the header and marker. It may
                // return less than wanted; the frame is then shorter and the rest follows in the
                // next one.
                const qint64 read = source(header + LanFrames::headerSize + 1, wanted);
                if (read <= 0)
                    throw EndOfStreamException(QStringLiteral("Plik skrócił się podczas przesyłania."));
                // A source that reports more than it was asked for is cut to wanted, which keeps
                // the frame within its limit and the total within length.
                const qint64 count = std::min(read, wanted);
                LanFrames::putHeader(reinterpret_cast<unsigned char*>(header), std::uint32_t(count + 1));
                header[LanFrames::headerSize] = chunkMarker;
                // The next frame starts right behind this one, even after a short chunk, so the
                // batch has no gaps.
                filled += std::size_t(LanFrames::headerSize + 1 + count);
                counts[std::size_t(frames++)] = count;
                batched += count;
            }
        } catch (...) {
            // The chunks read before a failure leave as they did one frame at a time, so
            // the peer sees the same stream up to the error.
            if (frames > 0 && !token.isCancellationRequested())
                flush();
            // The first failure is passed on, unless the flush above fails too and its exception
            // takes over. Either way the end frame is not sent.
            throw;
        }
        // Outside the try block, so a batch whose sending failed is not sent a second time by the
        // handler.
        flush();
    }
    // Asked once more after the last chunk: if permission has gone by now, the receiver gets no
    // end frame and cannot take the file as complete.
    call(beforeChunk);
    token.throwIfCancelled();
    connection.send(QByteArray(1, endMarker), frameLimit(), token);
    report(progress, BytesProgress{sent, length});
}

void LanFilesWire::receiveData(ILanFramedConnection& connection, const Sink& sink, qint64 length,
                               const QString& path, const ProgressSink<BytesProgress>& progress,
                               const BeforeChunk& beforeChunk, const CancellationToken& token) {
    // Checked here because the lambda below is never empty, so the check in receiveFrames would
    // not notice a missing sink.
    if (!sink)
        throw ArgumentNullException(QStringLiteral("sink"));
    // The pointer given to the sink is valid only during the call; a sink that keeps the bytes
    // must copy them.
    receiveFrames(
        connection, [&sink](const QByteArray& frame) { sink(frame.constData() + 1, frame.size() - 1); },
        length, path, progress, beforeChunk, token);
}

void LanFilesWire::receiveFrames(ILanFramedConnection& connection, const FrameSink& sink, qint64 length,
                                 const QString& path, const ProgressSink<BytesProgress>& progress,
                                 const BeforeChunk& beforeChunk, const CancellationToken& token) {
    if (!sink)
        throw ArgumentNullException(QStringLiteral("sink"));
    if (length < 0)
        throw ArgumentOutOfRangeException(QStringLiteral("length"), QString::number(length),
                                          QStringLiteral("Długość nie może być ujemna."));
    qint64 received = 0;
    for (;;) {
        call(beforeChunk);
        std::optional<QByteArray> frame = connection.receive(dataFrameLimit, frameLimit(), token);
        if (!frame)
            throw LanSyncException(LanError::Interrupted, connection.remote().address);
        const char marker = frame->at(0);
        const qint64 payload = frame->size() - 1;
        if (marker == errorMarker && payload > 0) {
            // The marker is cut off and the rest read as a message. checkError throws for both
            // error types, so the line after it is reached only by some other type.
            const LanMessage message = LanMessage::parse(frame->mid(1));
            checkError(message, path);
            throw LanProtocolException(QStringLiteral("Błędna ramka błędu pliku."));
        }
        // An end frame that comes early or carries a payload fails this test and ends as a bad
        // chunk below. Permission is asked again because waiting for this frame may have taken a
        // while.
        if (marker == endMarker && payload == 0 && received == length) {
            call(beforeChunk);
            token.throwIfCancelled();
            report(progress, BytesProgress{received, length});
            return;
        }
        // With 80 of 100 bytes received, a chunk of 21 is refused before the sink sees it.
        // Subtracting instead of adding avoids overflow, since length may be the largest qint64.
        if (marker != chunkMarker || payload < 1 || payload > length - received)
            throw badChunk();
        received += payload;
        // The frame is moved away here, so its size had to be taken beforehand.
        sink(std::move(*frame));
        report(progress, BytesProgress{received, length});
    }
}

std::optional<qint64> LanFilesWire::ticksOf(const QDateTime& time) {
    if (!time.isValid())
        return std::nullopt;
    const qint64 msecs = time.toMSecsSinceEpoch();
    // Milliseconds from 0001-01-01 to 1970-01-01, and to the end of 9999.
    constexpr qint64 firstMsecs = -unixEpochTicks / ticksPerMillisecond;
    // The division drops the last 9999 ticks, so the latest time accepted ends in .999 seconds.
    // Checking the range first also keeps the multiplication below from overflowing.
    constexpr qint64 lastMsecs = (maxTicks - unixEpochTicks) / ticksPerMillisecond;
    if (msecs < firstMsecs || msecs > lastMsecs)
        return std::nullopt;
    // The epoch itself gives 621355968000000000, and one millisecond earlier gives
    // 621355967999990000.
    return msecs * ticksPerMillisecond + unixEpochTicks;
}

QDateTime LanFilesWire::timeOf(qint64 ticks) {
    const qint64 sinceEpoch = ticks - unixEpochTicks;
    // Floor division, so a time before 1970 keeps its millisecond.
    qint64 msecs = sinceEpoch / ticksPerMillisecond;
    // C++ division rounds toward zero: -15000 ticks give -1 with remainder -5000, corrected to -2,
    // while -10000 divides evenly and stays -1.
    if (sinceEpoch % ticksPerMillisecond < 0)
        --msecs;
    return QDateTime::fromMSecsSinceEpoch(msecs, Qt::LocalTime);
}

} // namespace qb
