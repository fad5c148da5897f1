#pragma once

#include <QByteArray>
#include <QString>
#include <functional>
#include <optional>

namespace qb {

// One reply of the control connection: its three-digit code and the text of its last line.
struct FtpReply {
    QString code;
    QString message;

    bool isSuccess() const {
        return !code.isEmpty() && code[0] >= QLatin1Char('1') && code[0] <= QLatin1Char('3');
    }
    bool isPreliminary() const { return code.startsWith(QLatin1Char('1')); }
};

// Cuts the control connection's bytes into replies and reads the values the client
// takes from reply texts. Kept apart from the sockets so that what a server sends can
// be tried on its own: the server is not trusted, so a line that is no reply, more
// than 1 MiB without a line end, or a reply past the limits below is an error rather
// than something to wait on. A reply is one line "123 text", or lines from "123-text"
// up to a line that starts with the same code and a space. Lines end at LF; any CRs
// before it are dropped.
class FtpReplyReader {
public:
    static constexpr qsizetype maxPendingBytes = 1024 * 1024;
    // The longest replies servers send are a FEAT list or a greeting banner of a few
    // dozen lines; a hundred times that is still no reply but a server that never ends.
    static constexpr qint64 maxReplyLines = 10000;
    static constexpr qint64 maxReplyBytes = 1024 * 1024;

    // Puts at most size more bytes of the stream into buffer; 0 at its end.
    using Fill = std::function<qint64(char* buffer, qint64 size)>;
    // Each line of the reply as it is read; last is set for its final line.
    using LineSink = std::function<void(const QString& line, bool last)>;

    // The next reply. EndOfStreamException when the stream ends first, IoException for
    // a line that is not part of a reply or an overlong one.
    FtpReply read(const Fill& fill, const LineSink& onLine);

    // A run of 1 to 18 ASCII digits as a number (the SIZE reply).
    static std::optional<qint64> parseDigits(const QString& text);
    // The port of "229 Entering Extended Passive Mode (|||6446|)".
    static std::optional<int> extendedPassivePort(const QString& text);
    // The port of "227 Entering Passive Mode (h1,h2,h3,h4,p1,p2)"; the address is not
    // read, so a server cannot point the client at another host.
    static std::optional<int> passivePort(const QString& text);
    // The working directory in a PWD reply text.
    static QString workingDirectory(const QString& text);

private:
    QByteArray input_;
};

} // namespace qb
