/*
 * Tests the metadata parser on movie boxes built byte by byte, and the reader that walks a file's
 * top-level boxes to find such a box. Small helpers write the boxes, so that a single field can be
 * wrong, cut short or at a limit. The parser tests pass the bytes in directly, while the reader
 * tests put them in a memory file system that counts reads and can fail on demand. The counts
 * matter as much as the facts, because they show how far the walk went and where it stopped.
 */
#include "core/video/VideoMetadata.h"
#include "core/video/VideoMetadataReader.h"

#include "core/CancellationToken.h"
#include "core/Exception.h"
#include "core/filesystems/FileSystemException.h"
#include "support/MemoryFileSystem.h"

#include <QtEndian>
#include <gtest/gtest.h>

using namespace qb;

namespace {

// Box fields are big-endian whatever the machine's own byte order is.
QByteArray be32(quint32 value) {
    QByteArray bytes(4, '\0');
    qToBigEndian(value, bytes.data());
    return bytes;
}

QByteArray be64(quint64 value) {
    QByteArray bytes(8, '\0');
    qToBigEndian(value, bytes.data());
    return bytes;
}

// The size field covers its own 4 bytes and the type as well, so an empty payload gives 8. The
// type must have at least four characters, as exactly four are copied.
QByteArray box(const char* type, const QByteArray& payload) {
    return be32(quint32(8 + payload.size())) + QByteArray(type, 4) + payload;
}

// A movie header's payload from its version byte on.
QByteArray mvhd(quint32 timeScale, quint64 duration, int version = 0) {
    // Version 0 has a 4-byte version and flags field and two 4-byte times, which puts the time
    // scale at 12 and the duration at 16. In version 1 the times take 8 bytes each, so the offsets
    // become 20 and 24, and the duration is written as 8 bytes. What is not set stays zero.
    QByteArray payload(100, '\0');
    payload[0] = char(version);
    if (version == 1) {
        qToBigEndian(timeScale, payload.data() + 20);
        qToBigEndian(duration, payload.data() + 24);
    } else {
        qToBigEndian(timeScale, payload.data() + 12);
        // Version 0 stores only 32 bits, so the cast cuts off anything above them. 0xFFFFFFFF
        // still fits and marks an undetermined duration.
        qToBigEndian(quint32(duration), payload.data() + 16);
    }
    return box("mvhd", payload);
}

// A track header's payload from its version byte on: the matrix a, b, c, d and the size,
// all in 16.16.
QByteArray tkhd(qint32 width, qint32 height, qint32 a = 0x10000, qint32 b = 0, qint32 c = 0,
                qint32 d = 0x10000, int version = 0) {
    // After the matrix start come 36 bytes of matrix and 4 each for width and height, which makes
    // the 44 added below. The entries run a, b, u, c, d, so c lies at +12 and not at +8.
    const int matrix = version == 1 ? 52 : 40;
    QByteArray payload(matrix + 44, '\0');
    payload[0] = char(version);
    qToBigEndian(a, payload.data() + matrix);
    qToBigEndian(b, payload.data() + matrix + 4);
    qToBigEndian(c, payload.data() + matrix + 12);
    qToBigEndian(d, payload.data() + matrix + 16);
    // The last matrix entry has 30 fraction bits, unlike a to d, so 0x40000000 stands for 1.
    qToBigEndian(qint32(0x40000000), payload.data() + matrix + 32);
    qToBigEndian(width, payload.data() + matrix + 36);
    qToBigEndian(height, payload.data() + matrix + 40);
    return box("tkhd", payload);
}

// Whole pixels as 16.16 fixed point. The result must fit in 32 bits with a sign, so 32767 is the
// largest argument; the biggest one used here is 16385.
constexpr qint32 px(int pixels) {
    return pixels * 65536;
}

// Converts to the 100 ns units of VideoMetadata: 75 becomes 750,000,000.
constexpr qint64 seconds(double s) {
    return qint64(s * 10'000'000);
}

// One input for the parser and its result. The bytes include the movie box's own header, and no
// expected value means that neither a duration nor a size can be found.
struct ParseCase {
    const char* name;
    QByteArray moov;
    std::optional<VideoMetadata> expected;
};

// GoogleTest picks this up to print a parameter, so a failure shows the case name and not a dump
// of its bytes.
void PrintTo(const ParseCase& c, std::ostream* os) {
    *os << c.name;
}

// The cases put track headers straight into the movie box, without the track box that surrounds
// them in real files, so the parser must not depend on that nesting.
class VideoMetadataParse : public testing::TestWithParam<ParseCase> {};

TEST_P(VideoMetadataParse, FindsDurationAndSize) {
    const ParseCase& c = GetParam();
    const auto parsed = VideoMetadata::parse(c.moov);
    // Compares presence first, so that a missing result is reported and not dereferenced below.
    EXPECT_EQ(parsed.has_value(), c.expected.has_value());
    if (parsed && c.expected)
        EXPECT_EQ(*parsed, *c.expected) << parsed->toString().toStdString();
}

// 45000 at a time scale of 600 is 75 seconds. Durations beyond 86400 seconds become 0 but keep the
// size, and a header with time scale 0 gives way to the next. 10x40 and 40x10 both cover 400, so
// the first stays. Halves round to even: 0x8000 is 0.5 and gives 0, 0x18000 is 1.5 and gives 2.
// The cut movie header keeps 19 payload bytes, one short of the end of its duration.
INSTANTIATE_TEST_SUITE_P(
    EdgeCases, VideoMetadataParse,
    testing::Values(
        ParseCase{"seventy-five seconds", box("moov", mvhd(600, 45000)), VideoMetadata{seconds(75), 0, 0}},
        ParseCase{"version 1", box("moov", mvhd(1000, 7'200'000, 1) + tkhd(px(640), px(480))),
                  VideoMetadata{seconds(7200), 640, 480}},
        ParseCase{"undetermined duration keeps the size",
                  box("moov", mvhd(600, 0xFFFFFFFF) + tkhd(px(320), px(240))), VideoMetadata{0, 320, 240}},
        ParseCase{"all-ones 64-bit duration is just too long",
                  box("moov", mvhd(600, ~0ull, 1) + tkhd(px(2), px(2))), VideoMetadata{0, 2, 2}},
        ParseCase{"zero duration", box("moov", mvhd(600, 0) + tkhd(px(320), px(240))),
                  VideoMetadata{0, 320, 240}},
        ParseCase{"longer than a day", box("moov", mvhd(1, 86401) + tkhd(px(320), px(240))),
                  VideoMetadata{0, 320, 240}},
        ParseCase{"exactly a day", box("moov", mvhd(1, 86400)), VideoMetadata{seconds(86400), 0, 0}},
        ParseCase{"zero time scale", box("moov", mvhd(0, 100)), std::nullopt},
        ParseCase{"first movie header wins", box("moov", mvhd(1, 5) + mvhd(1, 9)),
                  VideoMetadata{seconds(5), 0, 0}},
        ParseCase{"unusable first movie header", box("moov", mvhd(0, 5) + mvhd(1, 9)),
                  VideoMetadata{seconds(9), 0, 0}},
        ParseCase{"audio track and video track",
                  box("moov", mvhd(1, 3) + tkhd(0, 0) + tkhd(px(1920), px(1080))),
                  VideoMetadata{seconds(3), 1920, 1080}},
        ParseCase{"largest track wins, first of equal areas stays",
                  box("moov", tkhd(px(10), px(40)) + tkhd(px(40), px(10)) + tkhd(px(20), px(10))),
                  VideoMetadata{0, 10, 40}},
        ParseCase{"quarter turn", box("moov", tkhd(px(1920), px(1080), 0, 0x10000, -0x10000, 0)),
                  VideoMetadata{0, 1080, 1920}},
        ParseCase{"half turn keeps the size", box("moov", tkhd(px(1920), px(1080), -0x10000, 0, 0, -0x10000)),
                  VideoMetadata{0, 1920, 1080}},
        ParseCase{"width of 0x07800000", box("moov", tkhd(0x07800000, px(2))), VideoMetadata{0, 1920, 2}},
        ParseCase{"half a pixel rounds to zero", box("moov", tkhd(0x00008000, px(2))), std::nullopt},
        ParseCase{"one and a half rounds to two", box("moov", tkhd(0x00018000, px(2))),
                  VideoMetadata{0, 2, 2}},
        ParseCase{"too wide", box("moov", tkhd(px(16385), px(2))), std::nullopt},
        ParseCase{"widest allowed", box("moov", tkhd(px(16384), px(2))), VideoMetadata{0, 16384, 2}},
        ParseCase{"version 1 track header", box("moov", tkhd(px(30), px(20), 0x10000, 0, 0, 0x10000, 1)),
                  VideoMetadata{0, 30, 20}},
        ParseCase{"truncated track header", box("moov", tkhd(px(30), px(20))).chopped(1), std::nullopt},
        ParseCase{"truncated movie header", box("moov", mvhd(600, 45000)).left(8 + 8 + 19), std::nullopt},
        ParseCase{"type at the very end", QByteArray("xxxxmvhd"), std::nullopt},
        ParseCase{"empty", QByteArray(), std::nullopt}));

TEST(VideoMetadataTest, FormattedDuration) {
    // Fractions are cut and not rounded, so 3599.9 seconds stay 59:59. Hours appear from 3600 on,
    // with the minutes then padded to two digits, and a full day shows as 24 hours.
    const struct {
        double seconds;
        const char* text;
    } cases[] = {{0, "0:00"},       {75, "1:15"},      {59 * 60 + 59.9, "59:59"},
                 {3600, "1:00:00"}, {3725, "1:02:05"}, {86400, "24:00:00"}};
    for (const auto& c : cases)
        EXPECT_EQ((VideoMetadata{seconds(c.seconds), 0, 0}.formattedDuration()), QString::fromLatin1(c.text))
            << c.seconds;
}

TEST(VideoMetadataTest, TextFormListsEveryMember) {
    EXPECT_EQ(
        (VideoMetadata{seconds(75), 640, 480}.toString()),
        QStringLiteral(
            "VideoMetadata { Duration = 750000000, Width = 640, Height = 480, FormattedDuration = 1:15 }"));
}

// Counts the reads the walk makes over an in-memory file.
class CountingMemoryFileSystem : public test::MemoryFileSystem {
public:
    int reads = 0;
    qint64 bytesRead = 0;
    // When set, every range read throws as if the connection were lost, while stat and addFile
    // still work.
    bool failReads = false;
    QByteArray readFileRange(const QString& path, qint64 offset, qint32 count,
                             const CancellationToken& token) override {
        // Counts before anything can throw, so a failed attempt is included.
        ++reads;
        if (failReads)
            throw FileSystemException(FileSystemExceptionKind::ConnectionFailed, path,
                                      QStringLiteral("lost"));
        QByteArray bytes = MemoryFileSystem::readFileRange(path, offset, count, token);
        bytesRead += bytes.size();
        return bytes;
    }
};

std::optional<VideoMetadata> readFile(CountingMemoryFileSystem& fs, const QByteArray& content,
                                      std::optional<qint64> reportedSize = std::nullopt) {
    fs.addFile(QStringLiteral("/v.mp4"), content);
    FileEntry entry = fs.stat(QStringLiteral("/v.mp4"), {});
    // Changes only what the entry claims; the stored content stays whole. A reported size of 0
    // stands for a size that is not known.
    if (reportedSize)
        entry.size = *reportedSize;
    return VideoMetadataReader::read(fs, entry, {});
}

// The common good movie box: 8 bytes of header, 108 of movie header and 92 of track header, 208 in
// all.
const QByteArray movie = box("moov", mvhd(600, 45000) + tkhd(px(640), px(480)));
const VideoMetadata movieFacts{seconds(75), 640, 480};

TEST(VideoMetadataReaderTest, MovieBoxFirstTakesOneHeaderReadAndOneBoxRead) {
    CountingMemoryFileSystem fs;
    EXPECT_EQ(readFile(fs, movie + box("mdat", QByteArray(1000, 'x'))), movieFacts);
    EXPECT_EQ(fs.reads, 2);
    // The first read takes 16 bytes, enough for a header with a 64-bit size. The second starts
    // again at the front of the box, so those bytes count twice. The media box behind it is not
    // touched.
    EXPECT_EQ(fs.bytesRead, 16 + movie.size());
}

TEST(VideoMetadataReaderTest, BoxCountLimit) {
    // Empty boxes of 8 bytes each, the smallest valid size, to use up the walk's limit of 64
    // headers.
    QByteArray free63;
    for (int i = 0; i < 63; ++i)
        free63 += box("free", {});
    CountingMemoryFileSystem found;
    EXPECT_EQ(readFile(found, free63 + movie), movieFacts);
    // 63 headers, the movie box's header as the 64th, and the read of the box itself.
    EXPECT_EQ(found.reads, 65);
    CountingMemoryFileSystem tooMany;
    EXPECT_EQ(readFile(tooMany, free63 + box("free", {}) + movie), std::nullopt);
    // The limit is reached on the last free box, so the movie box right behind it is never looked
    // at.
    EXPECT_EQ(tooMany.reads, 64);
}

TEST(VideoMetadataReaderTest, MalformedBoxSizesGiveNone) {
    // Most damaged boxes are followed by a good movie box, so a walk that guessed its way past the
    // bad size would find it and fail the test. A 64-bit size must cover its 16 header bytes, and
    // ~0 would be -1 as a signed step. Explicit lengths keep the zero bytes in the literals. Taken
    // as a size, "RIFF" is 1,380,533,830, far more than the file holds.
    const struct {
        const char* name;
        QByteArray content;
    } cases[] = {
        {"64-bit size below 16", be32(1) + "free" + be64(15) + movie},
        {"negative 64-bit size", be32(1) + "free" + be64(~0ull) + movie},
        {"32-bit size of 7", be32(7) + "free" + movie},
        {"32-bit size of 2", be32(2) + "free" + movie},
        {"64-bit size cut short", be32(1) + "free" + "1234"},
        {"too short", QByteArray("\0\0\0", 3)},
        {"no movie box", box("ftyp", "isom") + box("mdat", "x")},
        {"matroska", QByteArray::fromHex("1a45dfa39f4286810142f7810142f2810442f381084282886d6174726f736b61")},
        {"avi", QByteArray("RIFF\x10\0\0\0AVI LIST", 16)},
    };
    for (const auto& c : cases) {
        CountingMemoryFileSystem fs;
        EXPECT_EQ(readFile(fs, c.content), std::nullopt) << c.name;
    }
}

TEST(VideoMetadataReaderTest, SizeFieldZeroRunsToTheEndOrStepsByEight) {
    // A size of 0 lets the media box take the rest of the file. With the file size known the walk
    // ends after this one header, and the movie box behind it counts as media data.
    const QByteArray toEnd = be32(0) + "mdat" + QByteArray(100, 'x');
    CountingMemoryFileSystem known;
    EXPECT_EQ(readFile(known, toEnd + movie), std::nullopt);
    EXPECT_EQ(known.reads, 1);
    // With no size known, the box counts as 8 bytes, and the walk finds what follows.
    CountingMemoryFileSystem unknown;
    EXPECT_EQ(readFile(unknown, be32(0) + "skip" + movie, 0), movieFacts);
    // The header of the skip box, the header of the movie box and then the box itself.
    EXPECT_EQ(unknown.reads, 3);
    // A movie box whose size field is 0 runs to the end of the file.
    CountingMemoryFileSystem movieToEnd;
    // mid(4) drops the real size field and the zero takes its place; type and payload are
    // unchanged.
    EXPECT_EQ(readFile(movieToEnd, be32(0) + movie.mid(4)), movieFacts);
}

TEST(VideoMetadataReaderTest, LargeMovieBoxIsReadOnlyToFourMebibytes) {
    // The track header lies past the first 4 MiB and is never seen.
    const QByteArray head = mvhd(600, 45000);
    // Fills the payload up to 10 MiB with zeros, which cannot look like a box type, so the track
    // header starts exactly there.
    const QByteArray filler(10 * 1024 * 1024 - head.size(), '\0');
    const QByteArray large = box("moov", head + filler + tkhd(px(640), px(480)));
    CountingMemoryFileSystem fs;
    // The duration comes from the movie header at the front; with no track header in reach the
    // size stays 0 by 0. A capped box thus gives part of the facts and not none.
    EXPECT_EQ(readFile(fs, large), (VideoMetadata{seconds(75), 0, 0}));
    EXPECT_EQ(fs.reads, 2);
    EXPECT_EQ(fs.bytesRead, 16 + VideoMetadataReader::maxMovieBoxBytes);
}

TEST(VideoMetadataReaderTest, ReadFailureGivesNoneAndCancellationPassesOn) {
    CountingMemoryFileSystem failing;
    failing.failReads = true;
    // A file system error ends in an empty result and does not reach the caller as an exception.
    EXPECT_EQ(readFile(failing, movie), std::nullopt);

    CountingMemoryFileSystem fs;
    fs.addFile(QStringLiteral("/v.mp4"), movie);
    // The entry is fetched with a token that is not cancelled, so the exception below can only
    // come from the reader. The readFile helper cannot be used, as it passes no token of its own.
    const FileEntry entry = fs.stat(QStringLiteral("/v.mp4"), {});
    CancellationSource source;
    source.cancel();
    // Cancellation must not be turned into an empty result as a read failure is, or the caller
    // would take it for a file without metadata.
    EXPECT_THROW(VideoMetadataReader::read(fs, entry, source.token()), OperationCanceled);
}

TEST(VideoMetadataReaderTest, MissingArgumentsAreNamed) {
    auto fs = std::make_shared<CountingMemoryFileSystem>();
    // A default entry is enough, because the null file system is refused before the entry's
    // content matters.
    const FileEntry entry;
    try {
        VideoMetadataReader::read(nullptr, &entry, {});
        // Reached only if nothing was thrown. The try block takes the place of EXPECT_THROW so
        // that the parameter name can be checked too.
        FAIL();
    } catch (const ArgumentNullException& error) {
        EXPECT_EQ(error.paramName(), QStringLiteral("fileSystem"));
    }
    try {
        VideoMetadataReader::read(fs, nullptr, {});
        FAIL();
    } catch (const ArgumentNullException& error) {
        EXPECT_EQ(error.paramName(), QStringLiteral("entry"));
    }
}

} // namespace
