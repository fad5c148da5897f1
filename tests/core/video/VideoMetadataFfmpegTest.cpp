/*
 * Compares the metadata reader with ffprobe on real files that ffmpeg makes during the test. The
 * fixture finds both tools, writes its files to a temporary directory and reads them through a
 * file system that counts its reads, so the tests can check the cost of a read as well as its
 * result. Some files are changed after encoding: one gets a rotation in its track header, and
 * another is rebuilt around a huge sparse media box. The counters belong to the fixture and add
 * up, so a test sets them to 0 just before the read it measures.
 */
#include "core/video/VideoMetadataReader.h"

#include "core/CancellationToken.h"
#include "core/filesystems/FileEntry.h"
#include "core/filesystems/LocalFileSystem.h"
#include "support/PeerProcesses.h"
#include "support/ToolOutput.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>
#include <cmath>
#include <gtest/gtest.h>

using namespace qb;

namespace {

// The local file system, counting what the reader asks of it.
class CountingLocalFileSystem : public LocalFileSystem {
public:
    int reads = 0;
    // Adds up the bytes returned, not those asked for, so a read cut short by the end of the file
    // counts only what it delivered.
    qint64 bytesRead = 0;
    QByteArray readFileRange(const QString& path, qint64 offset, qint32 count,
                             const CancellationToken& token) override {
        ++reads;
        QByteArray bytes = LocalFileSystem::readFileRange(path, offset, count, token);
        bytesRead += bytes.size();
        return bytes;
    }
};

// What ffprobe reports for one file. The numbers stay 0 when a tool run fails, and the rotation
// stays empty when ffprobe prints no such line.
struct Probe {
    double duration = 0;
    int width = 0;
    int height = 0;
    QString rotation;
};

class VideoMetadataFfmpegTest : public testing::Test {
protected:
    void SetUp() override {
        ffmpeg = test::findTool(QStringLiteral("ffmpeg"));
        ffprobe = test::findTool(QStringLiteral("ffprobe"));
        // A missing tool fails the test and does not skip it. A fatal failure in SetUp also keeps
        // the test body from running with empty tool paths.
        ASSERT_FALSE(ffmpeg.isEmpty() || ffprobe.isEmpty()) << "ffmpeg is missing: run scripts/install-deps";
        ASSERT_TRUE(dir.isValid());
    }

    // A still, small picture: at a low frame rate even two hours encode in moments.
    QString make(const QString& name, const QString& source, const QStringList& output = {}) {
        const QString path = dir.filePath(name);
        QString error;
        // ffmpeg applies options to the next file named, so the input options stand before the
        // source and the caller's output options between the source and the path. No output format
        // is given, so the extension in the name selects the container.
        QStringList arguments{QStringLiteral("-v"),
                              QStringLiteral("error"),
                              QStringLiteral("-y"),
                              QStringLiteral("-f"),
                              QStringLiteral("lavfi"),
                              QStringLiteral("-i"),
                              source};
        arguments += output;
        arguments.append(path);
        const auto made = test::toolOutput(ffmpeg, arguments, &error, 300000);
        // A fatal assertion cannot be used in a function that returns a value. The path is
        // therefore returned even after a failed run, and later steps then fail on the missing
        // file.
        EXPECT_TRUE(made.has_value()) << error.toStdString();
        return path;
    }

    Probe probe(const QString& path) {
        QString error;
        // The csv=p=0 form prints the bare number without a section name, so the whole trimmed
        // output can be converted.
        const auto format = test::toolOutput(
            ffprobe,
            {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
             QStringLiteral("format=duration"), QStringLiteral("-of"), QStringLiteral("csv=p=0"), path},
            &error);
        // The nw=1 form leaves out the section lines and keeps key=value pairs, which the loop
        // below splits by prefix. Only the first video stream is asked for.
        const auto stream = test::toolOutput(ffprobe,
                                             {QStringLiteral("-v"), QStringLiteral("error"),
                                              QStringLiteral("-select_streams"), QStringLiteral("v:0"),
                                              QStringLiteral("-show_entries"),
                                              QStringLiteral("stream=width,height:stream_side_data=rotation"),
                                              QStringLiteral("-of"), QStringLiteral("default=nw=1"), path},
                                             &error);
        EXPECT_TRUE(format && stream) << error.toStdString();
        Probe result;
        if (!format || !stream)
            return result;
        result.duration = format->trimmed().toDouble();
        for (const QByteArray& line : stream->split('\n')) {
            // The numbers passed to mid are the prefix lengths: 6 for "width=", 7 for "height="
            // and 9 for "rotation=".
            if (line.startsWith("width="))
                result.width = line.mid(6).toInt();
            else if (line.startsWith("height="))
                result.height = line.mid(7).toInt();
            else if (line.startsWith("rotation="))
                result.rotation = QString::fromLatin1(line.mid(9));
        }
        return result;
    }

    // Goes through the counting file system, so the reads made here show up in its counters.
    std::optional<VideoMetadata> read(const QString& path) {
        const FileEntry entry = fs.stat(path, {});
        return VideoMetadataReader::read(fs, entry, {});
    }

    // Output options for make. The preset trades file size for speed, and the rate should equal
    // that of the source so that no frames are added or dropped.
    static QStringList x264(double rate) {
        return {QStringLiteral("-c:v"),      QStringLiteral("libx264"), QStringLiteral("-preset"),
                QStringLiteral("ultrafast"), QStringLiteral("-r"),      QString::number(rate)};
    }

    QString ffmpeg;
    QString ffprobe;
    QTemporaryDir dir;
    CountingLocalFileSystem fs;
};

TEST_F(VideoMetadataFfmpegTest, VideoOnlyFilesMatchFfprobe) {
    // ffmpeg normally writes the movie box after the media data, while +faststart moves it to the
    // front, so both orders are covered. The long files have few frames: 7200 seconds at 0.5
    // frames per second are 3600 pictures.
    const struct {
        const char* name;
        double seconds;
        double rate;
        const char* size;
        QStringList extra;
    } cases[] = {
        {"movie-last.mp4", 1, 25, "64x48", {}},
        {"movie-first.mp4", 10, 25, "160x90", {QStringLiteral("-movflags"), QStringLiteral("+faststart")}},
        {"quicktime.mov", 3, 10, "320x240", {}},
        {"ten-minutes.mp4", 600, 1, "96x64", {}},
        {"two-hours.mp4", 7200, 0.5, "64x64", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString source = QStringLiteral("color=c=blue:s=%1:r=%2:d=%3")
                                   .arg(QLatin1String(c.size))
                                   .arg(c.rate)
                                   .arg(c.seconds);
        const QString path = make(QString::fromLatin1(c.name), source, x264(c.rate) + c.extra);
        const Probe expected = probe(path);
        // Drops the reads of the earlier cases, because all cases share one file system.
        fs.reads = 0;
        const auto facts = read(path);
        ASSERT_TRUE(facts.has_value());
        // Dividing by 1e7 turns units of 100 ns into seconds. The tolerance is one frame: 0.04 s
        // at 25 frames per second, but 2 s at 0.5.
        EXPECT_NEAR(double(facts->duration) / 1e7, expected.duration, 1.0 / c.rate);
        EXPECT_NEAR(double(facts->duration) / 1e7, c.seconds, 1.0 / c.rate);
        EXPECT_EQ(facts->width, expected.width);
        EXPECT_EQ(facts->height, expected.height);
        // At most 64 box headers plus one read of the movie box.
        EXPECT_LE(fs.reads, 65);
    }
}

TEST_F(VideoMetadataFfmpegTest, AudioAndVideo) {
    const QString path = dir.filePath(QStringLiteral("both.mp4"));
    QString error;
    // Calls ffmpeg directly because make takes a single source, and this file needs a picture and
    // a tone.
    const auto made = test::toolOutput(
        ffmpeg,
        {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"),
         QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("color=c=red:s=176x144:r=25:d=4"),
         QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
         QStringLiteral("sine=frequency=440:duration=4"), QStringLiteral("-c:v"), QStringLiteral("libx264"),
         QStringLiteral("-preset"), QStringLiteral("ultrafast"), QStringLiteral("-c:a"),
         QStringLiteral("aac"), QStringLiteral("-shortest"), path},
        &error);
    ASSERT_TRUE(made.has_value()) << error.toStdString();
    const Probe expected = probe(path);
    const auto facts = read(path);
    ASSERT_TRUE(facts.has_value());
    // AAC comes in frames of 1024 samples, so sound and picture need not end at the same instant.
    // The tolerance leaves room for that.
    EXPECT_NEAR(double(facts->duration) / 1e7, expected.duration, 0.1);
    EXPECT_EQ(facts->width, 176);
    EXPECT_EQ(facts->height, 144);
    EXPECT_EQ(expected.width, 176);
}

TEST_F(VideoMetadataFfmpegTest, QuarterTurnExchangesTheSize) {
    const QString path =
        make(QStringLiteral("rotated.mp4"), QStringLiteral("color=c=red:s=320x180:r=5:d=2"),
             x264(5) + QStringList{QStringLiteral("-movflags"), QStringLiteral("+faststart")});
    // Write a quarter-turn display matrix into the video track's header, as a phone does.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    QByteArray bytes = file.readAll();
    // Finds the type field of the first track header. The file has just one track, and +faststart
    // puts the headers before the media data, where the same four bytes could turn up by chance.
    const qsizetype track = bytes.indexOf("tkhd");
    ASSERT_GT(track, 0);
    // Skips the four type bytes to the version byte and counts from there. Version 1 stores two
    // times and the duration in 8 bytes each where version 0 uses 4, so the matrix starts 12 bytes
    // later, at 52 in place of 40.
    const qsizetype matrix = track + 4 + (bytes[track + 4] == 1 ? 52 : 40);
    // The first five matrix entries in file order: a, b, u, c, d. In 16.16 fixed point 0x10000 is
    // 1, so b is 1 and c is -1, a quarter turn; the other four entries stay as ffmpeg wrote them.
    const qint32 entries[] = {0, 0x10000, 0, -0x10000, 0};
    for (int i = 0; i < 5; ++i)
        qToBigEndian(entries[i], bytes.data() + matrix + 4 * i);
    // readAll left the position at the end, so writing without this seek would append a second
    // copy.
    ASSERT_TRUE(file.seek(0));
    ASSERT_EQ(file.write(bytes), bytes.size());
    // Closing writes out the buffered data before ffprobe opens the file by its path.
    file.close();

    const Probe expected = probe(path);
    // Shows that the matrix landed in the right place; otherwise a wrong offset would look like an
    // error in the reader.
    ASSERT_FALSE(expected.rotation.isEmpty()) << "ffprobe sees no rotation";
    const auto facts = read(path);
    ASSERT_TRUE(facts.has_value());
    // ffprobe gives the stored size, 320x180, and the reader gives the size as shown, 180x320, so
    // the two are compared crosswise.
    EXPECT_EQ(facts->width, expected.height);
    EXPECT_EQ(facts->height, expected.width);
    EXPECT_EQ(facts->width, 180);
}

TEST_F(VideoMetadataFfmpegTest, MatroskaAndAviGiveNone) {
    for (const char* name : {"clip.mkv", "clip.avi"}) {
        const QString path = make(QString::fromLatin1(name), QStringLiteral("color=c=red:s=64x48:r=5:d=1"),
                                  {QStringLiteral("-c:v"), QStringLiteral("mpeg4")});
        // ffprobe finds a picture size, so the file itself is sound and the empty result comes
        // from the container type.
        EXPECT_GT(probe(path).width, 0) << name;
        EXPECT_EQ(read(path), std::nullopt) << name;
    }
}

TEST_F(VideoMetadataFfmpegTest, SixtyFourBitMediaBoxBeforeTheMovieBoxIsSkipped) {
    const QString small =
        make(QStringLiteral("small.mp4"), QStringLiteral("color=c=red:s=64x48:r=5:d=2"),
             x264(5) + QStringList{QStringLiteral("-movflags"), QStringLiteral("+faststart")});
    const QByteArray original = test::peer::readFile(small);
    const auto expected = read(small);
    ASSERT_TRUE(expected.has_value());
    const quint32 ftypSize = qFromBigEndian<quint32>(original.constData());
    // The search finds the type field; the box starts 4 bytes earlier, at its size. With
    // +faststart that is right after ftyp, which the next check confirms.
    const qsizetype moovAt = original.indexOf("moov") - 4;
    ASSERT_EQ(moovAt, qsizetype(ftypSize));
    const quint32 moovSize = qFromBigEndian<quint32>(original.constData() + moovAt);
    // The sample offsets inside this copy will not fit the new file. That does no harm, as the
    // reader never goes to the samples.
    const QByteArray moov = original.mid(moovAt, moovSize);

    // ftyp, a 64-bit mdat that runs to 5 GiB less the movie box, then the movie box; the
    // file is sparse, so it takes no room on the disk.
    const qint64 total = 5LL * 1024 * 1024 * 1024;
    // A box size includes its own header, so the 16 bytes written below are part of this number.
    // At nearly 5 GiB it does not fit in 32 bits.
    const qint64 mdatSize = total - ftypSize - moov.size();
    QByteArray mdatHeader(16, '\0');
    // A 32-bit size of 1 says that the real size follows the type as 64 bits: bytes 0 to 3 hold
    // the 1, 4 to 7 the type and 8 to 15 the size.
    qToBigEndian(quint32(1), mdatHeader.data());
    memcpy(mdatHeader.data() + 4, "mdat", 4);
    qToBigEndian(quint64(mdatSize), mdatHeader.data() + 8);
    const QString path = dir.filePath(QStringLiteral("sparse.mp4"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(original.left(ftypSize) + mdatHeader), qint64(ftypSize) + 16);
    // Seeks far past the end, and the write then leaves a gap that reads as zeros. The movie box
    // ends exactly at the total size.
    ASSERT_TRUE(file.seek(total - moov.size()));
    ASSERT_EQ(file.write(moov), moov.size());
    file.close();
    ASSERT_EQ(QFile(path).size(), total);

    fs.reads = 0;
    fs.bytesRead = 0;
    EXPECT_EQ(read(path), expected);
    // One header read each for ftyp, mdat and moov, then one read of the whole movie box. The
    // media data is stepped over, not read.
    EXPECT_EQ(fs.reads, 4);
    EXPECT_EQ(fs.bytesRead, 16 * 3 + moov.size());
}

} // namespace
