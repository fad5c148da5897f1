/*
 * Runs the convert_video command on real clips in a temporary folder and checks what it leaves
 * behind: output files, status line, cursor, message boxes and focus. A test first makes its
 * inputs in dir_, then sets onVideoConvert, whose return value is the dialog's answer, then
 * selects names and starts the command. The selection has to be made again before a second run.
 * New outputs are found by subtracting the names known beforehand from files(), so the tests also
 * notice files that should not be there.
 */
#include "app/controllers/MediaFlowsFixture.h"

using namespace qb;

namespace {

using VideoConversionControllerTest = MediaFlowsTest;

TEST_F(VideoConversionControllerTest, ConvertsAClipAndNeverOverwritesIt) {
    ASSERT_TRUE(makeClip(dir_ + QStringLiteral("/clip.mp4"), 1280, 720, 1, 10));
    // The expectations inside this callback count only if it is called, which the check on
    // videoDialogs after the run makes sure of.
    functionDialogs_.onVideoConvert = [](VideoConvertViewModel& model) {
        EXPECT_EQ(model.presetNames().value(model.selectedPresetIndex()), QStringLiteral("720p (HD)"));
        EXPECT_TRUE(model.outputText().contains(QStringLiteral("clip 720p.mp4")))
            << model.outputText().toStdString();
        return true;
    };
    select({QStringLiteral("clip.mp4")});
    test::runTask(vm_->commands().runAsync(QStringLiteral("convert_video")));
    // Fatal, because without an opened dialog none of the checks in the callback have run.
    ASSERT_EQ(functionDialogs_.videoDialogs.size(), 1);
    EXPECT_TRUE(dialogs_.messages.isEmpty()) << dialogs_.messages.value(0).text.toStdString();
    EXPECT_EQ(vm_->statusText(), QStringLiteral("Converted: clip 720p.mp4"));
    EXPECT_EQ(cursorName(), QStringLiteral("clip 720p.mp4"));
    EXPECT_EQ(probeStream(dir_ + QStringLiteral("/clip 720p.mp4"), QStringLiteral("v:0"),
                          QStringLiteral("codec_name,width,height")),
              QStringLiteral("h264,1280,720"));
    ASSERT_EQ(dialogs_.preparations.size(), 1);
    EXPECT_TRUE(dialogs_.preparations.first()->isFinished());
    EXPECT_EQ(dialogs_.focusRestores, 1);

    // The cursor now stands on the output, so the source is selected again for the second run.
    select({QStringLiteral("clip.mp4")});
    test::runTask(vm_->commands().runAsync(QStringLiteral("convert_video")));
    EXPECT_EQ(vm_->statusText(), QStringLiteral("Converted: clip 720p (2).mp4"));
    // The listing compares in name order: a space sorts before a dot, so "clip 720p (2).mp4" comes
    // before "clip 720p.mp4", and both come before "clip.mp4".
    EXPECT_EQ(files(), (QStringList{QStringLiteral("clip 720p (2).mp4"), QStringLiteral("clip 720p.mp4"),
                                    QStringLiteral("clip.mp4")}));
}

TEST_F(VideoConversionControllerTest, TwoClipsOfASelectionWithATextFileAndNumberedSecondRun) {
    ASSERT_TRUE(makeTestClip(dir_ + QStringLiteral("/first.mp4")));
    ASSERT_TRUE(makeTestClip(dir_ + QStringLiteral("/second.mp4")));
    QFile text(dir_ + QStringLiteral("/notes.txt"));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.close();
    // Accepts the dialog only when the model itself allows it. A refusal would cancel the run and
    // show up as missing outputs.
    functionDialogs_.onVideoConvert = [](VideoConvertViewModel& model) { return model.canConvert(); };
    const QStringList sources{QStringLiteral("first.mp4"), QStringLiteral("notes.txt"),
                              QStringLiteral("second.mp4")};
    select({QStringLiteral("first.mp4"), QStringLiteral("second.mp4"), QStringLiteral("notes.txt")});
    // The route of Functions > Convert Video...
    vm_->commands().command(QStringLiteral("convert_video"))->execute();
    // execute() hands back no task to wait for, so the restored focus serves as the sign that the
    // run has ended.
    QB_WAIT_TRUE(dialogs_.focusRestores == 1, 120000);
    EXPECT_TRUE(dialogs_.messages.isEmpty()) << dialogs_.messages.value(0).text.toStdString();
    EXPECT_EQ(vm_->statusText(), QStringLiteral("Video files converted: 2"));
    // Removing the three inputs from the listing leaves what the run has written. Exactly two
    // names must remain, so an output for notes.txt would be noticed.
    QStringList outputs = files();
    for (const QString& source : sources)
        outputs.removeAll(source);
    ASSERT_EQ(outputs.size(), 2) << files().join(QLatin1Char(',')).toStdString();
    // One output per clip, named after it; the cursor is on the last one written.
    ASSERT_TRUE(outputs[0].startsWith(QStringLiteral("first")));
    ASSERT_TRUE(outputs[1].startsWith(QStringLiteral("second")));
    EXPECT_EQ(cursorName(), outputs[1]);
    QHash<QString, QByteArray> sums;
    for (const QString& output : outputs) {
        const QString path = dir_ + QLatin1Char('/') + output;
        // ffprobe prints the bare number of seconds. Text that is no number turns into 0 and fails
        // the comparison with 5.0.
        const double duration = runTool(QStringLiteral("ffprobe"),
                                        {QStringLiteral("-v"), QStringLiteral("error"),
                                         QStringLiteral("-show_entries"), QStringLiteral("format=duration"),
                                         QStringLiteral("-of"), QStringLiteral("csv=p=0"), path})
                                    .toDouble();
        EXPECT_NEAR(duration, 5.0, 0.1) << output.toStdString();
        sums.insert(output, md5Of(path));
    }

    // Again: the outputs get numbered names and the first ones stay as they were.
    select({QStringLiteral("first.mp4"), QStringLiteral("second.mp4"), QStringLiteral("notes.txt")});
    test::runTask(vm_->commands().runAsync(QStringLiteral("convert_video")));
    EXPECT_EQ(vm_->statusText(), QStringLiteral("Video files converted: 2"));
    QStringList again = files();
    for (const QString& name : sources + outputs)
        again.removeAll(name);
    ASSERT_EQ(again.size(), 2);
    for (const QString& output : outputs) {
        // The stem ends at the last dot, so earlier dots in a name survive: "x.y.mp4" has to give
        // "x.y (2).mp4".
        const QString stem = output.left(output.lastIndexOf(QLatin1Char('.')));
        EXPECT_TRUE(again.contains(stem + QStringLiteral(" (2).mp4")))
            << again.join(QLatin1Char(',')).toStdString();
        EXPECT_EQ(md5Of(dir_ + QLatin1Char('/') + output), sums.value(output));
    }
    EXPECT_EQ(cursorName(),
              outputs[1].left(outputs[1].lastIndexOf(QLatin1Char('.'))) + QStringLiteral(" (2).mp4"));
}

TEST_F(VideoConversionControllerTest, ATruncatedFileStopsTheRunWithOneCriticalBox) {
    ASSERT_TRUE(makeTestClip(dir_ + QStringLiteral("/a.mp4")));
    ASSERT_TRUE(makeTestClip(dir_ + QStringLiteral("/c.mp4")));
    // Half of a clip: ffmpeg writes its index at the end, so this one cannot be read.
    {
        // Both files close at the end of this block, so b.mp4 is completely written before the
        // command reads it.
        QFile whole(dir_ + QStringLiteral("/a.mp4"));
        ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
        QFile half(dir_ + QStringLiteral("/b.mp4"));
        ASSERT_TRUE(half.open(QIODevice::WriteOnly));
        half.write(whole.readAll().left(whole.size() / 2));
    }
    functionDialogs_.onVideoConvert = [](VideoConvertViewModel& model) { return model.canConvert(); };
    // The other panel shows the output folder too: it is listed again for the one output.
    ASSERT_TRUE(test::runTask(vm_->rightPanel()->navigateToAsync(dir_, std::nullopt, std::nullopt, true)));
    select({QStringLiteral("a.mp4"), QStringLiteral("b.mp4"), QStringLiteral("c.mp4")});
    // Taken after the broken file is made, so that the difference later holds new names only.
    const QStringList before = files();
    test::runTask(vm_->commands().runAsync(QStringLiteral("convert_video")));
    ASSERT_EQ(dialogs_.messages.size(), 1);
    const auto& box = dialogs_.messages.first();
    EXPECT_EQ(box.icon, MessageIcon::Critical);
    EXPECT_EQ(box.title, QStringLiteral("Video conversion"));
    EXPECT_TRUE(box.text.startsWith(QStringLiteral("Could not convert b.mp4:\n"))) << box.text.toStdString();
    // ffmpeg's own words about the broken file.
    EXPECT_TRUE(box.text.contains(QStringLiteral("moov atom not found")) ||
                box.text.contains(QStringLiteral("Invalid data found")))
        << box.text.toStdString();
    QStringList made = files();
    for (const QString& name : before)
        made.removeAll(name);
    // One new file means that b.mp4 left no partial output and that c.mp4, which comes after it,
    // was not converted.
    ASSERT_EQ(made.size(), 1) << files().join(QLatin1Char(',')).toStdString();
    EXPECT_TRUE(made.first().startsWith(QStringLiteral("a"))) << made.first().toStdString();
    EXPECT_EQ(cursorName(), made.first());
    EXPECT_TRUE(vm_->rightPanel()->entryUnderCursor().has_value());
    // Neither form of the success message may appear, the count or the single name, although a.mp4
    // did succeed.
    EXPECT_NE(vm_->statusText(), QStringLiteral("Video files converted: 1"));
    EXPECT_FALSE(vm_->statusText().startsWith(QStringLiteral("Converted")));
}

} // namespace
