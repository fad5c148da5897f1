#pragma once

#include "core/CancellationToken.h"
#include "core/Progress.h"
#include "core/filesystems/FileEntry.h"
#include "core/filesystems/FileSystemException.h"
#include "core/filesystems/FileSystemValues.h"
#include "core/scheduling/ITimeProvider.h"
#include "network/lan/LanMessage.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <functional>
#include <optional>

namespace qb {

class ILanFramedConnection;

// The messages and data frames of file sharing, written and checked the same way by
// the file server and by the file system of a paired computer. One connection carries
// one "file_request" and its replies; file bytes never go through TOML but travel as
// data frames (marker 0 and up to 131072 bytes, marker 1 at the end, marker 2 and a
// "file_error" or "error" message when the sender fails midway). A sender lays out a few
// whole frames in one buffer per transfer and sends them in one operation, without a
// copy; a receiver hands the frames it reads to its sink whole. Every send and every
// frame read has 60 s.
class LanFilesWire {
public:
    static constexpr int chunkSize = 131072;
    static constexpr int dataFrameLimit = chunkSize + 1;
    static constexpr char chunkMarker = 0;
    static constexpr char endMarker = 1;
    static constexpr char errorMarker = 2;
    static constexpr qint64 maxLength = 9223372036854775807LL;
    // 9999-12-31T23:59:59.9999999 UTC in 100-ns ticks since 0001-01-01 UTC.
    static constexpr qint64 maxTicks = 3155378975999999999LL;
    static constexpr qint64 unixEpochTicks = 621355968000000000LL;
    static TimeSpan frameLimit() { return TimeSpan(600'000'000); }

    // Fills data with at most size bytes; 0 at the end of the source.
    using Source = std::function<qint64(char* data, qint64 size)>;
    // Takes every byte it is given.
    using Sink = std::function<void(const char* data, qint64 size)>;
    // Takes every data frame as it came, its marker first: the chunk is frame[1..].
    using FrameSink = std::function<void(QByteArray frame)>;
    // Called before every data frame and once when the transfer completes; the server
    // checks there that the peer may still go on.
    using BeforeChunk = std::function<void()>;

    static void send(ILanFramedConnection& connection, const LanMessage& message,
                     const CancellationToken& token);
    // One message; a clean end of the stream is LanSyncException Interrupted, and a
    // "file_error" or "error" reply raises through checkError with path.
    static LanMessage receive(ILanFramedConnection& connection, const QString& path,
                              const CancellationToken& token);
    // "file_error": FileSystemException of its kind with the catalog text for a
    // switched-off sharing or a failed operation; "error": LanSyncException of its code.
    static void checkError(const LanMessage& message, const QString& path);

    static LanMessage error(FileSystemExceptionKind kind, bool disabled);
    static LanMessage entry(const FileEntry& entry);
    static FileEntry parseEntry(const LanMessage& message);

    // The replies to a "list" of path up to its "file_done", and to a "stat" of path
    // (nothing for "file_missing"), each entry checked before anyone joins its name to a
    // path: the name is one path element and the path is the listed path joined with it,
    // except for what "/" lists (roots: a display name and "/" + an id) and for the stat
    // of "/" or of a root (a display name). A bad entry is LanProtocolException
    // "Nieprawidłowy wpis katalogu.".
    static QList<FileEntry> receiveListing(ILanFramedConnection& connection, const QString& path,
                                           const ProgressSink<qint64>& counted,
                                           const CancellationToken& token);
    static std::optional<FileEntry> receiveStat(ILanFramedConnection& connection, const QString& path,
                                                const CancellationToken& token);
    // A name of a listed entry that may become one path element.
    static bool isSafeName(const QString& name);

    // Exactly length bytes of source as chunks and the end frame. A source that ends
    // early is an IoError "Plik skrócił się podczas przesyłania." and no end frame goes.
    static void sendData(ILanFramedConnection& connection, const Source& source, qint64 length,
                         const ProgressSink<BytesProgress>& progress, const BeforeChunk& beforeChunk,
                         const CancellationToken& token);
    // Exactly length bytes into sink, then the end frame; anything else is a
    // LanProtocolException and nothing more is read.
    static void receiveData(ILanFramedConnection& connection, const Sink& sink, qint64 length,
                            const QString& path, const ProgressSink<BytesProgress>& progress,
                            const BeforeChunk& beforeChunk, const CancellationToken& token);
    // The same, handing each frame over whole, so a sink can keep it without a copy.
    static void receiveFrames(ILanFramedConnection& connection, const FrameSink& sink, qint64 length,
                              const QString& path, const ProgressSink<BytesProgress>& progress,
                              const BeforeChunk& beforeChunk, const CancellationToken& token);

    // Ticks of a time (UTC); nothing for a time outside 0001-01-01 to 9999-12-31.
    static std::optional<qint64> ticksOf(const QDateTime& time);
    // The instant of ticks (0 to maxTicks) in local time; sub-millisecond ticks are dropped.
    static QDateTime timeOf(qint64 ticks);
};

} // namespace qb
