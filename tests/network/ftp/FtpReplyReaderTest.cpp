/*
 * Feeds scripted server bytes to the reply reader in small pieces and checks the replies, the
 * reported lines and the exceptions that come out. A stream object holds both the bytes and one
 * reader, so successive reads continue where the last one stopped. Separate checks pass reply text
 * straight to the static parsers for ports, numbers and directories.
 */
#include "network/ftp/FtpReplyReader.h"
#include "network/RemoteExceptions.h"

#include <gtest/gtest.h>

#include <QStringList>
#include <algorithm>
#include <cstring>

namespace qb {
namespace {

// A server's bytes handed over a few at a time, and the lines the reader reported.
struct Stream {
    explicit Stream(QByteArray bytes, qint64 chunk = 3) : bytes_(std::move(bytes)), chunk_(chunk) {}

    // The returned function keeps a pointer to this Stream, so it must not outlive it. Once the
    // bytes run out, count is 0, which stands for the end of the stream.
    FtpReplyReader::Fill fill() {
        return [this](char* buffer, qint64 size) -> qint64 {
            const qint64 count = std::min({chunk_, size, qint64(bytes_.size()) - position_});
            std::memcpy(buffer, bytes_.constData() + position_, size_t(count));
            position_ += count;
            return count;
        };
    }
    FtpReply next() {
        // The prefix records the last flag in the text itself, so one list comparison checks both
        // line order and which line closed each reply.
        return reader.read(fill(), [this](const QString& line, bool last) {
            lines.append(last ? QStringLiteral("last:") + line : line);
        });
    }

    // Kept across calls to next(): with chunks of 3, the fourth fill returns "\r\n2", whose final
    // byte already belongs to the following reply.
    FtpReplyReader reader;
    QStringList lines;

private:
    QByteArray bytes_;
    qint64 chunk_;
    qint64 position_ = 0;
};

TEST(FtpReplyReaderTest, ReadsSingleAndMultiLineRepliesAcrossReads) {
    // Neither "211-still" nor "212 not the end" closes the reply; that takes the opening code
    // followed by a space. The doubled "\r" and the bare "\n" check that line endings are stripped
    // leniently.
    Stream stream("220 Ready\r\n211-Features:\r\n EPSV\r\n211-still\r\n212 not the end\r\n211 End\r\r\n"
                  "331 Password\n");
    FtpReply reply = stream.next();
    EXPECT_EQ(reply.code, QStringLiteral("220"));
    EXPECT_EQ(reply.message, QStringLiteral("Ready"));
    reply = stream.next();
    EXPECT_EQ(reply.code, QStringLiteral("211"));
    EXPECT_EQ(reply.message, QStringLiteral("End"));
    reply = stream.next();
    EXPECT_EQ(reply.code, QStringLiteral("331"));
    EXPECT_EQ(stream.lines, (QStringList{QStringLiteral("last:220 Ready"), QStringLiteral("211-Features:"),
                                         QStringLiteral(" EPSV"), QStringLiteral("211-still"),
                                         QStringLiteral("212 not the end"), QStringLiteral("last:211 End"),
                                         QStringLiteral("last:331 Password")}));
    EXPECT_THROW(stream.next(), EndOfStreamException);
}

TEST(FtpReplyReaderTest, RefusesWhatIsNoReply) {
    EXPECT_THROW(Stream("hello\r\n").next(), IoException);
    EXPECT_THROW(Stream("22 short\r\n").next(), IoException);
    // The code is complete, but the stream ends before any newline, so it does not count as a
    // reply.
    EXPECT_THROW(Stream("220").next(), EndOfStreamException);
    // No newline ever arrives, so the unfinished line outgrows the limit by 10 bytes.
    Stream endless(QByteArray(FtpReplyReader::maxPendingBytes + 10, 'x'), 4096);
    EXPECT_THROW(endless.next(), IoException);
    // A reply of too many lines, each short, ends too; one line fewer is a reply.
    const auto feat = [](qint64 lines) {
        QByteArray bytes("211-Features:\r\n");
        // The opening and closing lines count too, hence the 2 subtracted.
        for (qint64 i = 0; i < lines - 2; ++i)
            bytes += " X-FEATURE\r\n";
        return bytes + "211 End\r\n";
    };
    Stream tooMany(feat(FtpReplyReader::maxReplyLines + 1), 4096);
    EXPECT_THROW(tooMany.next(), IoException);
    Stream justEnough(feat(FtpReplyReader::maxReplyLines), 4096);
    EXPECT_EQ(justEnough.next().code, QStringLiteral("211"));
    // A bare code is a whole reply.
    EXPECT_EQ(Stream("200\n").next().code, QStringLiteral("200"));
}

TEST(FtpReplyReaderTest, ReadsPortsSizesAndDirectories) {
    EXPECT_EQ(FtpReplyReader::extendedPassivePort(QStringLiteral("Extended Passive Mode (|||6446|)")), 6446);
    EXPECT_EQ(FtpReplyReader::extendedPassivePort(QStringLiteral("(!!!21!)")), 21);
    // Ports must lie in 1 to 65535, so 0 and 65536 give no value.
    EXPECT_EQ(FtpReplyReader::extendedPassivePort(QStringLiteral("(|||0|)")), std::nullopt);
    EXPECT_EQ(FtpReplyReader::extendedPassivePort(QStringLiteral("(|||65536|)")), std::nullopt);
    EXPECT_EQ(FtpReplyReader::extendedPassivePort(QStringLiteral("no port")), std::nullopt);
    EXPECT_EQ(FtpReplyReader::passivePort(QStringLiteral("Entering Passive Mode (10,0,0,1,25,10)")),
              25 * 256 + 10);
    // Parentheses are optional; the last two numbers give 4 * 256 + 1 = 1025.
    EXPECT_EQ(FtpReplyReader::passivePort(QStringLiteral("=127,0,0,1,4,1")), 1025);
    EXPECT_EQ(FtpReplyReader::passivePort(QStringLiteral("(1,2,3,4,256,1)")), std::nullopt);
    EXPECT_EQ(FtpReplyReader::passivePort(QStringLiteral("(1,2,3,4,0,0)")), std::nullopt);
    EXPECT_EQ(FtpReplyReader::parseDigits(QStringLiteral("1048576")), 1048576);
    EXPECT_EQ(FtpReplyReader::parseDigits(QStringLiteral("999999999999999999")), 999999999999999999);
    // Eighteen digits are accepted and nineteen refused, although this value would still fit in a
    // qint64.
    EXPECT_EQ(FtpReplyReader::parseDigits(QStringLiteral("1000000000000000000")), std::nullopt);
    EXPECT_EQ(FtpReplyReader::parseDigits(QStringLiteral("-1")), std::nullopt);
    // Inside the quotes a doubled quote stands for one, and the trailing slash is dropped.
    EXPECT_EQ(FtpReplyReader::workingDirectory(QStringLiteral("\"/a \"\"b\"\"/\" is current")),
              QStringLiteral("/a \"b\""));
    EXPECT_EQ(FtpReplyReader::workingDirectory(QStringLiteral("PWD = /pub//")), QStringLiteral("/pub"));
}

} // namespace
} // namespace qb
