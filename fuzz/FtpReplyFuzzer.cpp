// Feeds an arbitrary byte stream, as a server would send it on the control connection,
// to the FTP reply reader, cut into reads whose sizes the first byte chooses. Every
// reply is then read the way the client reads it: as a negative reply's exception,
// as a SIZE, as the port of a passive-mode reply and as a PWD reply. Besides crashes,
// hangs and sanitizer findings: a reply has a three-digit code, its final line starts
// with that code, ports are real ports, and the stream is never read past its end.

#include "FuzzSupport.h"

#include "core/Exception.h"
#include "network/RemoteExceptions.h"
#include "network/ftp/FtpReplyException.h"
#include "network/ftp/FtpReplyReader.h"

#include <algorithm>
#include <cstring>

using namespace qb;
using qb::fuzz::require;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::silenceQtMessages();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const qint64 chunk = qint64(data[0] % 64) + 1;
    const char* stream = reinterpret_cast<const char*>(data + 1);
    const qint64 length = qint64(size) - 1;
    qint64 position = 0;
    bool ended = false;
    const FtpReplyReader::Fill fill = [&](char* buffer, qint64 room) -> qint64 {
        require(!ended);
        const qint64 count = std::min({chunk, room, length - position});
        if (count == 0) {
            ended = true;
            return 0;
        }
        std::memcpy(buffer, stream + position, size_t(count));
        position += count;
        return count;
    };
    FtpReplyReader reader;
    for (int replies = 0; replies < 1000; ++replies) {
        QString lastLine;
        int lines = 0;
        FtpReply reply;
        try {
            reply = reader.read(fill, [&](const QString& line, bool last) {
                ++lines;
                if (last)
                    lastLine = line;
            });
        } catch (const IoException&) {
            return 0;
        }
        require(lines >= 1);
        require(reply.code.size() == 3);
        for (const QChar c : reply.code)
            require(c.isDigit());
        require(lastLine.startsWith(reply.code));
        reply.isSuccess();
        reply.isPreliminary();
        if (!reply.isSuccess()) {
            const FtpReplyException error = FtpReplyException::fromReply(reply.code, reply.message);
            require(error.message().startsWith(reply.code));
        }
        if (const auto value = FtpReplyReader::parseDigits(reply.message.trimmed()))
            require(*value >= 0);
        if (const auto port = FtpReplyReader::extendedPassivePort(reply.message))
            require(*port >= 1 && *port <= 65535);
        if (const auto port = FtpReplyReader::passivePort(reply.message))
            require(*port >= 1 && *port <= 65535);
        const QString directory = FtpReplyReader::workingDirectory(reply.message);
        require(directory.size() <= 1 || !directory.endsWith(QLatin1Char('/')));
    }
    return 0;
}
