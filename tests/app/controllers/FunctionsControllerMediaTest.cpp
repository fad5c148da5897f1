// Video conversion and audio extraction through the Functions controller against
// Debian's ffmpeg and ffprobe, with test media made by ffmpeg's lavfi sources.

#include "app/controllers/FunctionsController.h"
#include "app/viewmodels/AudioExtractViewModel.h"
#include "app/viewmodels/FfmpegMissingViewModel.h"
#include "app/viewmodels/FilePanelViewModel.h"
#include "app/viewmodels/IFileOpenDialog.h"
#include "app/viewmodels/MainWindowViewModel.h"
#include "app/viewmodels/TransferPreparationViewModel.h"
#include "app/viewmodels/VideoConvertViewModel.h"
#include "app/viewmodels/VideoProgressTracker.h"
#include "core/Exception.h"
#include "core/configuration/SettingsStore.h"
#include "core/filesystems/LocalFileSystem.h"

#include "app/TaskRunner.h"
#include "app/controllers/ControllerTestDoubles.h"
#include "app/controllers/FunctionDialogsDouble.h"
#include "app/viewmodels/PanelTestSupport.h"
#include "support/LanguageScope.h"
#include "support/ManualDelayScheduler.h"
#include "support/MemoryFileSystem.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <deque>
#include <unistd.h>

using namespace qb;

namespace {

using namespace std::chrono_literals;

QString runTool(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(120000)) {
        process.kill();
        process.waitForFinished();
        return QStringLiteral("<timed out>");
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return QStringLiteral("<failed> ") + QString::fromUtf8(process.readAllStandardError());
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// A test picture (and a 440 Hz tone, stereo at 44.1 kHz) of the given size and length.
bool makeClip(const QString& path, int width, int height, int seconds, int rate, bool withAudio = true) {
    QStringList arguments{QStringLiteral("-hide_banner"),
                          QStringLiteral("-loglevel"),
                          QStringLiteral("error"),
                          QStringLiteral("-nostdin"),
                          QStringLiteral("-f"),
                          QStringLiteral("lavfi"),
                          QStringLiteral("-i"),
                          QStringLiteral("testsrc=size=%1x%2:rate=%3:duration=%4")
                              .arg(width)
                              .arg(height)
                              .arg(rate)
                              .arg(seconds)};
    if (withAudio)
        arguments << QStringLiteral("-f") << QStringLiteral("lavfi") << QStringLiteral("-i")
                  << QStringLiteral("sine=frequency=440:sample_rate=44100:duration=%1").arg(seconds)
                  << QStringLiteral("-ac") << QStringLiteral("2") << QStringLiteral("-c:a")
                  << QStringLiteral("aac");
    arguments << QStringLiteral("-c:v") << QStringLiteral("libx264") << QStringLiteral("-preset")
              << QStringLiteral("ultrafast") << QStringLiteral("-pix_fmt") << QStringLiteral("yuv420p")
              << path;
    return runTool(QStringLiteral("ffmpeg"), arguments).isEmpty() && QFileInfo::exists(path);
}

QString probeStream(const QString& path, const QString& stream, const QString& entries) {
    return runTool(QStringLiteral("ffprobe"),
                   {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"), stream,
                    QStringLiteral("-show_entries"), QStringLiteral("stream=") + entries,
                    QStringLiteral("-of"), QStringLiteral("csv=p=0"), path});
}

// The ffmpeg processes this test process started and that are still there.
int ffmpegChildren() {
    int found = 0;
    QDirIterator processes(QStringLiteral("/proc"), QDir::Dirs | QDir::NoDotAndDotDot);
    while (processes.hasNext()) {
        const QString dir = processes.next();
        QFile stat(dir + QStringLiteral("/stat"));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QString text = QString::fromUtf8(stat.readAll());
        const qsizetype close = text.lastIndexOf(QLatin1Char(')'));
        const qsizetype open = text.indexOf(QLatin1Char('('));
        if (open < 0 || close < 0)
            continue;
        const QStringList rest = text.mid(close + 2).split(QLatin1Char(' '));
        if (rest.size() > 1 && rest.at(1).toLongLong() == getpid() &&
            text.mid(open + 1, close - open - 1) == QLatin1String("ffmpeg"))
            ++found;
    }
    return found;
}

class ScriptedPicker : public IFileOpenDialog {
public:
    std::deque<std::optional<QString>> answers;
    QCoro::Task<std::optional<QString>> pickAsync(QString, QString, QString) override {
        std::optional<QString> answer;
        if (!answers.empty()) {
            answer = answers.front();
            answers.pop_front();
        }
        co_return answer;
    }
};

class FunctionsControllerMediaTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::ensureApplication();
        ASSERT_TRUE(root_.isValid());
        if (QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty() ||
            QStandardPaths::findExecutable(QStringLiteral("ffprobe")).isEmpty())
            GTEST_SKIP() << "ffmpeg and ffprobe are not installed (scripts/install-deps installs them)";
        dir_ = root_.filePath(QStringLiteral("work"));
        ASSERT_TRUE(QDir().mkpath(dir_));
        store_ = std::make_unique<SettingsStore>(root_.filePath(QStringLiteral("config")));
        Settings settings = Settings::defaults();
        settings.general.language = QStringLiteral("en");
        const StandardDirectories standard{root_.path(), root_.path(), root_.path()};
        vm_ = std::make_unique<MainWindowViewModel>(std::move(settings), store_.get(), scheduler_, local_,
                                                    root_.path(), standard);
        vm_->attachTransfers(&dialogs_, &dialogs_);
        vm_->attachFunctions(&functionDialogs_);
        vm_->setActive(vm_->leftPanel());
        // The other panel somewhere else, so outputs go beside their sources.
        ASSERT_TRUE(test::runTask(
            vm_->rightPanel()->navigateToAsync(root_.path(), std::nullopt, std::nullopt, true)));
    }

    void select(const QStringList& names) {
        FilePanelViewModel* panel = vm_->leftPanel();
        ASSERT_TRUE(test::runTask(panel->navigateToAsync(dir_, std::nullopt, std::nullopt, true)));
        panel->clearSelection();
        int found = 0;
        for (int row = 0; row < int(panel->rows().size()); ++row) {
            panel->setCursor(row);
            const auto entry = panel->entryUnderCursor();
            if (entry && names.contains(entry->name)) {
                panel->setRowSelected(row, true);
                ++found;
            }
        }
        ASSERT_EQ(found, names.size());
    }

    QString cursorName() const {
        const auto entry = vm_->leftPanel()->entryUnderCursor();
        return entry ? entry->name : QString();
    }

    QStringList files() const { return QDir(dir_).entryList(QDir::Files, QDir::Name); }

    // A locator that sees no ffmpeg anywhere but in the given folder's PATH and the
    // picked paths: the system folders are hidden from it.
    void hideSystemFfmpeg(const QString& emptyFolder) {
        FunctionsController* controller = vm_->functionsController();
        ASSERT_NE(controller, nullptr);
        controller->setFfmpegLocator(FfmpegLocator(
            FfmpegPlatform::Linux,
            [emptyFolder](const QString& name) -> std::optional<QString> {
                if (name == QLatin1String("PATH"))
                    return emptyFolder;
                return std::nullopt;
            },
            [](const QString& path) {
                return !path.startsWith(QLatin1String("/usr/")) &&
                       !path.startsWith(QLatin1String("/snap/")) && FfmpegLocator::isExecutableFile(path);
            }));
    }

    test::LanguageScope english_{"en"};
    QTemporaryDir root_;
    QString dir_;
    std::unique_ptr<SettingsStore> store_;
    FileSystemPtr local_ = std::make_shared<LocalFileSystem>();
    std::shared_ptr<test::ManualDelayScheduler> scheduler_ = std::make_shared<test::ManualDelayScheduler>();
    test::ScriptedDialogs dialogs_;
    test::FunctionDialogsDouble functionDialogs_;
    std::unique_ptr<MainWindowViewModel> vm_;
};

TEST_F(FunctionsControllerMediaTest, ConvertsAClipAndNeverOverwritesIt) {
    ASSERT_TRUE(makeClip(dir_ + QStringLiteral("/clip.mp4"), 1280, 720, 1, 10));
    functionDialogs_.onVideoConvert = [](VideoConvertViewModel& model) {
        EXPECT_EQ(model.presetNames().value(model.selectedPresetIndex()), QStringLiteral("720p (HD)"));
        EXPECT_TRUE(model.outputText().contains(QStringLiteral("clip 720p.mp4")))
            << model.outputText().toStdString();
        return true;
    };
    select({QStringLiteral("clip.mp4")});
    test::runTask(vm_->convertVideoAsync());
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

    select({QStringLiteral("clip.mp4")});
    test::runTask(vm_->convertVideoAsync());
    EXPECT_EQ(vm_->statusText(), QStringLiteral("Converted: clip 720p (2).mp4"));
    EXPECT_EQ(files(), (QStringList{QStringLiteral("clip 720p (2).mp4"), QStringLiteral("clip 720p.mp4"),
                                    QStringLiteral("clip.mp4")}));
}

TEST_F(FunctionsControllerMediaTest, OnlyTheVideosOfTheSelectionAreOffered) {
    ASSERT_TRUE(makeClip(dir_ + QStringLiteral("/a.mp4"), 320, 240, 1, 5, false));
    ASSERT_TRUE(QFile::copy(dir_ + QStringLiteral("/a.mp4"), dir_ + QStringLiteral("/b.mkv")));
    QFile text(dir_ + QStringLiteral("/notes.txt"));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.close();
    select({QStringLiteral("a.mp4"), QStringLiteral("b.mkv"), QStringLiteral("notes.txt")});
    test::runTask(vm_->convertVideoAsync());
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
    test::runTask(vm_->convertVideoAsync());
    ASSERT_EQ(dialogs_.messages.size(), 1);
    EXPECT_EQ(dialogs_.messages.first().text,
              QStringLiteral("Select the video files (e.g. MP4, MOV, MKV) you want to convert."));
    EXPECT_EQ(dialogs_.messages.first().icon, MessageIcon::Warning);
    EXPECT_EQ(functionDialogs_.videoDialogs.size(), 1);

    // Extraction of a selection that is not all MP4 does nothing but return the focus.
    select({QStringLiteral("a.mp4"), QStringLiteral("b.mkv")});
    test::runTask(vm_->extractAudioAsync());
    EXPECT_TRUE(functionDialogs_.audioDialogs.isEmpty());
    EXPECT_EQ(dialogs_.messages.size(), 1);
    EXPECT_EQ(dialogs_.focusRestores, 3);
}

TEST_F(FunctionsControllerMediaTest, VideosOnAnotherFileSystemAreRefusedBeforeFfmpegIsSought) {
    auto memory = std::make_shared<test::MemoryFileSystem>();
    memory->addDirectory(QStringLiteral("/m"));
    memory->addFile(QStringLiteral("/m/clip.mp4"), QByteArray("x"));
    FilePanelViewModel* panel = vm_->leftPanel();
    ASSERT_TRUE(test::runTask(panel->setFileSystemAsync(memory, QStringLiteral("/m"))));
    hideSystemFfmpeg(root_.path());
    for (int row = 0; row < int(panel->rows().size()); ++row) {
        panel->setCursor(row);
        if (panel->entryUnderCursor() && panel->entryUnderCursor()->name == QLatin1String("clip.mp4"))
            break;
    }
    test::runTask(vm_->convertVideoAsync());
    ASSERT_EQ(dialogs_.messages.size(), 1);
    EXPECT_EQ(
        dialogs_.messages.first().text,
        QStringLiteral("Only files on a local disk can be converted. Copy them from the server or archive "
                       "first."));
    test::runTask(vm_->extractAudioAsync());
    ASSERT_EQ(dialogs_.messages.size(), 2);
    EXPECT_EQ(dialogs_.messages.last().title, QStringLiteral("Extract Audio"));
    // Had ffmpeg been sought, its help would have opened.
    EXPECT_TRUE(functionDialogs_.ffmpegHelps.isEmpty());
}

TEST_F(FunctionsControllerMediaTest, ExtractsMp3AtTheChosenRate) {
    ASSERT_TRUE(makeClip(dir_ + QStringLiteral("/clip.mp4"), 320, 240, 2, 5));
    functionDialogs_.onAudioExtract = [](AudioExtractViewModel& model) {
        EXPECT_TRUE(model.isMp3());
        EXPECT_EQ(model.settings().bitrateKbps, 192);
        return true;
    };
    select({QStringLiteral("clip.mp4")});
    test::runTask(vm_->extractAudioAsync());
    ASSERT_EQ(functionDialogs_.audioDialogs.size(), 1);
    EXPECT_TRUE(dialogs_.messages.isEmpty()) << dialogs_.messages.value(0).text.toStdString();
    EXPECT_EQ(vm_->statusText(), QStringLiteral("Audio extracted: clip.mp3"));
    EXPECT_EQ(probeStream(dir_ + QStringLiteral("/clip.mp3"), QStringLiteral("a:0"),
                          QStringLiteral("codec_name,sample_rate,channels")),
              QStringLiteral("mp3,44100,2"));
    EXPECT_EQ(cursorName(), QStringLiteral("clip.mp3"));
}

TEST_F(FunctionsControllerMediaTest, AFileWithoutSoundFailsWithTheCriticalBox) {
    ASSERT_TRUE(makeClip(dir_ + QStringLiteral("/silent.mp4"), 320, 240, 1, 5, false));
    // The dialog itself does not let a silent file through; the flow refuses it too when
    // asked to keep the codec of a track that is not there.
    functionDialogs_.onAudioExtract = [](AudioExtractViewModel&) { return true; };
    select({QStringLiteral("silent.mp4")});
    test::runTask(vm_->extractAudioAsync());
    ASSERT_EQ(functionDialogs_.audioDialogs.size(), 1);
    if (functionDialogs_.audioDialogs.first()->canExtract()) {
        ASSERT_EQ(dialogs_.messages.size(), 1);
        EXPECT_EQ(dialogs_.messages.first().icon, MessageIcon::Critical);
        EXPECT_TRUE(dialogs_.messages.first().text.contains(QStringLiteral("The video has no audio track.")));
    } else {
        EXPECT_TRUE(dialogs_.preparations.isEmpty());
    }
    EXPECT_EQ(files(), QStringList{QStringLiteral("silent.mp4")});
}

TEST_F(FunctionsControllerMediaTest, CancellingRemovesThePartialOutputAndStopsFfmpeg) {
    ASSERT_TRUE(makeClip(dir_ + QStringLiteral("/long.mp4"), 1280, 720, 30, 25, false));
    functionDialogs_.onVideoConvert = [](VideoConvertViewModel&) { return true; };
    // Cancel once ffmpeg has reported its speed.
    QTimer watch;
    bool cancelled = false;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (cancelled || dialogs_.preparations.isEmpty())
            return;
        const auto model = dialogs_.preparations.last();
        if (model->details().contains(QStringLiteral("×"))) {
            cancelled = true;
            model->requestCancel();
        }
    });
    watch.start(20);
    select({QStringLiteral("long.mp4")});
    test::runTask(vm_->convertVideoAsync());
    watch.stop();
    EXPECT_TRUE(cancelled) << "no progress was shown before the conversion ended";
    EXPECT_EQ(vm_->statusText(), QStringLiteral("Video conversion cancelled."));
    EXPECT_EQ(files(), QStringList{QStringLiteral("long.mp4")});
    EXPECT_EQ(ffmpegChildren(), 0);
    EXPECT_TRUE(dialogs_.messages.isEmpty());
}

TEST_F(FunctionsControllerMediaTest, MissingFfmpegOpensTheHelpWhichStoresAPickedProgram) {
    ASSERT_TRUE(makeClip(dir_ + QStringLiteral("/clip.mp4"), 320, 240, 1, 5));
    const QString empty = root_.filePath(QStringLiteral("empty"));
    const QString tools = root_.filePath(QStringLiteral("tools"));
    ASSERT_TRUE(QDir().mkpath(empty));
    ASSERT_TRUE(QDir().mkpath(tools));
    const QString copy = tools + QStringLiteral("/ffmpeg");
    ASSERT_TRUE(QFile::copy(QStandardPaths::findExecutable(QStringLiteral("ffmpeg")), copy));
    hideSystemFfmpeg(empty);

    // Closed without finding anything: the flow ends with the focus only.
    select({QStringLiteral("clip.mp4")});
    test::runTask(vm_->convertVideoAsync());
    ASSERT_EQ(functionDialogs_.ffmpegHelps.size(), 1);
    EXPECT_TRUE(functionDialogs_.videoDialogs.isEmpty());
    EXPECT_TRUE(dialogs_.messages.isEmpty());
    EXPECT_EQ(dialogs_.focusRestores, 1);

    // ffprobe is refused and the setting kept; the copy of ffmpeg is taken and stored.
    ScriptedPicker picker;
    picker.answers = {QStringLiteral("/usr/bin/ffprobe"), copy};
    QStringList statuses;
    functionDialogs_.onFfmpegMissing = [&](FfmpegMissingViewModel& model) -> QCoro::Task<void> {
        auto first = model.pickProgramAsync(&picker);
        co_await std::move(first);
        statuses << model.statusText();
        EXPECT_FALSE(model.foundTools());
        EXPECT_TRUE(model.isIdle());
        auto second = model.pickProgramAsync(&picker);
        co_await std::move(second);
        EXPECT_TRUE(model.foundTools());
    };
    select({QStringLiteral("clip.mp4")});
    test::runTask(vm_->convertVideoAsync());
    ASSERT_EQ(statuses.size(), 1);
    EXPECT_EQ(statuses.first(),
              QStringLiteral("The selected file is not the FFmpeg program: /usr/bin/ffprobe"));
    ASSERT_EQ(functionDialogs_.videoDialogs.size(), 1);
    EXPECT_EQ(vm_->settings().general.ffmpegPath, copy);
    QFile stored(root_.filePath(QStringLiteral("config/settings.toml")));
    ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
    EXPECT_TRUE(QString::fromUtf8(stored.readAll())
                    .contains(QStringLiteral("ffmpeg_path = \"") + copy + QLatin1Char('"')));

    // The stored program is found from now on without the help.
    select({QStringLiteral("clip.mp4")});
    test::runTask(vm_->convertVideoAsync());
    EXPECT_EQ(functionDialogs_.ffmpegHelps.size(), 2);
    EXPECT_EQ(functionDialogs_.videoDialogs.size(), 2);
}

TEST_F(FunctionsControllerMediaTest, ProgressTextsFollowTheCurrentFileOnly) {
    VideoDuration now{0};
    VideoProgressTracker tracker({VideoDuration(std::chrono::seconds(100)), std::nullopt},
                                 [&] { return now; });
    TransferPreparationViewModel model(QStringLiteral("Converting Video"));
    tracker.startFile(0);
    FunctionsController::updateVideoProgress(&model, &tracker, 0, 2, QStringLiteral("a.mp4"),
                                             QStringLiteral("a 720p.mp4"), std::nullopt);
    EXPECT_EQ(model.message(), QStringLiteral("File 1 of 2: a.mp4"));
    EXPECT_TRUE(
        model.details().startsWith(QStringLiteral("Saving to: a 720p.mp4\n0:00 of 1:40 (0%), speed —")))
        << model.details().toStdString();
    now = VideoDuration(std::chrono::seconds(10));
    FfmpegProgress block;
    block.outTime = VideoDuration(std::chrono::seconds(50));
    block.speed = 2.5;
    FunctionsController::updateVideoProgress(&model, &tracker, 0, 2, QStringLiteral("a.mp4"),
                                             QStringLiteral("a 720p.mp4"), block);
    EXPECT_TRUE(model.details().contains(QStringLiteral("0:50 of 1:40 (50%), speed 2.5×")))
        << model.details().toStdString();
    // A block of another file changes nothing.
    const QString before = model.details();
    block.outTime = VideoDuration(std::chrono::seconds(90));
    FunctionsController::updateVideoProgress(&model, &tracker, 1, 2, QStringLiteral("b.mp4"),
                                             QStringLiteral("b.mp4"), block);
    EXPECT_EQ(model.details(), before);
    // A file of unknown length: its own line, and no overall figure.
    tracker.finishFile(0);
    tracker.startFile(1);
    FunctionsController::updateVideoProgress(&model, &tracker, 1, 2, QStringLiteral("b.mp4"),
                                             QStringLiteral("b 720p.mp4"), std::nullopt);
    EXPECT_TRUE(model.details().contains(QStringLiteral("0:00, speed")));
    EXPECT_TRUE(model.isIndeterminate());
    EXPECT_THROW(FunctionsController::updateVideoProgress(nullptr, &tracker, 0, 1, {}, {}, std::nullopt),
                 ArgumentNullException);
    EXPECT_THROW(FunctionsController::updateVideoProgress(&model, nullptr, 0, 1, {}, {}, std::nullopt),
                 ArgumentNullException);
}

} // namespace
