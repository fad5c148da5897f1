// The converter against Debian's real ffmpeg and ffprobe, on media the tests make
// themselves with lavfi sources.
#include "core/platform/FfmpegVideoConverter.h"
#include "core/platform/SystemProcessRunner.h"

#include "core/video/AudioExtractionSettings.h"
#include "core/video/FfmpegArguments.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <atomic>
#include <mutex>
#include <thread>

using namespace qb;
using namespace std::chrono_literals;

namespace {

// Fixed paths, so these tests need both programs installed there and do not depend on PATH.
const QString kFfmpeg = QStringLiteral("/usr/bin/ffmpeg");
const QString kFfprobe = QStringLiteral("/usr/bin/ffprobe");

// Runs a helper program to the end; its merged output on failure.
QString runTool(const QString& program, const QStringList& arguments, bool* ok = nullptr) {
    QProcess process;
    // Merging the channels puts the tool's error text into the output that a failed check prints.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    // Waits up to five minutes (300000 ms). A program that cannot be started also gives false
    // here.
    const bool finished = process.waitForFinished(300000);
    const QString output = QString::fromUtf8(process.readAll());
    // The exit code means something only after a normal exit, so a crash is ruled out before it is
    // compared with 0.
    const bool success = finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    // A caller that passes ok judges the result itself; without it a failing tool fails the
    // current test.
    if (ok)
        *ok = success;
    else
        EXPECT_TRUE(success) << program.toStdString() << " " << arguments.join(' ').toStdString() << "\n"
                             << output.toStdString();
    return output;
}

// "codec,width,height" (or the given entries) of the first stream of a kind.
QString streamFacts(const QString& path, const QString& stream, const QString& entries) {
    // The csv=p=0 format leaves out the section name, so the answer is bare values such as
    // "h264,1280,720". Trimming removes the line end, which lets callers compare whole strings.
    return runTool(kFfprobe, {"-v", "error", "-select_streams", stream, "-show_entries", "stream=" + entries,
                              "-of", "csv=p=0", path})
        .trimmed();
}

QByteArray digest(const QString& path) {
    QFile file(path);
    // An unreadable file gives an empty digest. Two of those compare equal, so a caller must check
    // for emptiness before comparing.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return hash.result();
}

// A folder for the suite's media; each source is made when a test first needs it (ctest
// runs every test in a process of its own).
class FfmpegRealTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { folder = new QTemporaryDir(); }
    static void TearDownTestSuite() {
        // Deleting the QTemporaryDir also removes the folder with the media and outputs in it.
        delete folder;
        folder = nullptr;
    }
    static QString path(const QString& name) { return folder->filePath(name); }
    // 10 s of 1080p at 25 fps with a sine tone.
    static QString source10() {
        const QString source = path("source10.mp4");
        // Within one process the file is made once and then reused. The -t 10 stands after both
        // inputs and so limits the output; without it the two lavfi sources would never end. The
        // -nostdin option keeps ffmpeg from reading the terminal.
        if (!QFile::exists(source))
            runTool(kFfmpeg, {"-hide_banner", "-loglevel", "error",
                              "-nostdin",     "-y",        "-f",
                              "lavfi",        "-i",        "testsrc2=size=1920x1080:rate=25",
                              "-f",           "lavfi",     "-i",
                              "sine",         "-t",        "10",
                              "-c:v",         "libx264",   "-preset",
                              "ultrafast",    "-pix_fmt",  "yuv420p",
                              "-c:a",         "aac",       source});
        return source;
    }

    static QTemporaryDir* folder;
    // GoogleTest builds a new fixture object for each test, so the runner is not shared between
    // tests, while the static folder is.
    std::shared_ptr<IProcessRunner> runner = std::make_shared<SystemProcessRunner>();
    FfmpegTools tools{kFfmpeg, kFfprobe};
};

QTemporaryDir* FfmpegRealTest::folder = nullptr;

// Base settings for the conversions: H.264 in MP4 at constant quality, scaled to 720 lines, with
// AAC sound. Tests change their own copy.
VideoConversionSettings golden() {
    VideoConversionSettings settings;
    settings.container = VideoContainer::Mp4;
    settings.videoCodec = VideoCodec::H264;
    settings.videoEncoder = QStringLiteral("libx264");
    settings.qualityMode = VideoQualityMode::ConstantQuality;
    settings.quality = 50;
    settings.targetHeight = 720;
    settings.audio = {AudioCodec::Aac, 192};
    return settings;
}

// Whether any process holds text in its command line.
bool processWith(const QString& text) {
    bool found = false;
    // The -f option matches against the full command line, and "--" keeps a text that begins with
    // a dash from being read as an option. The found flag is passed because pgrep exits with 1
    // when nothing matches, which is an answer here and not a failed tool. pgrep does not report
    // itself.
    runTool(QStringLiteral("pgrep"), {"-f", "--", text}, &found);
    return found;
}

} // namespace

TEST_F(FfmpegRealTest, GoldenConversionWithProgressAndNoOverwrite) {
    FfmpegVideoConverter converter(runner, tools);
    const std::optional<VideoProbe> probe = converter.probe(source10(), {});
    // Ends the test at once, since the lines below read through the optional.
    ASSERT_TRUE(probe);
    EXPECT_EQ(probe->frameRate, 25.0);
    EXPECT_TRUE(probe->hasAudio);
    const QString output = path("clip 720p.mp4");
    // The same argument list is used for both runs, so the second one meets the file the first one
    // wrote.
    const QStringList arguments = FfmpegArguments::build(source10(), output, golden(), probe);

    std::mutex mutex;
    QList<FfmpegProgress> blocks;
    const VideoConversionOutcome outcome = converter.convert(arguments,
                                                             [&](const FfmpegProgress& block) {
                                                                 // The sink may be called from a thread other than
                                                                 // the test's, so the list is filled under a lock.
                                                                 std::lock_guard lock(mutex);
                                                                 blocks << block;
                                                             },
                                                             {});
    EXPECT_TRUE(outcome.succeeded) << outcome.toString().toStdString();
    EXPECT_EQ(outcome.exitCode, 0);
    // Must stop the test when it fails, because last() needs a list with at least one block.
    ASSERT_FALSE(blocks.isEmpty());
    EXPECT_TRUE(blocks.last().isEnd);
    VideoDuration highest{0};
    for (const FfmpegProgress& block : blocks) {
        // A block may come without an out time; such blocks are skipped and do not reset the
        // highest value.
        if (block.outTime) {
            EXPECT_GE(*block.outTime, highest) << "out time went back";
            highest = *block.outTime;
        }
    }
    // The source lasts 10 s and is written here as 100'000'000 ticks, so a tick is 100 ns and the
    // tolerance of 2'000'000 is 0.2 s. An exact match is not asked for, since encoded sound and
    // video need not end exactly at 10 s.
    EXPECT_LE(std::abs((highest - VideoDuration(100'000'000)).count()), 2'000'000)
        << videoDurationText(highest).toStdString();
    // 1920x1080 scaled to a height of 720 keeps its 16:9 shape: 720 × 16 / 9 = 1280.
    EXPECT_EQ(streamFacts(output, "v:0", "codec_name,width,height"), QStringLiteral("h264,1280,720"));

    const QByteArray before = digest(output);
    // Without this, a missing output would give two empty digests and the final comparison would
    // pass.
    ASSERT_FALSE(before.isEmpty());
    // The output exists now, so this run must be refused and reported through outputExisted. The
    // digest afterwards shows that the file's content did not change.
    const VideoConversionOutcome again = converter.convert(arguments, {}, {});
    EXPECT_FALSE(again.succeeded);
    EXPECT_TRUE(again.outputExisted) << again.toString().toStdString();
    EXPECT_EQ(digest(output), before);
}

TEST_F(FfmpegRealTest, CancellingEndsTheRunAndItsProcess) {
    const QString source = path("source60.mp4");
    // A minute of video gives the conversion enough work to be still running when the cancellation
    // comes.
    runTool(kFfmpeg, {"-hide_banner", "-loglevel", "error",
                      "-nostdin",     "-y",        "-f",
                      "lavfi",        "-i",        "testsrc2=size=640x360:rate=25",
                      "-f",           "lavfi",     "-i",
                      "sine",         "-t",        "60",
                      "-c:v",         "libx264",   "-preset",
                      "ultrafast",    "-c:a",      "aac",
                      source});
    FfmpegVideoConverter converter(runner, tools);
    const QString output = path("cancelled-output-7f3a.mp4");
    VideoConversionSettings settings = golden();
    // Drops the scaling, so the video keeps its 640x360 size.
    settings.targetHeight.reset();
    const QStringList arguments =
        FfmpegArguments::build(source, output, settings, converter.probe(source, {}));
    CancellationSource cancel;
    QElapsedTimer sinceCancel;
    std::mutex mutex;
    // convert blocks this thread, so the cancellation is asked for from inside the sink. It has to
    // surface as OperationCanceled and not as a failed outcome.
    EXPECT_THROW(converter.convert(
                     arguments,
                     [&](const FfmpegProgress& block) {
                         std::lock_guard lock(mutex);
                         // Waiting for more than 1 s of output proves that encoding is under way.
                         // The first condition keeps a later block from starting the timer again,
                         // which would shorten the measured time.
                         if (!cancel.isCancellationRequested() && block.outTime && *block.outTime > 1s) {
                             sinceCancel.start();
                             cancel.cancel();
                         }
                     },
                     cancel.token()),
                 OperationCanceled);
    // An unstarted timer is invalid. That happens when no block got past 1 s, and then the elapsed
    // time below would mean nothing.
    ASSERT_TRUE(sinceCancel.isValid()) << "no block passed 1 s";
    // The time runs from just before the cancel call until convert has thrown, so it includes
    // ending the process.
    EXPECT_LT(sinceCancel.elapsed(), 2000);
    // The output path is part of ffmpeg's command line and its name is distinctive, so a match
    // would mean that the process is still alive.
    EXPECT_FALSE(processWith(output));
}

TEST_F(FfmpegRealTest, EncodersOfDebiansFfmpeg) {
    // Counts the listing runs of the real runner.
    class CountingRunner : public SystemProcessRunner {
    public:
        // Atomic because two threads ask for the encoders below and run may be called away from
        // the test's thread.
        std::atomic<int> listings = 0;
        ProcessResult run(const ProcessRequest& request, const CancellationToken& token) override {
            // Only the listing is counted; the hardware test encodes pass through here with other
            // arguments.
            if (request.arguments == FfmpegArguments::encodersArguments())
                ++listings;
            return SystemProcessRunner::run(request, token);
        }
    };
    auto counting = std::make_shared<CountingRunner>();
    FfmpegVideoConverter converter(counting, tools);
    std::optional<VideoEncoderSupport> first;
    std::optional<VideoEncoderSupport> second;
    // Both threads ask while nothing is cached. Whichever comes first, they must share one
    // detection: equal results and a single listing run.
    std::thread a([&] { first = converter.encoders({}); });
    std::thread b([&] { second = converter.encoders({}); });
    a.join();
    b.join();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(*first, *second);
    EXPECT_EQ(counting->listings.load(), 1);

    const QSet<QString>& video = first->encoders->video();
    const QSet<QString>& audio = first->encoders->audio();
    for (const char* name : {"libx264", "libx265", "libvpx-vp9"})
        EXPECT_TRUE(video.contains(QString::fromLatin1(name))) << name;
    for (const char* name : {"aac", "libopus", "libmp3lame"})
        EXPECT_TRUE(audio.contains(QString::fromLatin1(name))) << name;
    // ffmpeg lists subtitle encoders beside the others with the flag S, and they must land in
    // neither set.
    for (const char* subtitle :
         {"srt", "subrip", "ass", "ssa", "mov_text", "webvtt", "dvdsub", "dvbsub", "text"}) {
        EXPECT_FALSE(video.contains(QString::fromLatin1(subtitle))) << subtitle;
        EXPECT_FALSE(audio.contains(QString::fromLatin1(subtitle))) << subtitle;
    }
    // No GPU here: every hardware test encode fails.
    EXPECT_TRUE(first->workingHardware->isEmpty())
        << QStringList(first->workingHardware->values()).join(' ').toStdString();
}

TEST_F(FfmpegRealTest, ProbesOfMadeFixtures) {
    const auto make = [](const QStringList& arguments) {
        // Options common to the fixtures come first; -y lets ffmpeg overwrite without asking, and
        // -nostdin keeps it from waiting for input.
        runTool(kFfmpeg, QStringList{"-hide_banner", "-loglevel", "error", "-nostdin", "-y"} + arguments);
    };
    // The rotation is stored only when the stream is copied; an encode applies it instead.
    make({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25", "-t", "1", "-c:v", "libx264", "-preset",
          "ultrafast", path("upright.mp4")});
    make({"-i", path("upright.mp4"), "-c", "copy", "-metadata:s:v:0", "rotate=90", path("rotated.mp4")});
    // Sound from the first input plus a single red PNG frame from the second, marked as an
    // attached picture in the way music files carry cover art.
    make({"-f",
          "lavfi",
          "-i",
          "sine=duration=1",
          "-f",
          "lavfi",
          "-i",
          "color=c=red:s=64x64:d=1",
          "-map",
          "0:a",
          "-map",
          "1:v",
          "-frames:v",
          "1",
          "-c:a",
          "aac",
          "-c:v",
          "png",
          "-disposition:v:0",
          "attached_pic",
          path("cover.m4a")});
    // The rate is given as a fraction: 30000 / 1001 is about 29.970, which the probe has to turn
    // into a number.
    make({"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=30000/1001", "-t", "1", "-c:v", "libx264",
          "-preset", "ultrafast", path("ntsc.mp4")});
    FfmpegVideoConverter converter(runner, tools);

    const auto rotated = converter.probe(path("rotated.mp4"), {});
    ASSERT_TRUE(rotated);
    // The stored picture is 320x240. The probe reports the size as displayed, so the 90 degree
    // turn swaps width and height.
    EXPECT_EQ(rotated->width, 240);
    EXPECT_EQ(rotated->height, 320);

    const auto cover = converter.probe(path("cover.m4a"), {});
    ASSERT_TRUE(cover);
    // A cover picture is a video stream to ffprobe but must not count as video.
    EXPECT_FALSE(cover->hasVideo);
    EXPECT_TRUE(cover->hasAudio);
    EXPECT_EQ(cover->audioCodec, QStringLiteral("aac"));
    // Checks the fixture itself: if the PNG stream were missing, hasVideo would be false for the
    // wrong reason.
    ASSERT_TRUE(streamFacts(path("cover.m4a"), "v:0", "codec_name").startsWith("png"))
        << "fixture has no cover";

    const auto ntsc = converter.probe(path("ntsc.mp4"), {});
    ASSERT_TRUE(ntsc && ntsc->frameRate);
    EXPECT_NEAR(*ntsc->frameRate, 29.97, 0.01);

    // A file that does not exist gives no probe rather than an exception.
    EXPECT_EQ(converter.probe(path("missing.mp4"), {}), std::nullopt);
}

TEST_F(FfmpegRealTest, IsFfmpegAgainstRealPrograms) {
    EXPECT_TRUE(FfmpegVideoConverter::isFfmpeg(runner, kFfmpeg, {}));
    // ffprobe also runs and exits normally, but its version line begins with its own name, so a
    // working program alone is not enough.
    EXPECT_FALSE(FfmpegVideoConverter::isFfmpeg(runner, kFfprobe, {}));
    // A program that cannot be started is answered with false; the start error does not reach the
    // caller.
    EXPECT_FALSE(FfmpegVideoConverter::isFfmpeg(runner, path("no-such-program"), {}));
}

TEST_F(FfmpegRealTest, AudioExtraction) {
    FfmpegVideoConverter converter(runner, tools);
    const QString source = source10();
    const auto probe = converter.probe(source, {});
    ASSERT_TRUE(probe);

    AudioExtractionSettings mp3;
    mp3.bitrateKbps = 192;
    mp3.sampleRate = 44100;
    // The lavfi sine source is mono, so two channels in the result can only come from this
    // setting.
    mp3.channels = 2;
    const QString mp3Path = path("source10.mp3");
    const auto encoded =
        converter.convert(AudioExtractionSettings::buildArguments(mp3, source, mp3Path, probe), {}, {});
    EXPECT_TRUE(encoded.succeeded) << encoded.toString().toStdString();
    EXPECT_EQ(streamFacts(mp3Path, "a:0", "codec_name,sample_rate,channels"), QStringLiteral("mp3,44100,2"));

    AudioExtractionSettings copy;
    copy.original = true;
    // With original set, the sound keeps its codec, so the extension follows from the probe: AAC
    // gives ".m4a". The extension carries its dot, which is why the path below is built without
    // one.
    const AudioOutputFormat format = AudioExtractionSettings::outputFormat(copy, probe);
    EXPECT_EQ(format.extension, QStringLiteral(".m4a"));
    const QString m4aPath = path("source10" + format.extension);
    const auto copied =
        converter.convert(AudioExtractionSettings::buildArguments(copy, source, m4aPath, probe), {}, {});
    EXPECT_TRUE(copied.succeeded) << copied.toString().toStdString();
    EXPECT_EQ(streamFacts(m4aPath, "a:0", "codec_name"), QStringLiteral("aac"));
}
