/*
 * Checks how a still picture is taken from a video by two outside programs, Quick Look's qlmanage
 * and ffmpeg. The qlmanage tests replace the runner's action with a function that writes a poster
 * into the requested folder; the ffmpeg tests put a small shell script of that name on PATH. The
 * fixture points TMPDIR at a fresh folder and finds it empty after each test, so cleaning up is
 * checked on success, failure, time-out and cancellation alike.
 */
#include "core/platform/FfmpegVideoPoster.h"
#include "core/platform/QuickLookVideoPoster.h"

#include "support/RecordingProcessRunner.h"
#include "support/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace qb;
using namespace std::chrono_literals;

namespace {

const QByteArray kPng = QByteArray::fromHex("89504e470d0a1a0a") + "poster";

// Writes a poster where a program run by the request would put it, then answers result.
std::function<ProcessResult(const ProcessRequest&, const CancellationToken&)>
writesPoster(ProcessResult result, bool write = true) {
    // Captures by value, because the returned function is called long after the parameters are
    // gone.
    return [=](const ProcessRequest& request, const CancellationToken&) {
        const qsizetype folder = request.arguments.indexOf(QStringLiteral("-o"));
        // indexOf gives -1 when there is no -o, and then nothing is written; otherwise the
        // argument right after -o is the output folder.
        if (write && folder >= 0) {
            QFile file(request.arguments[folder + 1] + QStringLiteral("/movie.mov.png"));
            if (file.open(QIODevice::WriteOnly))
                file.write(kPng);
        }
        return result;
    };
}

class VideoPosterTest : public ::testing::Test {
protected:
    void SetUp() override { env.set("TMPDIR", temp.path().toUtf8()); }
    // No working folder may survive a run.
    void TearDown() override {
        EXPECT_TRUE(QDir(temp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
    }

    QTemporaryDir temp;
    test::ScopedEnvironment env;
};

} // namespace

TEST_F(VideoPosterTest, QuickLookReturnsThePosterEvenAfterAFailingExit) {
    auto runner = std::make_shared<test::RecordingProcessRunner>();
    // The run ends with exit code 1 but leaves a poster behind: the file counts, not the exit
    // code.
    runner->onRun = writesPoster(ProcessResult{1, {}, {}, false});
    QuickLookVideoPoster poster(runner);
    EXPECT_EQ(poster.render(QStringLiteral("/videos/movie.mov"), 1024, {}), kPng);
    ASSERT_EQ(runner->requests().size(), 1);
    const auto request = runner->requests().first();
    EXPECT_EQ(request.fileName, QStringLiteral("/usr/bin/qlmanage"));
    ASSERT_EQ(request.arguments.size(), 6);
    EXPECT_EQ(request.arguments.mid(0, 4), (QStringList{"-t", "-s", "1024", "-o"}));
    EXPECT_TRUE(request.arguments[4].startsWith(temp.path() + QStringLiteral("/quillbarrow-klatka-")));
    // 20 is the length of the prefix checked in the line above, from the slash to the last hyphen,
    // which leaves 32 characters for the rest of the folder name.
    EXPECT_EQ(request.arguments[4].size(), temp.path().size() + 20 + 32);
    EXPECT_EQ(request.arguments[5], QStringLiteral("/videos/movie.mov"));
    // The limit used when the constructor is given none; the next test passes 3s instead.
    EXPECT_EQ(request.timeout, std::optional<std::chrono::milliseconds>(10s));
}

TEST_F(VideoPosterTest, QuickLookGivesNothingWithoutPosterOrAfterTimeOut) {
    auto runner = std::make_shared<test::RecordingProcessRunner>();
    // The opposite case: exit code 0 but no file, which must give nothing.
    runner->onRun = writesPoster(ProcessResult{0, {}, {}, false}, false);
    QuickLookVideoPoster poster(runner, 3s);
    EXPECT_EQ(poster.render(QStringLiteral("/videos/broken.mov"), 256, {}), std::nullopt);
    // A file is written this time, yet a run marked as timed out still gives no poster.
    runner->onRun = writesPoster(ProcessResult{-1, {}, {}, true});
    EXPECT_EQ(poster.render(QStringLiteral("/videos/slow.mov"), 256, {}), std::nullopt);
    EXPECT_EQ(runner->requests().last().timeout, std::optional<std::chrono::milliseconds>(3s));
    // Cancellation must reach the caller as an exception and not be mistaken for a video without a
    // poster.
    runner->onRun = [](const ProcessRequest&, const CancellationToken&) -> ProcessResult {
        throw OperationCanceled();
    };
    EXPECT_THROW(poster.render(QStringLiteral("/videos/x.mov"), 256, {}), OperationCanceled);
}

TEST_F(VideoPosterTest, FfmpegGrabsAFrameThroughTheFileProtocol) {
    QTemporaryDir bin;
    QFile ffmpeg(bin.filePath(QStringLiteral("ffmpeg")));
    ASSERT_TRUE(ffmpeg.open(QIODevice::WriteOnly));
    // Writes the poster to its last argument, as ffmpeg would, and records the input.
    ffmpeg.write("#!/bin/sh\nfor last; do :; done\nprintf '\\211PNG\\r\\n\\032\\nposter' > \"$last\"\n"
                 "printf '%s' \"$5\" > '" +
                 bin.filePath(QStringLiteral("input")).toUtf8() + "'\n");
    // Closed before it is run: this flushes the script, and Linux refuses to execute a file that
    // is still open for writing.
    ffmpeg.close();
    ffmpeg.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    env.set("PATH", bin.path().toUtf8());

    FfmpegVideoPoster poster;
    EXPECT_EQ(poster.render(QStringLiteral("/videos/http:odd name.mkv"), 1024, {}), kPng);
    QFile input(bin.filePath(QStringLiteral("input")));
    ASSERT_TRUE(input.open(QIODevice::ReadOnly));
    // The file: prefix fixes the protocol, so the colon in the name can't be read as one, and the
    // space does not split the argument.
    EXPECT_EQ(input.readAll(), "file:/videos/http:odd name.mkv");
}

TEST_F(VideoPosterTest, FfmpegMissingOrFailingGivesNothing) {
    QTemporaryDir bin;
    env.set("PATH", bin.path().toUtf8());
    auto runner = std::make_shared<test::RecordingProcessRunner>();
    FfmpegVideoPoster poster(runner);
    // PATH has no ffmpeg yet, so the answer comes without a request to the runner.
    EXPECT_EQ(poster.render(QStringLiteral("/videos/a.mkv"), 1024, {}), std::nullopt);
    EXPECT_TRUE(runner->requests().isEmpty());

    QFile ffmpeg(bin.filePath(QStringLiteral("ffmpeg")));
    ASSERT_TRUE(ffmpeg.open(QIODevice::WriteOnly));
    ffmpeg.write("#!/bin/sh\nexit 1\n");
    ffmpeg.close();
    ffmpeg.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // Built without the recording runner, so that the failing script is really executed.
    EXPECT_EQ(FfmpegVideoPoster().render(QStringLiteral("/videos/a.mkv"), 1024, {}), std::nullopt);
}
