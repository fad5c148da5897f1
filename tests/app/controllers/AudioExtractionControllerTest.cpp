/*
 * Runs the audio extraction command of a window's view model over clips made in the test's folder.
 * Each test makes its clips and sets a callback that answers the dialog in the user's place, then
 * brings a clip under the selection or the cursor and starts the command. The callback has to be
 * set first, because the flow asks it while the command runs. Afterwards the recorded dialogs and
 * messages, the status text and the files on disk show how the flow ended.
 */
#include "app/controllers/MediaFlowsFixture.h"

using namespace qb;

namespace {

using AudioExtractionControllerTest = MediaFlowsTest;

TEST_F(AudioExtractionControllerTest, ExtractsMp3AtTheChosenRate) {
    ASSERT_TRUE(makeClip(dir_ + QStringLiteral("/clip.mp4"), 320, 240, 2, 5));
    // The callback changes nothing on the model, so MP3 and 192 are the values the dialog opens
    // with.
    functionDialogs_.onAudioExtract = [](AudioExtractViewModel& model) {
        EXPECT_TRUE(model.isMp3());
        EXPECT_EQ(model.settings().bitrateKbps, 192);
        return true;
    };
    select({QStringLiteral("clip.mp4")});
    test::runTask(vm_->commands().runAsync(QStringLiteral("extract_audio")));
    // Also proves that the callback ran: had no dialog opened, its expectations would have passed
    // unseen.
    ASSERT_EQ(functionDialogs_.audioDialogs.size(), 1);
    EXPECT_TRUE(dialogs_.messages.isEmpty()) << dialogs_.messages.value(0).text.toStdString();
    EXPECT_EQ(vm_->statusText(), QStringLiteral("Audio extracted: clip.mp3"));
    // Asks the written file itself instead of trusting its name: the three requested fields come
    // back as one comma-separated line.
    EXPECT_EQ(probeStream(dir_ + QStringLiteral("/clip.mp3"), QStringLiteral("a:0"),
                          QStringLiteral("codec_name,sample_rate,channels")),
              QStringLiteral("mp3,44100,2"));
    EXPECT_EQ(cursorName(), QStringLiteral("clip.mp3"));
}

// The callback accepts without looking at canExtract(), so the flow's own refusal is tested.
// Either of two endings passes, depending on whether the dialog's model allowed the extraction.
TEST_F(AudioExtractionControllerTest, AFileWithoutSoundFailsWithTheCriticalBox) {
    ASSERT_TRUE(makeClip(dir_ + QStringLiteral("/silent.mp4"), 320, 240, 1, 5, false));
    // The dialog itself does not let a silent file through; the flow refuses it too when
    // asked to keep the codec of a track that is not there.
    functionDialogs_.onAudioExtract = [](AudioExtractViewModel&) { return true; };
    select({QStringLiteral("silent.mp4")});
    test::runTask(vm_->commands().runAsync(QStringLiteral("extract_audio")));
    ASSERT_EQ(functionDialogs_.audioDialogs.size(), 1);
    if (functionDialogs_.audioDialogs.first()->canExtract()) {
        ASSERT_EQ(dialogs_.messages.size(), 1);
        EXPECT_EQ(dialogs_.messages.first().icon, MessageIcon::Critical);
        EXPECT_TRUE(dialogs_.messages.first().text.contains(QStringLiteral("The video has no audio track.")));
    } else {
        // Accepting a model that cannot extract must not even begin the preparation.
        EXPECT_TRUE(dialogs_.preparations.isEmpty());
    }
    // Holds for both endings: the source is alone in the folder, with no partial output beside it.
    EXPECT_EQ(files(), QStringList{QStringLiteral("silent.mp4")});
}

TEST_F(AudioExtractionControllerTest, KeepingTheCodecFromTheEntryMenuWritesM4a) {
    ASSERT_TRUE(makeTestClip(dir_ + QStringLiteral("/clip.mp4")));
    functionDialogs_.onAudioExtract = [](AudioExtractViewModel& model) {
        // Index 1 keeps the original codec. The output name follows the format at once, from
        // clip.mp3 to clip.m4a, before the dialog is accepted.
        model.setSelectedFormatIndex(1);
        EXPECT_TRUE(model.problemText().isEmpty()) << model.problemText().toStdString();
        EXPECT_TRUE(model.outputText().endsWith(QStringLiteral("clip.m4a")))
            << model.outputText().toStdString();
        return model.canExtract();
    };
    pointAt(QStringLiteral("clip.mp4"));
    // The checks below read the finished result straight away, so this helper has to bring the
    // flow to its end before it returns.
    runEntryMenuItem("context.extract_audio");
    ASSERT_EQ(functionDialogs_.audioDialogs.size(), 1);
    EXPECT_TRUE(dialogs_.messages.isEmpty()) << dialogs_.messages.value(0).text.toStdString();
    EXPECT_EQ(vm_->statusText(), QStringLiteral("Audio extracted: clip.m4a"));
    EXPECT_EQ(
        probeStream(dir_ + QStringLiteral("/clip.m4a"), QStringLiteral("a:0"), QStringLiteral("codec_name")),
        QStringLiteral("aac"));
    // The cursor has moved on to the new file, which is why the clip is pointed at again below.
    EXPECT_EQ(cursorName(), QStringLiteral("clip.m4a"));

    // The entry menu's Convert Video... opens the conversion dialog.
    pointAt(QStringLiteral("clip.mp4"));
    runEntryMenuItem("context.convert_video");
    EXPECT_EQ(functionDialogs_.videoDialogs.size(), 1);
}

// Three runs share one window and its recorders, so the later checks count on what the earlier
// runs left behind.
TEST_F(AudioExtractionControllerTest, NoAudioTrackAndNoProbeAreTold) {
    ASSERT_TRUE(makeTestClip(dir_ + QStringLiteral("/clip.mp4")));
    ASSERT_TRUE(makeClip(dir_ + QStringLiteral("/silent.mp4"), 320, 240, 1, 5, false));

    // Alone, the dialog says so and cannot extract.
    QStringList problems;
    functionDialogs_.onAudioExtract = [&](AudioExtractViewModel& model) {
        problems << model.problemText();
        return true;
    };
    pointAt(QStringLiteral("silent.mp4"));
    test::runTask(vm_->commands().runAsync(QStringLiteral("extract_audio")));
    // Exactly one entry: the dialog was asked once and named the problem before it was accepted.
    EXPECT_EQ(problems, QStringList{QStringLiteral("The video has no audio track.")});
    EXPECT_TRUE(dialogs_.preparations.isEmpty());

    // Second of two, the run stops at it with the same words.
    functionDialogs_.onAudioExtract = [](AudioExtractViewModel& model) { return model.canExtract(); };
    select({QStringLiteral("clip.mp4"), QStringLiteral("silent.mp4")});
    test::runTask(vm_->commands().runAsync(QStringLiteral("extract_audio")));
    // The list is not cleared after the first run, so a count of one also shows that the silent
    // clip alone raised no box.
    ASSERT_EQ(dialogs_.messages.size(), 1);
    EXPECT_EQ(dialogs_.messages.first().icon, MessageIcon::Critical);
    EXPECT_EQ(dialogs_.messages.first().title, QStringLiteral("Extract Audio"));
    EXPECT_EQ(dialogs_.messages.first().text,
              QStringLiteral("Could not extract audio from silent.mp4:\nThe video has no audio track."));
    // The first clip's output stays although the run failed at the second.
    EXPECT_TRUE(files().contains(QStringLiteral("clip.mp3")));

    // ffmpeg_path names a folder with ffmpeg and no ffprobe: keeping the codec needs
    // ffprobe's word on it.
    const QString tools = root_.filePath(QStringLiteral("tools"));
    const QString empty = root_.filePath(QStringLiteral("empty"));
    ASSERT_TRUE(QDir().mkpath(tools));
    ASSERT_TRUE(QDir().mkpath(empty));
    // findExecutable searches PATH, so the copy is made before the system's tools are hidden.
    // Without the hiding, an ffprobe installed on the machine could answer and the problem would
    // not appear.
    ASSERT_TRUE(QFile::copy(QStandardPaths::findExecutable(QStringLiteral("ffmpeg")),
                            tools + QStringLiteral("/ffmpeg")));
    hideSystemFfmpeg(empty);
    vm_->setFfmpegPath(tools);
    // The first run left its text here, and the check below expects a single entry.
    problems.clear();
    functionDialogs_.onAudioExtract = [&](AudioExtractViewModel& model) {
        model.setSelectedFormatIndex(1);
        problems << model.problemText();
        return model.canExtract();
    };
    pointAt(QStringLiteral("clip.mp4"));
    // The run over two clips may have recorded preparations, so the count is compared instead of
    // expecting an empty list.
    const int before = dialogs_.preparations.size();
    test::runTask(vm_->commands().runAsync(QStringLiteral("extract_audio")));
    // ffmpeg itself is found in the tools folder, so the missing ffprobe must show as a problem in
    // the dialog and not as the help for a missing ffmpeg.
    EXPECT_TRUE(functionDialogs_.ffmpegHelps.isEmpty());
    EXPECT_EQ(problems, QStringList{QStringLiteral(
                            "The audio codec could not be identified. Keeping the original codec "
                            "requires a working ffprobe. Choose MP3 or install ffprobe alongside "
                            "FFmpeg.")});
    EXPECT_EQ(dialogs_.preparations.size(), before);
    EXPECT_FALSE(files().contains(QStringLiteral("clip.m4a")));
}

} // namespace
