/*
 * Checks how the key=value lines that ffmpeg writes for -progress are gathered into blocks. The
 * reader remembers time and speed from line to line, and the progress line closes the block, hands
 * it out and clears what was remembered. feedAll plays the part of the caller that reads the
 * output line by line. A separate check tells progress lines from ordinary messages.
 */
#include "core/video/FfmpegProgressReader.h"
#include "core/Exception.h"

#include <gtest/gtest.h>

using namespace qb;

namespace {

// Feeds every line and collects the blocks that come out.
QList<FfmpegProgress> feedAll(FfmpegProgressReader& reader, const QStringList& lines) {
    QList<FfmpegProgress> blocks;
    for (const QString& line : lines) {
        // Most lines give nothing back; a block appears only on the line that completes it. Lines
        // left over after the last progress line therefore produce no block.
        if (auto block = reader.feed(line))
            blocks << *block;
    }
    return blocks;
}

} // namespace

TEST(FfmpegProgressReaderTest, OneBlockWithEveryTimeKey) {
    FfmpegProgressReader reader;
    const auto blocks = feedAll(reader, {"frame=125", "fps=50.0", "stream_0_0_q=28.0",
                                         "bitrate=1000.0kbits/s", "total_size=123456", "out_time_us=5000000",
                                         "out_time_ms=5000000", "out_time=00:00:05.000000", "dup_frames=0",
                                         "drop_frames=0", "speed=1.5x", "progress=continue"});
    ASSERT_EQ(blocks.size(), 1);
    // The time keys all say 5 seconds. ffmpeg writes microseconds under out_time_ms as well,
    // despite its name. VideoDuration counts units of 100 ns, so 5,000,000 microseconds become
    // 50,000,000.
    EXPECT_EQ(blocks[0], (FfmpegProgress{VideoDuration(50'000'000), 1.5, false}));
}

TEST(FfmpegProgressReaderTest, TwoBlocksDoNotLeak) {
    FfmpegProgressReader reader;
    const auto blocks =
        feedAll(reader, {"out_time_us=1000000", "speed=2x", "progress=continue", "frame=10", "progress=end"});
    ASSERT_EQ(blocks.size(), 2);
    EXPECT_EQ(blocks[0], (FfmpegProgress{VideoDuration(10'000'000), 2.0, false}));
    // The second block brought no time or speed of its own, so both must be empty and not repeat
    // the first block's values.
    EXPECT_EQ(blocks[1], (FfmpegProgress{std::nullopt, std::nullopt, true}));
}

TEST(FfmpegProgressReaderTest, TimeAndSpeedEdgeCases) {
    // The rows show the order of trust: out_time_us wins over out_time_ms whichever comes first,
    // and an unreadable out_time_us gives way to out_time. Negative times, which ffmpeg can report
    // at the start, count as unknown, as does a speed of 0. A later speed=N/A erases an earlier
    // value. 01:02:03.5 is 3723.5 seconds, or 37'235'000'000 units.
    struct Row {
        QStringList lines;
        FfmpegProgress expected;
    } rows[] = {
        {{"out_time_us=-23220", "progress=continue"}, {std::nullopt, std::nullopt, false}},
        {{"out_time=-00:00:00.023220", "progress=continue"}, {std::nullopt, std::nullopt, false}},
        {{"out_time_ms=3000000", "out_time_us=2000000", "progress=continue"},
         {VideoDuration(20'000'000), {}, false}},
        {{"out_time_us=2000000", "out_time_ms=3000000", "progress=continue"},
         {VideoDuration(20'000'000), {}, false}},
        {{"out_time=01:02:03.5", "out_time_ms=1", "progress=continue"},
         {VideoDuration(37'235'000'000), {}, false}},
        {{"out_time=N/A", "progress=continue"}, {std::nullopt, std::nullopt, false}},
        {{"out_time_us=N/A", "out_time=00:00:01.000000", "progress=continue"},
         {VideoDuration(10'000'000), {}, false}},
        {{"speed=N/A", "progress=continue"}, {std::nullopt, std::nullopt, false}},
        {{"speed=0x", "progress=continue"}, {std::nullopt, std::nullopt, false}},
        {{"speed= 0.98x ", "progress=continue"}, {std::nullopt, 0.98, false}},
        {{"speed=2x", "speed=N/A", "progress=continue"}, {std::nullopt, std::nullopt, false}},
        {{"progress=end"}, {std::nullopt, std::nullopt, true}},
        {{"progress=END"}, {std::nullopt, std::nullopt, false}},
        {{" progress = end "}, {std::nullopt, std::nullopt, true}},
    };
    for (const Row& row : rows) {
        // Each row gets a fresh reader, so that no remembered value passes from one row to the
        // next.
        FfmpegProgressReader reader;
        const auto blocks = feedAll(reader, row.lines);
        ASSERT_EQ(blocks.size(), 1) << row.lines.join(' ').toStdString();
        EXPECT_EQ(blocks[0], row.expected) << row.lines.join(' ').toStdString();
    }
}

TEST(FfmpegProgressReaderTest, ProgressLines) {
    // The key decides, not the value: it may have blanks around it, but must not be empty, and
    // capitals or other text before the equals sign mark an ordinary message. An empty value, as
    // in "progress=", is still a progress line.
    struct Row {
        const char* line;
        bool progress;
    } rows[] = {{"frame=12", true},         {"stream_1_0_q=-1.0", true},
                {" speed =1x", true},       {"=frame", false},
                {"no equals sign", false},  {"Frame=1", false},
                {"[mp4 @ 0x1] x=y", false}, {"file:out.mp4: already exists. Exiting.", false},
                {"progress=", true},        {"bitrate=N/A", true}};
    for (const Row& row : rows)
        EXPECT_EQ(FfmpegProgressReader::isProgressLine(QString::fromLatin1(row.line)), row.progress)
            << row.line;
    FfmpegProgressReader reader;
    EXPECT_EQ(reader.feed("frame=12"), std::nullopt);
    // Malformed lines are skipped without an error, while a null string is treated as a mistake of
    // the caller and throws.
    EXPECT_EQ(reader.feed("=progress"), std::nullopt);
    EXPECT_EQ(reader.feed("progress"), std::nullopt);
    EXPECT_THROW(FfmpegProgressReader::isProgressLine(QString()), ArgumentNullException);
    EXPECT_THROW(reader.feed(QString()), ArgumentNullException);
}
