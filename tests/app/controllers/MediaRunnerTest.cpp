/*
 * Plays the video conversion and audio extraction commands from selection to result: which entries
 * are offered, what happens when ffmpeg is missing, cancelled, fails or loses a race for its
 * output name, and which files remain. Most tests set the answers of the dialog doubles first,
 * since a command asks for them while it runs, then place the selection and run the command. Tests
 * that have to act during a conversion poll with a timer, whose callback runs in the event loop
 * while the command is awaited. The last two check the progress texts and the menu scopes by
 * direct calls, without converting anything.
 */
#include "app/controllers/FunctionFlowsFixture.h"
#include "app/controllers/MediaFlowsFixture.h"
#include "app/viewmodels/FlowControllers.h"
#include "app/viewmodels/MainWindowViewModelParts.h"
#include "app/viewmodels/RuntimeSettings.h"
#include "core/scheduling/BlockingWorkPool.h"

#include <QThreadPool>

using namespace qb;

namespace {

using MediaRunnerTest = MediaFlowsTest;
using MediaRunnerScopesTest = FunctionFlowsTest;

// Three commands share one window, so the recorded dialogs, messages and focus returns add up from
// one step to the next.
TEST_F(MediaRunnerTest, OnlyTheVideosOfTheSelectionAreOffered) {
    ASSERT_TRUE(makeClip(dir_ + QStringLiteral("/a.mp4"), 320, 240, 1, 5, false));
    // The copy has MP4 content under another extension, which is enough here because nothing is
    // converted.
    ASSERT_TRUE(QFile::copy(dir_ + QStringLiteral("/a.mp4"), dir_ + QStringLiteral("/b.mkv")));
    QFile text(dir_ + QStringLiteral("/notes.txt"));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.close();
    select({QStringLiteral("a.mp4"), QStringLiteral("b.mkv"), QStringLiteral("notes.txt")});
    test::runTask(vm_->commands().runAsync(QStringLiteral("convert_video")));
    ASSERT_EQ(functionDialogs_.videoDialogs.size(), 1);
    QStringList offered;
    for (const FileEntry& entry : functionDialogs_.videoDialogs.first()->entries())
        offered << entry.name;
    EXPECT_EQ(offered, (QStringList{QStringLiteral("a.mp4"), QStringLiteral("b.mkv")}));
    // Declined: nothing runs, focus returns.
    EXPECT_TRUE(dialogs_.preparations.isEmpty());
    EXPECT_EQ(dialogs_.focusRestores, 1);

    // A text file alone is refused before ffmpeg is looked for.
    select({QStringLiteral("notes.txt")});
    test::runTask(vm_->commands().runAsync(QStringLiteral("convert_video")));
    ASSERT_EQ(dialogs_.messages.size(), 1);
    EXPECT_EQ(dialogs_.messages.first().text,
              QStringLiteral("Select the video files (e.g. MP4, MOV, MKV) you want to convert."));
    EXPECT_EQ(dialogs_.messages.first().icon, MessageIcon::Warning);
    // Still the one dialog from the first command, so the refusal came before the options were
    // shown.
    EXPECT_EQ(functionDialogs_.videoDialogs.size(), 1);

    // Extraction of a selection that is not all MP4 does nothing but return the focus.
    select({QStringLiteral("a.mp4"), QStringLiteral("b.mkv")});
    test::runTask(vm_->commands().runAsync(QStringLiteral("extract_audio")));
    EXPECT_TRUE(functionDialogs_.audioDialogs.isEmpty());
    EXPECT_EQ(dialogs_.messages.size(), 1);
    // One return of the focus for each of the three commands: the declined dialog, the refused
    // text file and the extraction that did nothing.
    EXPECT_EQ(dialogs_.focusRestores, 3);
}

// The clip exists only in memory, where ffmpeg could not open it by path. The cursor entry is used
// here, without a selection.
TEST_F(MediaRunnerTest, VideosOnAnotherFileSystemAreRefusedBeforeFfmpegIsSought) {
    auto memory = std::make_shared<test::MemoryFileSystem>();
    memory->addDirectory(QStringLiteral("/m"));
    memory->addFile(QStringLiteral("/m/clip.mp4"), QByteArray("x"));
    FilePanelViewModel* panel = vm_->leftPanel();
    ASSERT_TRUE(test::runTask(panel->setFileSystemAsync(memory, QStringLiteral("/m"))));
    // With ffmpeg hidden, a search would fail and open the help, which is what gives the empty
    // list of helps at the end its meaning.
    hideSystemFfmpeg(root_.path());
    for (int row = 0; row < int(panel->rows().size()); ++row) {
        panel->setCursor(row);
        if (panel->entryUnderCursor() && panel->entryUnderCursor()->name == QLatin1String("clip.mp4"))
            break;
    }
    test::runTask(vm_->commands().runAsync(QStringLiteral("convert_video")));
    ASSERT_EQ(dialogs_.messages.size(), 1);
    EXPECT_EQ(
        dialogs_.messages.first().text,
        QStringLiteral("Only files on a local disk can be converted. Copy them from the server or archive "
                       "first."));
    // Extraction has the same restriction and reports it under its own title.
    test::runTask(vm_->commands().runAsync(QStringLiteral("extract_audio")));
    ASSERT_EQ(dialogs_.messages.size(), 2);
    EXPECT_EQ(dialogs_.messages.last().title, QStringLiteral("Extract Audio"));
    // Had ffmpeg been sought, its help would have opened.
    EXPECT_TRUE(functionDialogs_.ffmpegHelps.isEmpty());
}

TEST_F(MediaRunnerTest, CancellingRemovesThePartialOutputAndStopsFfmpeg) {
    // Thirty seconds at 25 frames make 750 frames of 1280 by 720, which keeps ffmpeg busy long
    // enough for the timer to step in.
    ASSERT_TRUE(makeClip(dir_ + QStringLiteral("/long.mp4"), 1280, 720, 30, 25, false));
    // Accepts the dialog with the options it opens with.
    functionDialogs_.onVideoConvert = [](VideoConvertViewModel&) { return true; };
    // Cancel once ffmpeg has reported its speed.
    QTimer watch;
    bool cancelled = false;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        // The timer starts before the command does, so at first there is no preparation to look
        // at. After the cancel the flag keeps later ticks from asking again.
        if (cancelled || dialogs_.preparations.isEmpty())
            return;
        const auto model = dialogs_.preparations.last();
        // The multiplication sign appears once a speed is known; until then the details show a
        // dash in its place.
        if (model->details().contains(QStringLiteral("×"))) {
            cancelled = true;
            model->requestCancel();
        }
    });
    watch.start(20);
    // Both panels show the output folder: neither is listed again.
    ASSERT_TRUE(test::runTask(vm_->rightPanel()->navigateToAsync(dir_, std::nullopt, std::nullopt, true)));
    select({QStringLiteral("long.mp4")});
    // Placed after select and the right panel's navigation, because both list a folder and would
    // be counted.
    countListings();
    test::runTask(vm_->commands().runAsync(QStringLiteral("convert_video")));
    watch.stop();
    EXPECT_TRUE(cancelled) << "no progress was shown before the conversion ended";
    EXPECT_EQ(vm_->statusText(), QStringLiteral("Video conversion cancelled."));
    EXPECT_EQ(listings_, 0);
    // The source alone is left, so the partial output was removed before the command's task ended.
    EXPECT_EQ(files(), QStringList{QStringLiteral("long.mp4")});
    EXPECT_EQ(ffmpegChildren(), 0);
    EXPECT_TRUE(dialogs_.messages.isEmpty());
}

// The window closes while ffmpeg writes its output (its view model is disposed, as the
// close does): ffmpeg stops, and once it has ended its half-written output goes,
// although every await of the flow ended with the window.
TEST_F(MediaRunnerTest, ClosingTheWindowMidConversionStopsFfmpegAndRemovesTheHalfWrittenOutput) {
    ASSERT_TRUE(makeClip(dir_ + QStringLiteral("/long.mp4"), 1280, 720, 30, 25, false));
    functionDialogs_.onVideoConvert = [](VideoConvertViewModel&) { return true; };
    select({QStringLiteral("long.mp4")});
    // Any other file in the folder with at least one byte counts as output, so the test need not
    // know the name the conversion chose.
    const auto writtenOutput = [this] {
        for (const QFileInfo& file : QDir(dir_).entryInfoList(QDir::Files))
            if (file.fileName() != QLatin1String("long.mp4") && file.size() > 0)
                return true;
        return false;
    };
    QTimer watch;
    bool closed = false;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        // Both conditions together mean that ffmpeg is running and has already put bytes on disk,
        // so the window closes in the middle of the writing.
        if (!closed && ffmpegChildren() > 0 && writtenOutput()) {
            closed = true;
            vm_->dispose();
        }
    });
    watch.start(20);
    // The task is kept instead of being run to its end, because the test has to wait first for the
    // close and then for the flow to finish without its window.
    auto converting = vm_->commands().runAsync(QStringLiteral("convert_video"));
    QB_WAIT_TRUE(closed, 120000);
    watch.stop();
    QB_WAIT_TRUE(converting.isReady(), 30000);
    // ffmpeg may have run on to its end: either way nothing of this run may stay.
    QB_WAIT_EQ(ffmpegChildren(), 0, 120000);
    // Work handed to the pool goes on after the flow has ended, so the folder is read only when
    // the pool is idle; a removal still queued there would otherwise be missed.
    ASSERT_TRUE(BlockingWorkPool::instance()->waitForDone(60000));
    EXPECT_EQ(files(), QStringList{QStringLiteral("long.mp4")});
}

// The command runs three times: the help is closed without a result, then a program is picked in
// it, and finally the stored program is used without any help.
TEST_F(MediaRunnerTest, MissingFfmpegOpensTheHelpWhichStoresAPickedProgram) {
    ASSERT_TRUE(makeClip(dir_ + QStringLiteral("/clip.mp4"), 320, 240, 1, 5));
    const QString empty = root_.filePath(QStringLiteral("empty"));
    const QString tools = root_.filePath(QStringLiteral("tools"));
    ASSERT_TRUE(QDir().mkpath(empty));
    ASSERT_TRUE(QDir().mkpath(tools));
    const QString copy = tools + QStringLiteral("/ffmpeg");
    // QFile::copy also copies the permissions, so the copy can be run. It lies outside the folders
    // that hideSystemFfmpeg hides and outside the PATH folder, so it is found only by being
    // picked.
    ASSERT_TRUE(QFile::copy(QStandardPaths::findExecutable(QStringLiteral("ffmpeg")), copy));
    hideSystemFfmpeg(empty);

    // Closed without finding anything: the flow ends with the focus only.
    select({QStringLiteral("clip.mp4")});
    test::runTask(vm_->commands().runAsync(QStringLiteral("convert_video")));
    ASSERT_EQ(functionDialogs_.ffmpegHelps.size(), 1);
    EXPECT_TRUE(functionDialogs_.videoDialogs.isEmpty());
    EXPECT_TRUE(dialogs_.messages.isEmpty());
    EXPECT_EQ(dialogs_.focusRestores, 1);

    // ffprobe (which the locator does not see) and /bin/true (which runs, exits with 0
    // and does not answer like ffmpeg) are refused and the stored setting kept; the
    // copy of ffmpeg is taken and stored, and the conversion goes on.
    vm_->parts().runtimeSettings->saveRuntimeConfig();
    const QString settingsFile = root_.filePath(QStringLiteral("config/settings.toml"));
    // The settings were saved just before, so there is a file to compare with. A refused pick that
    // changed a single byte of it would give another digest.
    const QByteArray settingsBefore = md5Of(settingsFile);
    ASSERT_FALSE(settingsBefore.isEmpty());
    ScriptedPicker picker;
    // The picker gives these in order: two programs to refuse, then the one to accept.
    picker.answers = {QStringLiteral("/usr/bin/ffprobe"), QStringLiteral("/bin/true"), copy};
    QStringList statuses;
    QList<QByteArray> settingsWhileRefused;
    // The coroutine works on the test's local variables by reference. That holds because runTask
    // returns only after the command, and with it this help dialog, has ended.
    functionDialogs_.onFfmpegMissing = [&](FfmpegMissingViewModel& model) -> qb::Task<void> {
        for (int refused = 0; refused < 2; ++refused) {
            auto picking = model.pickProgramAsync(&picker);
            co_await std::move(picking);
            statuses << model.statusText();
            settingsWhileRefused << md5Of(settingsFile);
            EXPECT_FALSE(model.foundTools());
            // A refusal has to leave the model idle again, or the next pick in the same dialog
            // could not start.
            EXPECT_TRUE(model.isIdle());
        }
        auto last = model.pickProgramAsync(&picker);
        co_await std::move(last);
        EXPECT_TRUE(model.foundTools());
    };
    // Accepts only if the dialog regards its options as complete, so an unusable set shows up as a
    // conversion that did not happen.
    functionDialogs_.onVideoConvert = [](VideoConvertViewModel& model) { return model.canConvert(); };
    select({QStringLiteral("clip.mp4")});
    test::runTask(vm_->commands().runAsync(QStringLiteral("convert_video")));
    EXPECT_EQ(statuses,
              (QStringList{QStringLiteral("The selected file is not the FFmpeg program: /usr/bin/ffprobe"),
                           QStringLiteral("The selected file is not the FFmpeg program: /bin/true")}));
    EXPECT_EQ(settingsWhileRefused, (QList<QByteArray>{settingsBefore, settingsBefore}));
    ASSERT_EQ(functionDialogs_.videoDialogs.size(), 1);
    EXPECT_EQ(vm_->settings().general.ffmpegPath, copy);
    QFile stored(settingsFile);
    ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
    EXPECT_TRUE(QString::fromUtf8(stored.readAll())
                    .contains(QStringLiteral("ffmpeg_path = \"") + copy + QLatin1Char('"')));
    EXPECT_TRUE(dialogs_.messages.isEmpty()) << dialogs_.messages.value(0).text.toStdString();
    EXPECT_TRUE(vm_->statusText().startsWith(QStringLiteral("Converted: clip")))
        << vm_->statusText().toStdString();
    // The source and its converted copy; the picked program and the settings are in other folders.
    EXPECT_EQ(files().size(), 2);
    // Declining from here on ends the last run at the dialog, which is far enough to show that
    // ffmpeg was found.
    functionDialogs_.onVideoConvert = [](VideoConvertViewModel&) { return false; };

    // The stored program is found from now on without the help.
    select({QStringLiteral("clip.mp4")});
    test::runTask(vm_->commands().runAsync(QStringLiteral("convert_video")));
    // Still two, from the first and second run, while the video dialogs have gone from one to two.
    EXPECT_EQ(functionDialogs_.ffmpegHelps.size(), 2);
    EXPECT_EQ(functionDialogs_.videoDialogs.size(), 2);
}

// The first two cases leave the same bytes at the output name and differ only in the file's
// modification time, so that time has to decide whether the file is removed.
TEST_F(MediaRunnerTest, OnlyAnOutputThisRunMadeIsRemovedAfterAFailure) {
    ASSERT_TRUE(makeClip(dir_ + QStringLiteral("/a.mp4"), 320, 240, 1, 5));
    functionDialogs_.onVideoConvert = [](VideoConvertViewModel& model) { return model.canConvert(); };
    auto runner = std::make_shared<ScriptedConversions>();
    // Has to be set before the command runs; from then on conversions end in the script while
    // probing still uses the real tools.
    vm_->parts().controllers->functionControllers().get<MediaRunner>()->setVideoProcesses(runner);
    const struct {
        const char* name;
        // The age of what the failed ffmpeg run leaves at the output name.
        std::optional<qint64> ageSeconds;
        // Whether the file has to be gone afterwards. It is false for the last case too, because
        // there is nothing to remove.
        bool removed;
    } cases[] = {
        {"half written by this run", 0, true},
        {"there since before the run", 3600, false},
        {"nothing written", std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the previous case left, above all the hour-old file that is meant to
        // survive, so each case starts with the source alone.
        for (const QString& name : files())
            if (name != QLatin1String("a.mp4"))
                QFile::remove(dir_ + QLatin1Char('/') + name);
        QString output;
        // The script notes the name the conversion chose, and only then leaves a file there if the
        // case asks for one.
        runner->onConvert = [&](const QString& path) {
            output = path;
            if (!c.ageSeconds)
                return;
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("partial");
            // The bytes have to reach the disk before the time is set; a write made later, on
            // closing, would move the modification time to now again.
            file.flush();
            // An age of 0 gives the current time, as if this run had written the file, and 3600
            // puts it an hour back, before the run began.
            file.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-*c.ageSeconds),
                             QFileDevice::FileModificationTime);
        };
        dialogs_.messages.clear();
        select({QStringLiteral("a.mp4")});
        test::runTask(vm_->commands().runAsync(QStringLiteral("convert_video")));
        // Shows that the conversion was started at all; without it a flow that stopped earlier
        // could pass for the right reason's opposite.
        ASSERT_FALSE(output.isEmpty());
        ASSERT_EQ(dialogs_.messages.size(), 1);
        EXPECT_EQ(dialogs_.messages.first().text,
                  QStringLiteral("Could not convert a.mp4:\nConversion failed!"));
        // The file should exist only if it was written and not due for removal: false for the
        // first case, true for the second and false for the third.
        EXPECT_EQ(QFileInfo::exists(output), c.ageSeconds && !c.removed);
    }
}

TEST_F(MediaRunnerTest, ANameTakenAfterItWasChosenIsNeitherWrittenNorRemoved) {
    ASSERT_TRUE(makeClip(dir_ + QStringLiteral("/a.mp4"), 320, 240, 1, 5));
    auto runner = std::make_shared<ScriptedConversions>();
    vm_->parts().controllers->functionControllers().get<MediaRunner>()->setVideoProcesses(runner);
    // Set by the script, so it stays false only if the flow stopped before it started a
    // conversion.
    bool ffmpegRan = false;
    runner->onConvert = [&](const QString&) { ffmpegRan = true; };
    // Another program takes the name between the free-name check and ffmpeg's start.
    auto racing = std::make_shared<TakingFileSystem>();
    // Arming waits until the options dialog is answered, so the next question about a free MP4
    // name is the one that springs the trap, not an earlier check.
    functionDialogs_.onVideoConvert = [racing](VideoConvertViewModel& model) {
        racing->armed = true;
        return model.canConvert();
    };
    FilePanelViewModel* panel = vm_->leftPanel();
    // The racing file system is a LocalFileSystem on the same folder, so the clip still counts as
    // being on a local disk and is not refused.
    ASSERT_TRUE(test::runTask(panel->setFileSystemAsync(racing, dir_)));
    for (int row = 0; row < int(panel->rows().size()); ++row) {
        panel->setCursor(row);
        if (panel->entryUnderCursor() && panel->entryUnderCursor()->name == QLatin1String("a.mp4"))
            break;
    }
    test::runTask(vm_->commands().runAsync(QStringLiteral("convert_video")));
    EXPECT_FALSE(ffmpegRan);
    // An empty path would mean the trap never sprang, and the checks after it would prove nothing.
    ASSERT_FALSE(racing->taken.isEmpty()) << files().join(QLatin1Char(',')).toStdString();
    ASSERT_EQ(dialogs_.messages.size(), 1);
    EXPECT_EQ(dialogs_.messages.first().icon, MessageIcon::Critical);
    EXPECT_EQ(dialogs_.messages.first().text,
              QStringLiteral("Could not convert a.mp4:\nAn item named '%1' already exists.")
                  .arg(QFileInfo(racing->taken).fileName()));
    QFile other(racing->taken);
    ASSERT_TRUE(other.open(QIODevice::ReadOnly));
    // The other program's bytes are unchanged, so the file was neither overwritten nor deleted and
    // made again.
    EXPECT_EQ(other.readAll(), QByteArray("another program"));
}

TEST_F(MediaRunnerTest, ProgressTextsFollowTheCurrentFileOnly) {
    // The tracker reads its time from this variable, so the test moves the clock by hand and the
    // figures do not depend on how fast it runs.
    VideoDuration now{0};
    // Two files: the first is 100 seconds long, the second has no known length.
    VideoProgressTracker tracker({VideoDuration(std::chrono::seconds(100)), std::nullopt},
                                 [&] { return now; });
    TransferPreparationViewModel model(QStringLiteral("Converting Video"));
    tracker.startFile(0);
    // No progress block has arrived yet, so the position is 0:00 of 1:40 and the speed is a dash.
    // Index 0 of 2 is shown as "File 1 of 2".
    MediaRunner::updateVideoProgress(&model, &tracker, 0, 2, QStringLiteral("a.mp4"),
                                     QStringLiteral("a 720p.mp4"), std::nullopt);
    EXPECT_EQ(model.message(), QStringLiteral("File 1 of 2: a.mp4"));
    EXPECT_TRUE(
        model.details().startsWith(QStringLiteral("Saving to: a 720p.mp4\n0:00 of 1:40 (0%), speed —")))
        << model.details().toStdString();
    now = VideoDuration(std::chrono::seconds(10));
    FfmpegProgress block;
    // 50 of 100 seconds is 0:50 of 1:40, or 50%. The speed is the one ffmpeg reports, not one
    // worked out from the 10 seconds on the clock.
    block.outTime = VideoDuration(std::chrono::seconds(50));
    block.speed = 2.5;
    MediaRunner::updateVideoProgress(&model, &tracker, 0, 2, QStringLiteral("a.mp4"),
                                     QStringLiteral("a 720p.mp4"), block);
    EXPECT_TRUE(model.details().contains(QStringLiteral("0:50 of 1:40 (50%), speed 2.5×")))
        << model.details().toStdString();
    // A block of another file changes nothing.
    const QString before = model.details();
    // The tracker is still on file 0 while this block claims file 1. The new position of 90
    // seconds would change the text if it were taken over.
    block.outTime = VideoDuration(std::chrono::seconds(90));
    MediaRunner::updateVideoProgress(&model, &tracker, 1, 2, QStringLiteral("b.mp4"), QStringLiteral("b.mp4"),
                                     block);
    EXPECT_EQ(model.details(), before);
    // A file of unknown length: its own line, and no overall figure.
    tracker.finishFile(0);
    tracker.startFile(1);
    // Without a length there is no "of" part and no percentage, and the total of both files cannot
    // be known, so the bar turns indeterminate.
    MediaRunner::updateVideoProgress(&model, &tracker, 1, 2, QStringLiteral("b.mp4"),
                                     QStringLiteral("b 720p.mp4"), std::nullopt);
    EXPECT_TRUE(model.details().contains(QStringLiteral("0:00, speed")));
    EXPECT_TRUE(model.isIndeterminate());
    // Both the model and the tracker are required; leaving out either one throws instead of being
    // ignored.
    EXPECT_THROW(MediaRunner::updateVideoProgress(nullptr, &tracker, 0, 1, {}, {}, std::nullopt),
                 ArgumentNullException);
    EXPECT_THROW(MediaRunner::updateVideoProgress(&model, nullptr, 0, 1, {}, {}, std::nullopt),
                 ArgumentNullException);
}

// The files are empty, so the scopes can go only by name and type, not by content.
TEST_F(MediaRunnerScopesTest, MediaScopesOfTheEntryMenu) {
    write(QStringLiteral("one.mp4"), "");
    write(QStringLiteral("CLIP.MP4"), "");
    write(QStringLiteral("three.mkv"), "");
    write(QStringLiteral("folder/x"), "");
    select({QStringLiteral("one.mp4"), QStringLiteral("CLIP.MP4"), QStringLiteral("three.mkv")});
    const FilePanelViewModel* panel = vm_->leftPanel();
    // A copy of the entry, so it stays usable after the selection changes. Whichever of the three
    // comes first, it is a video.
    const auto any = panel->selectedEntries().first();
    EXPECT_TRUE(VideoConversionController::isVideoScope(panel, any));
    // The MKV file is enough to rule out audio extraction, which needs every selected entry to be
    // an MP4.
    EXPECT_FALSE(AudioExtractionController::isAudioExtractionScope(panel, any));

    select({QStringLiteral("one.mp4"), QStringLiteral("CLIP.MP4")});
    // The upper-case extension counts as MP4 too.
    EXPECT_TRUE(AudioExtractionController::isAudioExtractionScope(panel, any));

    // One folder in the selection rules out both scopes, although the entry passed in is a video:
    // while something is selected, the selection decides.
    select({QStringLiteral("one.mp4"), QStringLiteral("folder")});
    EXPECT_FALSE(VideoConversionController::isVideoScope(panel, any));
    EXPECT_FALSE(AudioExtractionController::isAudioExtractionScope(panel, any));

    FileEntry clip;
    clip.name = QStringLiteral("CLIP.MP4");
    EXPECT_TRUE(AudioExtractionController::isMp4(clip));
    // A folder does not count as MP4 even when its name ends like one.
    clip.fileType = FileType::Directory;
    EXPECT_FALSE(AudioExtractionController::isMp4(clip));
    clip.fileType = FileType::File;
    // Only the end of the name counts, so an .mp4 in the middle does not make a text file a video.
    clip.name = QStringLiteral("movie.mp4.txt");
    EXPECT_FALSE(AudioExtractionController::isMp4(clip));
    // Without a selection the given entry decides.
    select({});
    clip.name = QStringLiteral("x.mp4");
    EXPECT_TRUE(AudioExtractionController::isAudioExtractionScope(panel, clip));
    // With neither a selection nor an entry there is nothing to convert, so the scope is false.
    EXPECT_FALSE(VideoConversionController::isVideoScope(panel, std::nullopt));
}

} // namespace
