/*
 * Checks the converter's decisions without starting a process. A scripted runner stands in for the
 * real one: a test sets its answers, calls the converter, then looks at the result and at the
 * requests the runner recorded. The tests cover recognising ffmpeg, probing, detecting encoders
 * once and sharing the answer, and judging a conversion by its output lines and exit code. Scripts
 * stay in force until replaced, so the order of steps inside a test matters.
 */
#include "core/platform/FfmpegVideoConverter.h"

#include "core/video/FfmpegArguments.h"
#include "core/video/VideoToolException.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace qb;
using namespace std::chrono_literals;

namespace {

// Answers run() through a handler and plays scripted lines for runStreaming(); records
// every request.
class ScriptedRunner : public IProcessRunner {
public:
    // When left empty, run answers with a default ProcessResult. It may be replaced between calls,
    // but not while a detection is running on another thread.
    std::function<ProcessResult(const ProcessRequest&)> onRun;
    QStringList streamLines;
    // Keeps its value from one conversion to the next, so a test that needs another code must set
    // it.
    int streamExitCode = 0;

    ProcessResult run(const ProcessRequest& request, const CancellationToken& token) override {
        // Recorded before the token is checked, so a request that is then cancelled still counts
        // as made.
        record(request);
        token.throwIfCancelled();
        return onRun ? onRun(request) : ProcessResult{};
    }
    int runStreaming(const ProcessRequest& request, const std::function<void(const QString&)>& onLine,
                     const CancellationToken&) override {
        record(request);
        // The lines are delivered on the caller's thread before this returns, so a sink has seen
        // everything once convert is back. The token is ignored; cancelling a conversion is not
        // covered with this runner.
        for (const QString& line : streamLines)
            onLine(line);
        return streamExitCode;
    }
    void start(const ProcessRequest&) override {}
    void startWithShell(const QString&) override {}

    // Returns a copy taken under the lock, so callers can walk it while other threads go on
    // recording.
    QList<ProcessRequest> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    // Compares the whole argument list, so only requests with exactly these arguments are counted.
    int countOf(const QStringList& arguments) const {
        std::lock_guard lock(mutex_);
        return static_cast<int>(
            std::count_if(requests_.cbegin(), requests_.cend(),
                          [&](const ProcessRequest& r) { return r.arguments == arguments; }));
    }

private:
    void record(const ProcessRequest& request) {
        std::lock_guard lock(mutex_);
        requests_ << request;
    }
    // Mutable so that the const readers can lock it too.
    mutable std::mutex mutex_;
    QList<ProcessRequest> requests_;
};

// The paths need not exist, because nothing is started; the tests only check that they reach the
// requests.
const FfmpegTools kTools{QStringLiteral("/opt/ff/ffmpeg"), QStringLiteral("/opt/ff/ffprobe")};

// A short form of ffmpeg's listing. The line above the dashes explains the flags and must not be
// read as an encoder, although it begins with V as the video entries do.
const QString kListing = QStringLiteral(" V..... = Video\n ------\n"
                                        " V....D libx264 H.264\n"
                                        " V....D h264_nvenc NVIDIA H.264\n"
                                        " V....D hevc_qsv Intel HEVC\n"
                                        " A....D aac AAC\n");

} // namespace

TEST(FfmpegVideoConverterTest, IsFfmpegReadsTheVersionAnswer) {
    auto runner = std::make_shared<ScriptedRunner>();
    struct Row {
        ProcessResult result;
        bool expected;
    } rows[] = {
        {{0, "  \n FFMPEG VERSION 5.1.9 Copyright", "", false}, true},
        {{0, "ffprobe version 5.1.9 Copyright", "", false}, false},
        {{1, "ffmpeg version 5.1.9", "", false}, false},
        {{-1, "", "", true}, false},
        {{0, "ffmpeg versio", "", false}, false},
    };
    for (const Row& row : rows) {
        // The lambda refers to the current row, which is enough because isFfmpeg has finished with
        // it before the loop moves on.
        runner->onRun = [&](const ProcessRequest&) { return row.result; };
        EXPECT_EQ(FfmpegVideoConverter::isFfmpeg(runner, "/x/ffmpeg", {}), row.expected)
            << row.result.standardOutput.toStdString();
    }
    const ProcessRequest asked = runner->requests().last();
    EXPECT_EQ(asked.fileName, QStringLiteral("/x/ffmpeg"));
    EXPECT_EQ(asked.arguments, (QStringList{"-hide_banner", "-version"}));
    EXPECT_EQ(asked.timeout, std::optional<std::chrono::milliseconds>(20s));
    // A program that cannot be started is simply not ffmpeg, so the exception becomes false.
    // Cancellation below is no answer about the program and has to reach the caller.
    runner->onRun = [](const ProcessRequest&) -> ProcessResult {
        throw ProcessStartException("No such file");
    };
    EXPECT_FALSE(FfmpegVideoConverter::isFfmpeg(runner, "/x/ffmpeg", {}));
    runner->onRun = [](const ProcessRequest&) -> ProcessResult { throw OperationCanceled(); };
    EXPECT_THROW(FfmpegVideoConverter::isFfmpeg(runner, "/x/ffmpeg", {}), OperationCanceled);
    EXPECT_THROW(FfmpegVideoConverter::isFfmpeg(nullptr, "/x/ffmpeg", {}), ArgumentNullException);
}

TEST(FfmpegVideoConverterTest, ProbeRunsFfprobeOnlyWhenThereIsOne) {
    auto runner = std::make_shared<ScriptedRunner>();
    // Without an ffprobe path there is nothing to ask: the probe is empty, and the request list
    // shows that the runner was never used.
    FfmpegVideoConverter withoutProbe(runner, FfmpegTools{QStringLiteral("/opt/ff/ffmpeg"), std::nullopt});
    EXPECT_EQ(withoutProbe.probe("/v.mp4", {}), std::nullopt);
    EXPECT_TRUE(runner->requests().isEmpty());

    FfmpegVideoConverter converter(runner, kTools);
    runner->onRun = [](const ProcessRequest&) {
        return ProcessResult{0, R"({"streams":[{"codec_type":"video","width":640,"height":360}]})", "",
                             false};
    };
    const auto probe = converter.probe("/v.mp4", {});
    ASSERT_TRUE(probe);
    EXPECT_EQ(probe->width, 640);
    EXPECT_EQ(runner->requests().last().fileName, QStringLiteral("/opt/ff/ffprobe"));
    EXPECT_EQ(runner->requests().last().arguments, FfmpegArguments::probeArguments("/v.mp4"));
    EXPECT_EQ(runner->requests().last().timeout, std::optional<std::chrono::milliseconds>(60s));
    // Valid JSON does not help when the exit code is not 0: the result is still empty.
    runner->onRun = [](const ProcessRequest&) { return ProcessResult{1, "{}", "Invalid data", false}; };
    EXPECT_EQ(converter.probe("/v.mp4", {}), std::nullopt);
    runner->onRun = [](const ProcessRequest&) { return ProcessResult{-1, "", "", true}; };
    EXPECT_EQ(converter.probe("/v.mp4", {}), std::nullopt);
    runner->onRun = [](const ProcessRequest&) -> ProcessResult { throw ProcessStartException("denied"); };
    EXPECT_EQ(converter.probe("/v.mp4", {}), std::nullopt);
    // Failures to run or read are turned into an empty probe, but a cancellation is passed on.
    runner->onRun = [](const ProcessRequest&) -> ProcessResult { throw OperationCanceled(); };
    EXPECT_THROW(converter.probe("/v.mp4", {}), OperationCanceled);
}

TEST(FfmpegVideoConverterTest, DetectionTestsOnlyListedHardwareAndIsCached) {
    auto runner = std::make_shared<ScriptedRunner>();
    runner->onRun = [](const ProcessRequest& request) {
        if (request.arguments == FfmpegArguments::encodersArguments())
            return ProcessResult{0, kListing, "", false};
        // The NVIDIA test fails, the Intel one works.
        const bool nvenc = request.arguments.contains(QStringLiteral("h264_nvenc"));
        return ProcessResult{nvenc ? 1 : 0, "", "", false};
    };
    FfmpegVideoConverter converter(runner, kTools);
    const VideoEncoderSupport support = converter.encoders({});
    // The video set holds what ffmpeg lists, including h264_nvenc, whose test fails. Only
    // workingHardware is narrowed to encoders that passed.
    EXPECT_EQ(support.encoders->video(), (QSet<QString>{"libx264", "h264_nvenc", "hevc_qsv"}));
    EXPECT_EQ(*support.workingHardware, (QSet<QString>{"hevc_qsv"}));
    QStringList tested;
    for (const ProcessRequest& request : runner->requests()) {
        if (request.arguments != FfmpegArguments::encodersArguments()) {
            // The encoder name is the twelfth argument of a test encode. If that command gains or
            // loses an argument before it, this index has to move too.
            tested << request.arguments[11];
            EXPECT_EQ(request.timeout, std::optional<std::chrono::milliseconds>(20s));
        } else {
            EXPECT_EQ(request.timeout, std::optional<std::chrono::milliseconds>(30s));
        }
    }
    // libx264 is missing because only hardware encoders need a test run. The comparison also fixes
    // the order of the tests.
    EXPECT_EQ(tested, (QStringList{"h264_nvenc", "hevc_qsv"}));
    // Cached: the same objects, and nothing runs again.
    const qsizetype runs = runner->requests().size();
    EXPECT_EQ(converter.encoders({}), support);
    EXPECT_EQ(runner->requests().size(), runs);
}

TEST(FfmpegVideoConverterTest, FailedDetectionIsReportedAndRetried) {
    auto runner = std::make_shared<ScriptedRunner>();
    // Exit code 0 with no encoder in the text still counts as a failure. There is no error output
    // to quote, so the message names the call and its exit code.
    runner->onRun = [](const ProcessRequest&) { return ProcessResult{0, "nothing useful", "", false}; };
    FfmpegVideoConverter converter(runner, kTools);
    try {
        converter.encoders({});
        // FAIL leaves the test at once, so the later steps do not run on a wrong start.
        FAIL() << "no error";
    } catch (const VideoToolException& e) {
        EXPECT_EQ(e.message(), QStringLiteral("ffmpeg -encoders: 0"));
    }
    runner->onRun = [](const ProcessRequest&) {
        // The message is taken from the error output: the empty line and the "[info]" line are
        // dropped, which leaves three of the five lines.
        return ProcessResult{1, "", "line 1\n\n[info] chatter\nUnknown option\nfatal\n", false};
    };
    try {
        converter.encoders({});
        FAIL() << "no error";
    } catch (const VideoToolException& e) {
        EXPECT_EQ(e.message(), QStringLiteral("line 1\nUnknown option\nfatal"));
    }
    runner->onRun = [](const ProcessRequest&) -> ProcessResult {
        throw ProcessStartException("Permission denied");
    };
    try {
        converter.encoders({});
        FAIL() << "no error";
    } catch (const VideoToolException& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Permission denied"));
        // The start error is kept inside the reported one, so a caller can still get at the
        // original type.
        EXPECT_THROW(std::rethrow_exception(e.inner()), ProcessStartException);
    }
    runner->onRun = [](const ProcessRequest& request) {
        return ProcessResult{0, request.arguments == FfmpegArguments::encodersArguments() ? kListing : "", "",
                             false};
    };
    EXPECT_TRUE(converter.encoders({}).encoders->video().contains("libx264"));
    // Three failures and one success make four listings. A failure is therefore not cached, and
    // the next call tries again.
    EXPECT_EQ(runner->countOf(FfmpegArguments::encodersArguments()), 4);
}

TEST(FfmpegVideoConverterTest, ACancelledWaiterLeavesTheDetectionToTheOthers) {
    std::mutex gate;
    std::condition_variable opened;
    bool open = false;
    auto runner = std::make_shared<ScriptedRunner>();
    runner->onRun = [&](const ProcessRequest& request) {
        if (request.arguments == FfmpegArguments::encodersArguments()) {
            std::unique_lock lock(gate);
            // Holds the detection in its first step until the test opens the gate. The condition
            // is tested under the lock, so opening the gate early is not missed.
            opened.wait(lock, [&] { return open; });
            return ProcessResult{0, kListing, "", false};
        }
        return ProcessResult{1, "", "", false};
    };
    FfmpegVideoConverter converter(runner, kTools);
    CancellationSource first;
    std::optional<VideoEncoderSupport> second;
    std::thread waiter([&] { second = converter.encoders({}); });
    // Either thread may be the one that starts the detection; the result has to be the same if
    // that is the cancelled one.
    std::thread cancelled([&] { EXPECT_THROW(converter.encoders(first.token()), OperationCanceled); });
    // Gives both threads time to enter encoders and wait on the detection before one of them is
    // cancelled.
    std::this_thread::sleep_for(100ms);
    first.cancel();
    // The gate is still closed here, so this join returns only if the cancelled caller stops
    // waiting on its own. Opening the gate first would let it finish normally and prove nothing.
    cancelled.join();
    {
        std::lock_guard lock(gate);
        open = true;
    }
    opened.notify_all();
    waiter.join();
    ASSERT_TRUE(second);
    EXPECT_EQ(converter.encoders({}), *second);
    // One listing in total: the cancellation neither stopped the shared run nor caused a second
    // one, and the call above was served from the cache.
    EXPECT_EQ(runner->countOf(FfmpegArguments::encodersArguments()), 1);
}

TEST(FfmpegVideoConverterTest, ConversionOutcomes) {
    auto runner = std::make_shared<ScriptedRunner>();
    FfmpegVideoConverter converter(runner, kTools);
    QList<FfmpegProgress> blocks;
    const FfmpegProgressSink sink = [&](const FfmpegProgress& p) { blocks << p; };

    // A "progress=" line closes a block, so these five lines make two blocks, the first with a
    // frame count and 0.5 s.
    runner->streamLines = {"frame=1", "out_time_us=500000", "progress=continue", "out_time_us=1000000",
                           "progress=end"};
    const VideoConversionOutcome ok = converter.convert({"-i", "x"}, sink, {});
    EXPECT_EQ(ok, (VideoConversionOutcome{true, 0, QString(), false}));
    ASSERT_EQ(blocks.size(), 2);
    EXPECT_TRUE(blocks[1].isEnd);
    EXPECT_EQ(runner->requests().last().fileName, kTools.ffmpegPath);
    EXPECT_EQ(runner->requests().last().arguments, (QStringList{"-i", "x"}));
    // Detection and probing have time limits, but a conversion may take as long as it needs.
    EXPECT_EQ(runner->requests().last().timeout, std::nullopt);

    // The exit code is still 0, but no "progress=end" arrived, and that alone makes the conversion
    // a failure.
    runner->streamLines = {"out_time_us=500000", "progress=continue"};
    EXPECT_FALSE(converter.convert({}, {}, {}).succeeded);

    // ffmpeg's message outweighs both good signs, the end block and exit code 0: nothing was
    // converted because the output was already there.
    runner->streamLines = {"File 'file:/o.mp4' already exists. Exiting.", "progress=end"};
    runner->streamExitCode = 0;
    const VideoConversionOutcome existed = converter.convert({}, {}, {});
    EXPECT_FALSE(existed.succeeded);
    EXPECT_TRUE(existed.outputExisted);
    EXPECT_EQ(existed.errorText, QStringLiteral("File 'file:/o.mp4' already exists. Exiting."));

    // The opposite case: the end block arrived, but exit code 1 decides. The progress line is left
    // out of the error text.
    runner->streamLines = {"progress=end", "Conversion failed!"};
    runner->streamExitCode = 1;
    EXPECT_EQ(converter.convert({}, {}, {}), (VideoConversionOutcome{false, 1, "Conversion failed!", false}));

    // A damaged file makes ffmpeg complain about every frame: only a window is kept, and
    // the error text is still the last six lines.
    runner->streamLines.clear();
    // The numbers run from 0 to 99999, so the last six lines are 99994 to 99999. The "[h264 @
    // 0x1]" prefix must not be filtered out as "[info]" lines are. The exit code is still 1 from
    // the step above.
    for (int i = 0; i < 100000; ++i)
        runner->streamLines << QStringLiteral("[h264 @ 0x1] error while decoding MB %1").arg(i);
    const VideoConversionOutcome damaged = converter.convert({}, {}, {});
    EXPECT_EQ(damaged.errorText.split('\n').size(), 6);
    EXPECT_TRUE(damaged.errorText.endsWith(QStringLiteral("MB 99999")));
    EXPECT_TRUE(damaged.errorText.startsWith(QStringLiteral("[h264 @ 0x1] error while decoding MB 99994")));
}

TEST(FfmpegVideoConverterTest, TailOf) {
    const QStringList nine{"one", "two", "  three  ", "", "[INFO] skipped", "four", "five", "six", "seven"};
    // Dropping the blank and the "[INFO]" line leaves seven of the nine. The last six are kept, so
    // "one" falls away, and "three" loses its spaces.
    EXPECT_EQ(FfmpegVideoConverter::tailOf(nine), QStringLiteral("two\nthree\nfour\nfive\nsix\nseven"));
    EXPECT_EQ(FfmpegVideoConverter::tailOf({"", "   ", "\t"}), QString());
    EXPECT_EQ(FfmpegVideoConverter::tailOf({}), QString());
}

TEST(FfmpegVideoConverterTest, ConstructorArguments) {
    EXPECT_THROW(FfmpegVideoConverter(nullptr, kTools), ArgumentNullException);
    // Default tools have no ffmpeg path, which is refused in the same way as a missing runner. A
    // missing ffprobe path, by contrast, is allowed.
    EXPECT_THROW(FfmpegVideoConverter(std::make_shared<ScriptedRunner>(), FfmpegTools{}),
                 ArgumentNullException);
    FfmpegVideoConverter converter(std::make_shared<ScriptedRunner>(), kTools);
    // An empty path is the caller's mistake and throws, unlike a file that cannot be probed, which
    // gives an empty result.
    EXPECT_THROW(converter.probe(QString(), {}), ArgumentNullException);
}
