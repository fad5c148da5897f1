// Video conversion and audio extraction through the Functions controller against
// Debian's ffmpeg and ffprobe, with test media made by ffmpeg's lavfi sources.

#include "app/controllers/FunctionsController.h"
#include "app/viewmodels/Command.h"
#include "app/viewmodels/CommandRegistry.h"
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
#include "core/platform/SystemProcessRunner.h"
#include "core/loc/Loc.h"

#include "app/TaskRunner.h"
#include "app/controllers/ControllerTestDoubles.h"
#include "app/controllers/FunctionDialogsDouble.h"
#include "app/viewmodels/PanelTestSupport.h"
#include "support/LanguageScope.h"
#include "support/ManualDelayScheduler.h"
#include "support/MemoryFileSystem.h"
#include "support/QtWait.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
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

// Gives the trimmed standard output of a run that exited with 0. A failed run gives its error text
// behind "<failed> ", and one that does not finish within 120 s, or cannot be started, gives
// "<timed out>". An empty result therefore means success with nothing printed, which is what
// makeClip and makeTestClip test for.
QString runTool(const QString& program, const QStringList& arguments) {
    QProcess process;
    // Warnings on standard error stay out of the text that the tests compare word for word; that
    // channel is read just for the message of a failed run.
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(120000)) {
        // The second wait lets the killed child be reaped before the QProcess goes out of scope,
        // since destroying a QProcess that still runs makes Qt complain and block.
        process.kill();
        process.waitForFinished();
        return QStringLiteral("<timed out>");
    }
    // The exit code means something after a normal exit only, so a crash has to be checked for
    // separately.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return QStringLiteral("<failed> ") + QString::fromUtf8(process.readAllStandardError());
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// A test picture (and a 440 Hz tone, stereo at 44.1 kHz) of the given size and length.
bool makeClip(const QString& path, int width, int height, int seconds, int rate, bool withAudio = true) {
    // The arguments go in as width, height, rate, seconds, while the function takes seconds before
    // rate. makeClip(path, 1280, 720, 1, 10) thus asks for
    // "testsrc=size=1280x720:rate=10:duration=1", which is ten frames. The log level keeps a good
    // run silent, and -nostdin stops ffmpeg from reading the terminal of the test run.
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
    // The tone is a second input and has to be added before any output option, because ffmpeg
    // applies options to the file named next. After this -i, "-ac 2" and "-c:a aac" belong to the
    // output; the sine source is mono, so the two channels come from here. Without this block the
    // clip has no audio stream, which the tests of silent files rely on.
    if (withAudio)
        arguments << QStringLiteral("-f") << QStringLiteral("lavfi") << QStringLiteral("-i")
                  << QStringLiteral("sine=frequency=440:sample_rate=44100:duration=%1").arg(seconds)
                  << QStringLiteral("-ac") << QStringLiteral("2") << QStringLiteral("-c:a")
                  << QStringLiteral("aac");
    // testsrc delivers RGB, for which libx264 would choose a 4:4:4 format, so the common yuv420p
    // is asked for. The ultrafast preset keeps the making of test media short.
    arguments << QStringLiteral("-c:v") << QStringLiteral("libx264") << QStringLiteral("-preset")
              << QStringLiteral("ultrafast") << QStringLiteral("-pix_fmt") << QStringLiteral("yuv420p")
              << path;
    // Any text from runTool, its failure marks included, counts as a failure, and the file has to
    // be there as well.
    return runTool(QStringLiteral("ffmpeg"), arguments).isEmpty() && QFileInfo::exists(path);
}

// The clip of the window checks: ffmpeg's second test picture with a tone, 5 s, H.264
// and AAC in MP4.
bool makeTestClip(const QString& path) {
    // Both sources last 5 s, and -shortest ends the file with the shorter stream. The tests that
    // measure an output's duration expect these 5 s back.
    const QStringList arguments{
        QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"),
        QStringLiteral("-nostdin"),     QStringLiteral("-f"),        QStringLiteral("lavfi"),
        QStringLiteral("-i"),           QStringLiteral("testsrc2=d=5:s=640x360"),
        QStringLiteral("-f"),           QStringLiteral("lavfi"),     QStringLiteral("-i"),
        QStringLiteral("sine=d=5"),     QStringLiteral("-shortest"), QStringLiteral("-c:v"),
        QStringLiteral("libx264"),      QStringLiteral("-preset"),   QStringLiteral("ultrafast"),
        QStringLiteral("-pix_fmt"),     QStringLiteral("yuv420p"),   QStringLiteral("-c:a"),
        QStringLiteral("aac"),          path};
    return runTool(QStringLiteral("ffmpeg"), arguments).isEmpty() && QFileInfo::exists(path);
}

// Returns an empty array when the file cannot be opened, while an empty file still has a digest of
// 32 hex digits. Two missing files would compare equal, so a caller has to check once that the sum
// is not empty.
QByteArray md5Of(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Md5).toHex();
}

// "csv=p=0" leaves out the section name, so the result is just the values joined by commas, such
// as "h264,1280,720". ffprobe prints the fields in its own order, not in that of the entries
// argument, and a stream that does not exist gives an empty string.
QString probeStream(const QString& path, const QString& stream, const QString& entries) {
    return runTool(QStringLiteral("ffprobe"),
                   {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"), stream,
                    QStringLiteral("-show_entries"), QStringLiteral("stream=") + entries,
                    QStringLiteral("-of"), QStringLiteral("csv=p=0"), path});
}

// The ffmpeg processes this test process started and that are still there.
int ffmpegChildren() {
    // Walks /proc and compares the name and parent id in each process's stat file. A child that
    // has ended but was not waited for still has its entry there, so a result of 0 also shows that
    // the ffmpeg processes were reaped.
    int found = 0;
    QDirIterator processes(QStringLiteral("/proc"), QDir::Dirs | QDir::NoDotAndDotDot);
    while (processes.hasNext()) {
        const QString dir = processes.next();
        QFile stat(dir + QStringLiteral("/stat"));
        // Folders of /proc that are no processes have no such file to read, and a process may end
        // during the walk; both are passed over.
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QString text = QString::fromUtf8(stat.readAll());
        // The name stands in parentheses and may itself hold spaces or parentheses, so its end is
        // the last ")" of the line. For "1234 (ffmpeg) S 1000 ..." open is 5 and close is 12: the
        // name is the 6 characters from 6 on, and the rest from 14 on splits into "S", "1000" and
        // so on.
        const qsizetype close = text.lastIndexOf(QLatin1Char(')'));
        const qsizetype open = text.indexOf(QLatin1Char('('));
        if (open < 0 || close < 0)
            continue;
        const QStringList rest = text.mid(close + 2).split(QLatin1Char(' '));
        // The second field after the name is the parent's id. Comparing it with our own leaves out
        // ffmpeg processes that other programs, or other tests running at the same time, have
        // started.
        if (rest.size() > 1 && rest.at(1).toLongLong() == getpid() &&
            text.mid(open + 1, close - open - 1) == QLatin1String("ffmpeg"))
            ++found;
    }
    return found;
}

// Plays the user in a file dialog: each call takes the next prepared answer, whatever title,
// folder or filter it is given. Once the answers are used up, it returns no path.
class ScriptedPicker : public IFileOpenDialog {
public:
    std::deque<std::optional<QString>> answers;
    qb::Task<std::optional<QString>> pickAsync(QString, QString, QString) override {
        std::optional<QString> answer;
        if (!answers.empty()) {
            answer = answers.front();
            answers.pop_front();
        }
        co_return answer;
    }
};

// Real processes, except that an ffmpeg conversion (the runs that report progress) is
// replaced by a script: it may leave something at the output name and then fails the
// way ffmpeg does.
class ScriptedConversions : public IProcessRunner {
public:
    // Called with the plain output path of each scripted conversion, before the failure is
    // reported. It may stay unset, and then nothing is left at the output name.
    std::function<void(const QString& output)> onConvert;

    ProcessResult run(const ProcessRequest& request, const CancellationToken& token) override {
        return real_.run(request, token);
    }
    int runStreaming(const ProcessRequest& request, const std::function<void(const QString&)>& onLine,
                     const CancellationToken& token) override {
        if (!request.arguments.contains(QStringLiteral("-progress")))
            return real_.runStreaming(request, onLine, token);
        // The output is the last argument and carries a protocol prefix, which is cut through its
        // colon: "file:/tmp/a.mp4" becomes "/tmp/a.mp4". Without a colon indexOf gives -1, so zero
        // characters are removed and the text stays as it is.
        QString output = request.arguments.last();
        output.remove(0, output.indexOf(QLatin1Char(':')) + 1);
        if (onConvert)
            onConvert(output);
        // The line has to be delivered before the return, since the message box of the failed
        // conversion quotes it under "Could not convert a.mp4:". The exit code 1 is what marks the
        // run as failed.
        onLine(QStringLiteral("Conversion failed!"));
        return 1;
    }
    void start(const ProcessRequest& request) override { real_.start(request); }
    void startWithShell(const QString& path) override { real_.startWithShell(path); }

private:
    SystemProcessRunner real_;
};

// The local disk, where another program writes a file at the first free MP4 name asked
// about once armed, right after that name was found free.
class TakingFileSystem : public LocalFileSystem {
public:
    // Atomic so that the test can arm it on one thread while exists runs on another. The path in
    // taken has no such guard, and the test reads it after the command has ended.
    std::atomic<bool> armed{false};
    // Empty until a name has been taken. Once set, it keeps exists from writing a second file, so
    // the next name asked about stays free.
    QString taken;

    // The disk is asked first and that answer is returned even though the file is there by then.
    // The caller thus goes on believing that the name is free, which is the race the test needs.
    // The QFile closes at the end of the block, so the content is on disk before the caller
    // continues.
    bool exists(const QString& path, const CancellationToken& token) override {
        const bool there = LocalFileSystem::exists(path, token);
        if (!there && armed && taken.isEmpty() && path.endsWith(QLatin1String(".mp4"))) {
            taken = path;
            QFile file(path);
            if (file.open(QIODevice::WriteOnly))
                file.write("another program");
        }
        return there;
    }
};

// Runs the real controller and view models on a temporary folder, with doubles in place of the
// dialogs. A test writes its media into dir_, puts the selection or cursor on them, runs a command
// by name, and then checks the recorded dialogs, the status text, the cursor and the files on
// disk. SetUp builds everything anew for each test.
class FunctionsControllerMediaTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Timers, processes and view models need the Qt application object, so this comes before
        // everything else.
        test::ensureApplication();
        ASSERT_TRUE(root_.isValid());
        // Comes before anything is built: a skip in SetUp also skips the test body, which would
        // otherwise use a null vm_.
        if (QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty() ||
            QStandardPaths::findExecutable(QStringLiteral("ffprobe")).isEmpty())
            GTEST_SKIP() << "ffmpeg and ffprobe are not installed (scripts/install-deps installs them)";
        dir_ = root_.filePath(QStringLiteral("work"));
        ASSERT_TRUE(QDir().mkpath(dir_));
        // The store writes into the temporary folder, so no test reads or changes the settings of
        // the user who runs it. The test of a missing ffmpeg reads settings.toml from there.
        store_ = std::make_unique<SettingsStore>(root_.filePath(QStringLiteral("config")));
        Settings settings = Settings::defaults();
        settings.general.language = QStringLiteral("en");
        const StandardDirectories standard{root_.path(), root_.path(), root_.path()};
        vm_ = std::make_unique<MainWindowViewModel>(std::move(settings), store_.get(), scheduler_, local_,
                                                    root_.path(), standard);
        // Both attachments have to be made before a command runs, since the flows show their boxes
        // and dialogs through them. dialogs_ is passed twice because it fills both roles.
        vm_->attachTransfers(&dialogs_, &dialogs_);
        vm_->attachFunctions(&functionDialogs_);
        vm_->setActive(vm_->leftPanel());
        // The other panel somewhere else, so outputs go beside their sources.
        ASSERT_TRUE(test::runTask(
            vm_->rightPanel()->navigateToAsync(root_.path(), std::nullopt, std::nullopt, true)));
    }

    // Lists dir_ again before selecting, so files that the test or an earlier conversion has just
    // written are among the rows. The cursor ends on the last row, not on a selected one. A failed
    // assertion in here ends this helper but not the test that called it.
    void select(const QStringList& names) {
        FilePanelViewModel* panel = vm_->leftPanel();
        ASSERT_TRUE(test::runTask(panel->navigateToAsync(dir_, std::nullopt, std::nullopt, true)));
        panel->clearSelection();
        int found = 0;
        for (int row = 0; row < int(panel->rows().size()); ++row) {
            // The entry of a row is read through the cursor, so the loop moves it along. A row may
            // have no entry, and is then passed over.
            panel->setCursor(row);
            const auto entry = panel->entryUnderCursor();
            if (entry && names.contains(entry->name)) {
                panel->setRowSelected(row, true);
                ++found;
            }
        }
        // A name that was not listed is reported here, before it can show up as a puzzling result
        // of the command.
        ASSERT_EQ(found, names.size());
    }

    // Nothing selected, the cursor on the named entry.
    void pointAt(const QString& name) {
        FilePanelViewModel* panel = vm_->leftPanel();
        ASSERT_TRUE(test::runTask(panel->navigateToAsync(dir_, std::nullopt, std::nullopt, true)));
        panel->clearSelection();
        // Returning at the match is what leaves the cursor there; running through to the end means
        // that the name is not in the folder.
        for (int row = 0; row < int(panel->rows().size()); ++row) {
            panel->setCursor(row);
            if (panel->entryUnderCursor() && panel->entryUnderCursor()->name == name)
                return;
        }
        FAIL() << "no " << name.toStdString();
    }

    // With no entry under the cursor the name is empty, so a comparison fails with a readable
    // message and nothing empty is dereferenced.
    QString cursorName() const {
        const auto entry = vm_->leftPanel()->entryUnderCursor();
        return entry ? entry->name : QString();
    }

    // Reads the disk and not the panel, sorted by name, and expected lists have to be written in
    // that order. "clip 720p (2).mp4" comes before "clip 720p.mp4" because a space sorts before a
    // dot.
    QStringList files() const { return QDir(dir_).entryList(QDir::Files, QDir::Name); }

    // Runs the entry menu's item of the cursor entry, as the window's menu would.
    void runEntryMenuItem(const char* key) {
        // The scopes have to be set before the menu is built, as the items are looked for in the
        // menu that results.
        vm_->setEntryMenuScopes(FunctionsController::entryMenuScopes());
        const QList<ContextMenuItem> items =
            test::runTask(vm_->buildContextMenuAsync(vm_->leftPanel(), vm_->leftPanel()->entryUnderCursor()));
        // The item is found by its translated label, so a test names the text's key and does not
        // depend on the item's place in the menu.
        const QString label = Loc::tr(QString::fromLatin1(key));
        for (const ContextMenuItem& item : items) {
            if (item.label() == label) {
                // The first call fetches the item's function and the second runs it. Its work goes
                // on after it returns, so the tasks kept for this window are waited for before the
                // caller checks anything.
                item.action()();
                test::waitForKeptTasks(*vm_->operations(), vm_.get());
                return;
            }
        }
        ADD_FAILURE() << "the entry menu has no " << key;
    }

    // Listings of both panels from now on.
    void countListings() {
        // Counts a listing when a panel starts loading; the same signal at the end of loading is
        // ignored. It has to be called after select, whose own navigation would be counted
        // otherwise. With the panel as context object, each connection ends together with its
        // panel.
        for (FilePanelViewModel* panel : {vm_->leftPanel(), vm_->rightPanel()})
            QObject::connect(panel, &FilePanelViewModel::isLoadingChanged, panel, [this, panel] {
                if (panel->isLoading())
                    ++listings_;
            });
    }
    int listings_ = 0;

    // A locator that sees no ffmpeg anywhere but in the given folder's PATH and the
    // picked paths: the system folders are hidden from it.
    void hideSystemFfmpeg(const QString& emptyFolder) {
        // Replaces the controller's locator, so it works after SetUp has attached the functions
        // and lasts to the end of the test. emptyFolder is captured by value because the locator
        // outlives this call.
        FunctionsController* controller = vm_->functionsController();
        ASSERT_NE(controller, nullptr);
        controller->setFfmpegLocator(FfmpegLocator(
            FfmpegPlatform::Linux,
            [emptyFolder](const QString& name) -> std::optional<QString> {
                // PATH is answered with the given folder and any other variable as unset, so the
                // real environment of the test run has no influence.
                if (name == QLatin1String("PATH"))
                    return emptyFolder;
                return std::nullopt;
            },
            [](const QString& path) {
                // The check goes by the text of the path. "/usr/bin/ffprobe" is therefore
                // invisible even when it is installed, while "/bin/true" passes and has to be
                // refused for another reason. A copy in the temporary folder passes if it is
                // executable.
                return !path.startsWith(QLatin1String("/usr/")) &&
                       !path.startsWith(QLatin1String("/snap/")) && FfmpegLocator::isExecutableFile(path);
            }));
    }

    // Declared first, so English is set before any other member is made and stays until they are
    // gone. The tests compare whole sentences and depend on it.
    test::LanguageScope english_{"en"};
    QTemporaryDir root_;
    QString dir_;
    std::unique_ptr<SettingsStore> store_;
    FileSystemPtr local_ = std::make_shared<LocalFileSystem>();
    std::shared_ptr<test::ManualDelayScheduler> scheduler_ = std::make_shared<test::ManualDelayScheduler>();
    // Records what the flows show: message boxes, progress models and returns of the focus. The
    // lists and counts grow over a whole test unless it clears them, so later checks have to
    // include what earlier commands added.
    test::ScriptedDialogs dialogs_;
    // Records the model of each dialog opened. Its callbacks stand for the user: true accepts the
    // dialog, while false, or no callback at all, declines it.
    test::FunctionDialogsDouble functionDialogs_;
    // Declared last and so destroyed first, while the store and the dialog doubles, which it was
    // given as plain pointers, are still alive.
    std::unique_ptr<MainWindowViewModel> vm_;
};

TEST_F(FunctionsControllerMediaTest, ConvertsAClipAndNeverOverwritesIt) {
    ASSERT_TRUE(makeClip(dir_ + QStringLiteral("/clip.mp4"), 1280, 720, 1, 10));
    // Runs while the dialog is open, before anything is converted. Nothing is set in the model, so
    // the expected preset and output name are its defaults for a clip of 1280x720.
    functionDialogs_.onVideoConvert = [](VideoConvertViewModel& model) {
        EXPECT_EQ(model.presetNames().value(model.selectedPresetIndex()), QStringLiteral("720p (HD)"));
        EXPECT_TRUE(model.outputText().contains(QStringLiteral("clip 720p.mp4")))
            << model.outputText().toStdString();
        return true;
    };
    select({QStringLiteral("clip.mp4")});
    // runTask returns when the whole flow is over, so the status, the cursor and the files can be
    // checked right after it.
    test::runTask(vm_->commands().runAsync(QStringLiteral("convert_video")));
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

    // The first run left the cursor on its output, so the source has to be selected again. The
    // plain output name is taken by now, and the second run has to move on to "(2)".
    select({QStringLiteral("clip.mp4")});
    test::runTask(vm_->commands().runAsync(QStringLiteral("convert_video")));
    EXPECT_EQ(vm_->statusText(), QStringLiteral("Converted: clip 720p (2).mp4"));
    EXPECT_EQ(files(), (QStringList{QStringLiteral("clip 720p (2).mp4"), QStringLiteral("clip 720p.mp4"),
                                    QStringLiteral("clip.mp4")}));
}

TEST_F(FunctionsControllerMediaTest, OnlyTheVideosOfTheSelectionAreOffered) {
    // No dialog in this test is accepted, so the clip needs no sound, and it does not matter that
    // b.mkv holds MP4 data under another extension.
    ASSERT_TRUE(makeClip(dir_ + QStringLiteral("/a.mp4"), 320, 240, 1, 5, false));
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
    // Still the one dialog of the first command: the refusal came before a second one was opened.
    EXPECT_EQ(functionDialogs_.videoDialogs.size(), 1);

    // Extraction of a selection that is not all MP4 does nothing but return the focus.
    select({QStringLiteral("a.mp4"), QStringLiteral("b.mkv")});
    test::runTask(vm_->commands().runAsync(QStringLiteral("extract_audio")));
    EXPECT_TRUE(functionDialogs_.audioDialogs.isEmpty());
    EXPECT_EQ(dialogs_.messages.size(), 1);
    // The count adds up over three commands: the declined dialog, the warning for the text file
    // and the extraction that did nothing. Each way out of a flow has to give the focus back
    // exactly once.
    EXPECT_EQ(dialogs_.focusRestores, 3);
}

TEST_F(FunctionsControllerMediaTest, VideosOnAnotherFileSystemAreRefusedBeforeFfmpegIsSought) {
    // The content is a single byte, since the refusal has to come before anything reads it.
    auto memory = std::make_shared<test::MemoryFileSystem>();
    memory->addDirectory(QStringLiteral("/m"));
    memory->addFile(QStringLiteral("/m/clip.mp4"), QByteArray("x"));
    FilePanelViewModel* panel = vm_->leftPanel();
    ASSERT_TRUE(test::runTask(panel->setFileSystemAsync(memory, QStringLiteral("/m"))));
    // root_ holds no ffmpeg, so with this locator any search for it would fail and leave a trace
    // in the help dialogs.
    hideSystemFfmpeg(root_.path());
    // pointAt cannot be used here because it navigates to dir_, which is a folder of the local
    // disk.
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
    test::runTask(vm_->commands().runAsync(QStringLiteral("extract_audio")));
    ASSERT_EQ(dialogs_.messages.size(), 2);
    EXPECT_EQ(dialogs_.messages.last().title, QStringLiteral("Extract Audio"));
    // Had ffmpeg been sought, its help would have opened.
    EXPECT_TRUE(functionDialogs_.ffmpegHelps.isEmpty());
}

TEST_F(FunctionsControllerMediaTest, ExtractsMp3AtTheChosenRate) {
    ASSERT_TRUE(makeClip(dir_ + QStringLiteral("/clip.mp4"), 320, 240, 2, 5));
    // No setter is called, so MP3 at 192 kbit/s are the defaults the dialog opens with.
    functionDialogs_.onAudioExtract = [](AudioExtractViewModel& model) {
        EXPECT_TRUE(model.isMp3());
        EXPECT_EQ(model.settings().bitrateKbps, 192);
        return true;
    };
    select({QStringLiteral("clip.mp4")});
    test::runTask(vm_->commands().runAsync(QStringLiteral("extract_audio")));
    ASSERT_EQ(functionDialogs_.audioDialogs.size(), 1);
    EXPECT_TRUE(dialogs_.messages.isEmpty()) << dialogs_.messages.value(0).text.toStdString();
    EXPECT_EQ(vm_->statusText(), QStringLiteral("Audio extracted: clip.mp3"));
    // The rate and the two channels are those makeClip gave the tone, so the extraction is seen to
    // keep both.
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
    test::runTask(vm_->commands().runAsync(QStringLiteral("extract_audio")));
    ASSERT_EQ(functionDialogs_.audioDialogs.size(), 1);
    // Both outcomes are accepted: either the dialog lets the file through and the flow reports the
    // missing track, or no extraction starts. In both cases the folder must hold nothing but the
    // source, which is checked after the branches.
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
    // 30 s at 25 frames a second are 750 frames of 1280x720, which gives the timer below time to
    // act before the conversion is done.
    ASSERT_TRUE(makeClip(dir_ + QStringLiteral("/long.mp4"), 1280, 720, 30, 25, false));
    functionDialogs_.onVideoConvert = [](VideoConvertViewModel&) { return true; };
    // Cancel once ffmpeg has reported its speed.
    QTimer watch;
    bool cancelled = false;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        // The progress model appears when the conversion starts, so early ticks find nothing to
        // cancel. The flag keeps later ticks from asking again.
        if (cancelled || dialogs_.preparations.isEmpty())
            return;
        const auto model = dialogs_.preparations.last();
        // The sign stands behind a known speed; until ffmpeg reports one, the text shows a dash in
        // its place. Seeing it proves that the process is running and that an output may have been
        // begun.
        if (model->details().contains(QStringLiteral("×"))) {
            cancelled = true;
            model->requestCancel();
        }
    });
    watch.start(20);
    // Both panels show the output folder: neither is listed again.
    ASSERT_TRUE(test::runTask(vm_->rightPanel()->navigateToAsync(dir_, std::nullopt, std::nullopt, true)));
    select({QStringLiteral("long.mp4")});
    // Comes after the navigation of the right panel and after select, both of which list folders
    // themselves.
    countListings();
    test::runTask(vm_->commands().runAsync(QStringLiteral("convert_video")));
    watch.stop();
    EXPECT_TRUE(cancelled) << "no progress was shown before the conversion ended";
    EXPECT_EQ(vm_->statusText(), QStringLiteral("Video conversion cancelled."));
    // A cancelled run leaves no new file, so there is nothing that either panel would have to
    // show.
    EXPECT_EQ(listings_, 0);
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
    // QFile::copy also copies the permissions, so the copy can be run. Its folder is not the one
    // answered as PATH, which leaves the picker as the way to reach it.
    ASSERT_TRUE(QFile::copy(QStandardPaths::findExecutable(QStringLiteral("ffmpeg")), copy));
    hideSystemFfmpeg(empty);

    // Closed without finding anything: the flow ends with the focus only.
    select({QStringLiteral("clip.mp4")});
    // No callback for the help is set yet, so it closes without a pick.
    test::runTask(vm_->commands().runAsync(QStringLiteral("convert_video")));
    ASSERT_EQ(functionDialogs_.ffmpegHelps.size(), 1);
    EXPECT_TRUE(functionDialogs_.videoDialogs.isEmpty());
    EXPECT_TRUE(dialogs_.messages.isEmpty());
    EXPECT_EQ(dialogs_.focusRestores, 1);

    // ffprobe (which the locator does not see) and /bin/true (which runs, exits with 0
    // and does not answer like ffmpeg) are refused and the stored setting kept; the
    // copy of ffmpeg is taken and stored, and the conversion goes on.
    vm_->saveRuntimeConfig();
    const QString settingsFile = root_.filePath(QStringLiteral("config/settings.toml"));
    const QByteArray settingsBefore = md5Of(settingsFile);
    // md5Of gives an empty result for a missing file, and two empty results would be equal.
    // Without this check the later comparison could pass with no settings file at all.
    ASSERT_FALSE(settingsBefore.isEmpty());
    ScriptedPicker picker;
    picker.answers = {QStringLiteral("/usr/bin/ffprobe"), QStringLiteral("/bin/true"), copy};
    QStringList statuses;
    QList<QByteArray> settingsWhileRefused;
    // The lambda is a coroutine and captures by reference. Its captures live in the function
    // object held by functionDialogs_, so that must not be replaced while the help is open; the
    // locals last because runTask waits for the flow to end.
    functionDialogs_.onFfmpegMissing = [&](FfmpegMissingViewModel& model) -> qb::Task<void> {
        for (int refused = 0; refused < 2; ++refused) {
            auto picking = model.pickProgramAsync(&picker);
            co_await std::move(picking);
            statuses << model.statusText();
            settingsWhileRefused << md5Of(settingsFile);
            // A refusal leaves the model without tools and ready for the next pick, which the
            // following round of the loop then makes.
            EXPECT_FALSE(model.foundTools());
            EXPECT_TRUE(model.isIdle());
        }
        auto last = model.pickProgramAsync(&picker);
        co_await std::move(last);
        EXPECT_TRUE(model.foundTools());
    };
    functionDialogs_.onVideoConvert = [](VideoConvertViewModel& model) { return model.canConvert(); };
    select({QStringLiteral("clip.mp4")});
    test::runTask(vm_->commands().runAsync(QStringLiteral("convert_video")));
    EXPECT_EQ(statuses, (QStringList{QStringLiteral("The selected file is not the FFmpeg program: /usr/bin/ffprobe"),
                                     QStringLiteral("The selected file is not the FFmpeg program: /bin/true")}));
    EXPECT_EQ(settingsWhileRefused, (QList<QByteArray>{settingsBefore, settingsBefore}));
    // The dialog opened in the same run that began with the help, so the user does not have to
    // start the command again after the pick.
    ASSERT_EQ(functionDialogs_.videoDialogs.size(), 1);
    EXPECT_EQ(vm_->settings().general.ffmpegPath, copy);
    QFile stored(settingsFile);
    ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
    EXPECT_TRUE(QString::fromUtf8(stored.readAll())
                    .contains(QStringLiteral("ffmpeg_path = \"") + copy + QLatin1Char('"')));
    EXPECT_TRUE(dialogs_.messages.isEmpty()) << dialogs_.messages.value(0).text.toStdString();
    EXPECT_TRUE(vm_->statusText().startsWith(QStringLiteral("Converted: clip"))) << vm_->statusText().toStdString();
    // The source and one output: the first command, which ended at the help, wrote nothing.
    EXPECT_EQ(files().size(), 2);
    functionDialogs_.onVideoConvert = [](VideoConvertViewModel&) { return false; };

    // The stored program is found from now on without the help.
    select({QStringLiteral("clip.mp4")});
    test::runTask(vm_->commands().runAsync(QStringLiteral("convert_video")));
    // The first two commands each opened the help and this one did not, so the count stays at 2.
    // The conversion dialog was opened by the second and the third.
    EXPECT_EQ(functionDialogs_.ffmpegHelps.size(), 2);
    EXPECT_EQ(functionDialogs_.videoDialogs.size(), 2);
}

TEST_F(FunctionsControllerMediaTest, TwoClipsOfASelectionWithATextFileAndNumberedSecondRun) {
    ASSERT_TRUE(makeTestClip(dir_ + QStringLiteral("/first.mp4")));
    ASSERT_TRUE(makeTestClip(dir_ + QStringLiteral("/second.mp4")));
    QFile text(dir_ + QStringLiteral("/notes.txt"));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.close();
    functionDialogs_.onVideoConvert = [](VideoConvertViewModel& model) { return model.canConvert(); };
    // Taken away from the folder's listing further down, which leaves the outputs without the test
    // having to know the suffix of the preset.
    const QStringList sources{QStringLiteral("first.mp4"), QStringLiteral("notes.txt"),
                              QStringLiteral("second.mp4")};
    select({QStringLiteral("first.mp4"), QStringLiteral("second.mp4"), QStringLiteral("notes.txt")});
    // The route of Functions > Convert Video...
    vm_->commands().command(QStringLiteral("convert_video"))->execute();
    // execute gives back no task to wait for, so the return of the focus is taken as the end of
    // the flow, with up to two minutes for both conversions.
    QB_WAIT_TRUE(dialogs_.focusRestores == 1, 120000);
    EXPECT_TRUE(dialogs_.messages.isEmpty()) << dialogs_.messages.value(0).text.toStdString();
    EXPECT_EQ(vm_->statusText(), QStringLiteral("Video files converted: 2"));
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
        const double duration =
            runTool(QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"),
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
    // What remains after the sources and the first outputs are taken away are the files of the
    // second run.
    for (const QString& name : sources + outputs)
        again.removeAll(name);
    ASSERT_EQ(again.size(), 2);
    for (const QString& output : outputs) {
        // Cuts at the last dot, so an output "x.mp4" has the stem "x" and its second version has
        // to be "x (2).mp4". The sums show that the first outputs were not written again.
        const QString stem = output.left(output.lastIndexOf(QLatin1Char('.')));
        EXPECT_TRUE(again.contains(stem + QStringLiteral(" (2).mp4"))) << again.join(QLatin1Char(',')).toStdString();
        EXPECT_EQ(md5Of(dir_ + QLatin1Char('/') + output), sums.value(output));
    }
    EXPECT_EQ(cursorName(), outputs[1].left(outputs[1].lastIndexOf(QLatin1Char('.'))) + QStringLiteral(" (2).mp4"));
}

TEST_F(FunctionsControllerMediaTest, ATruncatedFileStopsTheRunWithOneCriticalBox) {
    // The broken clip stands between two good ones: a.mp4 shows that finished work is kept, and
    // c.mp4 that the run does not go on after the failure.
    ASSERT_TRUE(makeTestClip(dir_ + QStringLiteral("/a.mp4")));
    ASSERT_TRUE(makeTestClip(dir_ + QStringLiteral("/c.mp4")));
    // Half of a clip: ffmpeg writes its index at the end, so this one cannot be read.
    {
        // The block closes both files, so b.mp4 is fully written before the panels list the folder
        // and ffmpeg opens it.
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
    // Taken after the three sources are made and before the run, so the difference afterwards is
    // what the run left behind.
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
    // One new file means three things: a.mp4 was converted, b.mp4 left no partial output, and
    // c.mp4 was not reached.
    ASSERT_EQ(made.size(), 1) << files().join(QLatin1Char(',')).toStdString();
    EXPECT_TRUE(made.first().startsWith(QStringLiteral("a"))) << made.first().toStdString();
    EXPECT_EQ(cursorName(), made.first());
    EXPECT_TRUE(vm_->rightPanel()->entryUnderCursor().has_value());
    // A run that stopped must not claim success in either wording, neither the one with a count
    // nor the one for a single file.
    EXPECT_NE(vm_->statusText(), QStringLiteral("Video files converted: 1"));
    EXPECT_FALSE(vm_->statusText().startsWith(QStringLiteral("Converted")));
}

TEST_F(FunctionsControllerMediaTest, KeepingTheCodecFromTheEntryMenuWritesM4a) {
    ASSERT_TRUE(makeTestClip(dir_ + QStringLiteral("/clip.mp4")));
    functionDialogs_.onAudioExtract = [](AudioExtractViewModel& model) {
        // Index 1 is the choice that keeps the original codec, and 0, the default, is MP3. The
        // clip's sound is AAC, so the output name has to change to .m4a.
        model.setSelectedFormatIndex(1);
        EXPECT_TRUE(model.problemText().isEmpty()) << model.problemText().toStdString();
        EXPECT_TRUE(model.outputText().endsWith(QStringLiteral("clip.m4a"))) << model.outputText().toStdString();
        return model.canExtract();
    };
    pointAt(QStringLiteral("clip.mp4"));
    runEntryMenuItem("context.extract_audio");
    ASSERT_EQ(functionDialogs_.audioDialogs.size(), 1);
    EXPECT_TRUE(dialogs_.messages.isEmpty()) << dialogs_.messages.value(0).text.toStdString();
    EXPECT_EQ(vm_->statusText(), QStringLiteral("Audio extracted: clip.m4a"));
    EXPECT_EQ(probeStream(dir_ + QStringLiteral("/clip.m4a"), QStringLiteral("a:0"), QStringLiteral("codec_name")),
              QStringLiteral("aac"));
    EXPECT_EQ(cursorName(), QStringLiteral("clip.m4a"));

    // The entry menu's Convert Video... opens the conversion dialog.
    pointAt(QStringLiteral("clip.mp4"));
    // No callback is set for this dialog, so it is opened, recorded and declined.
    runEntryMenuItem("context.convert_video");
    EXPECT_EQ(functionDialogs_.videoDialogs.size(), 1);
}

TEST_F(FunctionsControllerMediaTest, NoAudioTrackAndNoProbeAreTold) {
    ASSERT_TRUE(makeTestClip(dir_ + QStringLiteral("/clip.mp4")));
    ASSERT_TRUE(makeClip(dir_ + QStringLiteral("/silent.mp4"), 320, 240, 1, 5, false));

    // Alone, the dialog says so and cannot extract.
    QStringList problems;
    // Accepts the dialog in spite of the problem shown, so the missing progress model proves that
    // the flow itself does not start such an extraction.
    functionDialogs_.onAudioExtract = [&](AudioExtractViewModel& model) {
        problems << model.problemText();
        return true;
    };
    pointAt(QStringLiteral("silent.mp4"));
    test::runTask(vm_->commands().runAsync(QStringLiteral("extract_audio")));
    EXPECT_EQ(problems, QStringList{QStringLiteral("The video has no audio track.")});
    EXPECT_TRUE(dialogs_.preparations.isEmpty());

    // Second of two, the run stops at it with the same words.
    functionDialogs_.onAudioExtract = [](AudioExtractViewModel& model) { return model.canExtract(); };
    // With two files the dialog allows the extraction, and the missing track is found when the run
    // gets to it. clip.mp4 comes first, so its MP3 is finished by then and has to stay.
    select({QStringLiteral("clip.mp4"), QStringLiteral("silent.mp4")});
    test::runTask(vm_->commands().runAsync(QStringLiteral("extract_audio")));
    ASSERT_EQ(dialogs_.messages.size(), 1);
    EXPECT_EQ(dialogs_.messages.first().icon, MessageIcon::Critical);
    EXPECT_EQ(dialogs_.messages.first().title, QStringLiteral("Extract Audio"));
    EXPECT_EQ(dialogs_.messages.first().text,
              QStringLiteral("Could not extract audio from silent.mp4:\nThe video has no audio track."));
    EXPECT_TRUE(files().contains(QStringLiteral("clip.mp3")));

    // ffmpeg_path names a folder with ffmpeg and no ffprobe: keeping the codec needs
    // ffprobe's word on it.
    const QString tools = root_.filePath(QStringLiteral("tools"));
    const QString empty = root_.filePath(QStringLiteral("empty"));
    ASSERT_TRUE(QDir().mkpath(tools));
    ASSERT_TRUE(QDir().mkpath(empty));
    ASSERT_TRUE(QFile::copy(QStandardPaths::findExecutable(QStringLiteral("ffmpeg")), tools + QStringLiteral("/ffmpeg")));
    hideSystemFfmpeg(empty);
    // The setting is a folder here, while the test of the missing ffmpeg stores the path of the
    // program itself; both have to lead to ffmpeg.
    vm_->setFfmpegPath(tools);
    problems.clear();
    functionDialogs_.onAudioExtract = [&](AudioExtractViewModel& model) {
        model.setSelectedFormatIndex(1);
        problems << model.problemText();
        return model.canExtract();
    };
    pointAt(QStringLiteral("clip.mp4"));
    // Extractions earlier in this test have added models of their own, so the check is that the
    // number does not grow.
    const int before = dialogs_.preparations.size();
    test::runTask(vm_->commands().runAsync(QStringLiteral("extract_audio")));
    EXPECT_TRUE(functionDialogs_.ffmpegHelps.isEmpty());
    EXPECT_EQ(problems, QStringList{QStringLiteral("The audio codec could not be identified. Keeping the original codec "
                                                   "requires a working ffprobe. Choose MP3 or install ffprobe alongside "
                                                   "FFmpeg.")});
    EXPECT_EQ(dialogs_.preparations.size(), before);
    EXPECT_FALSE(files().contains(QStringLiteral("clip.m4a")));
}

TEST_F(FunctionsControllerMediaTest, OnlyAnOutputThisRunMadeIsRemovedAfterAFailure) {
    ASSERT_TRUE(makeClip(dir_ + QStringLiteral("/a.mp4"), 320, 240, 1, 5));
    functionDialogs_.onVideoConvert = [](VideoConvertViewModel& model) { return model.canConvert(); };
    auto runner = std::make_shared<ScriptedConversions>();
    // From here on conversions go to the script, while probes and other runs without "-progress"
    // still start the real programs.
    vm_->functionsController()->setVideoProcesses(runner);
    const struct {
        const char* name;
        // The age of what the failed ffmpeg run leaves at the output name.
        std::optional<qint64> ageSeconds;
        // Whether the file has to be gone after the failure. It is false for the last case too,
        // where there is no file to remove.
        bool removed;
    } cases[] = {
        {"half written by this run", 0, true},
        {"there since before the run", 3600, false},
        {"nothing written", std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with the source alone. Otherwise the file that the second case keeps
        // would hold the output name and push the third case to a numbered one.
        for (const QString& name : files())
            if (name != QLatin1String("a.mp4"))
                QFile::remove(dir_ + QLatin1Char('/') + name);
        QString output;
        runner->onConvert = [&](const QString& path) {
            output = path;
            // The path is noted before this return, so the test knows where to look even when
            // nothing is written.
            if (!c.ageSeconds)
                return;
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("partial");
            // Written out before the time is set, because a write at closing would set the
            // modification time to now again.
            file.flush();
            // The age decides the case: 0 gives a file changed during the run, and 3600 one last
            // changed an hour before it began. The content is the same in both.
            file.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-*c.ageSeconds),
                             QFileDevice::FileModificationTime);
        };
        dialogs_.messages.clear();
        select({QStringLiteral("a.mp4")});
        test::runTask(vm_->commands().runAsync(QStringLiteral("convert_video")));
        // Shows that the scripted conversion really ran, without which the check of the file would
        // mean nothing.
        ASSERT_FALSE(output.isEmpty());
        ASSERT_EQ(dialogs_.messages.size(), 1);
        EXPECT_EQ(dialogs_.messages.first().text, QStringLiteral("Could not convert a.mp4:\nConversion failed!"));
        // ageSeconds is tested for having a value, so an age of 0 counts as a written file. The
        // three cases give: written and removed, so false; written and kept, so true; not written,
        // so false.
        EXPECT_EQ(QFileInfo::exists(output), c.ageSeconds && !c.removed);
    }
}

TEST_F(FunctionsControllerMediaTest, ANameTakenAfterItWasChosenIsNeitherWrittenNorRemoved) {
    ASSERT_TRUE(makeClip(dir_ + QStringLiteral("/a.mp4"), 320, 240, 1, 5));
    auto runner = std::make_shared<ScriptedConversions>();
    vm_->functionsController()->setVideoProcesses(runner);
    bool ffmpegRan = false;
    runner->onConvert = [&](const QString&) { ffmpegRan = true; };
    // Another program takes the name between the free-name check and ffmpeg's start.
    auto racing = std::make_shared<TakingFileSystem>();
    // Armed when the dialog is answered, so names that were asked about while the panel was listed
    // or the dialog was set up are left alone.
    functionDialogs_.onVideoConvert = [racing](VideoConvertViewModel& model) {
        racing->armed = true;
        return model.canConvert();
    };
    FilePanelViewModel* panel = vm_->leftPanel();
    // The free-name check has to go through the racing file system, so the panel is moved onto it,
    // in the same folder of the disk.
    ASSERT_TRUE(test::runTask(panel->setFileSystemAsync(racing, dir_)));
    for (int row = 0; row < int(panel->rows().size()); ++row) {
        panel->setCursor(row);
        if (panel->entryUnderCursor() && panel->entryUnderCursor()->name == QLatin1String("a.mp4"))
            break;
    }
    test::runTask(vm_->commands().runAsync(QStringLiteral("convert_video")));
    EXPECT_FALSE(ffmpegRan);
    // Without a taken name the race did not happen, and the checks that follow would prove
    // nothing.
    ASSERT_FALSE(racing->taken.isEmpty()) << files().join(QLatin1Char(',')).toStdString();
    ASSERT_EQ(dialogs_.messages.size(), 1);
    EXPECT_EQ(dialogs_.messages.first().icon, MessageIcon::Critical);
    EXPECT_EQ(dialogs_.messages.first().text,
              QStringLiteral("Could not convert a.mp4:\nAn item named '%1' already exists.")
                  .arg(QFileInfo(racing->taken).fileName()));
    QFile other(racing->taken);
    ASSERT_TRUE(other.open(QIODevice::ReadOnly));
    // The other program's content is unchanged, so the file was neither overwritten nor removed in
    // the cleanup after the failure.
    EXPECT_EQ(other.readAll(), QByteArray("another program"));
}

TEST_F(FunctionsControllerMediaTest, ProgressTextsFollowTheCurrentFileOnly) {
    // The tracker reads its clock through the lambda, so the test moves time by assigning to this
    // variable and the figures do not depend on the speed of the machine. The two files last 100 s
    // and an unknown time.
    VideoDuration now{0};
    VideoProgressTracker tracker({VideoDuration(std::chrono::seconds(100)), std::nullopt},
                                 [&] { return now; });
    TransferPreparationViewModel model(QStringLiteral("Converting Video"));
    tracker.startFile(0);
    // No block of ffmpeg's progress has arrived yet, which gives 0% and a dash for the speed. The
    // length of 100 s is shown as 1:40.
    FunctionsController::updateVideoProgress(&model, &tracker, 0, 2, QStringLiteral("a.mp4"),
                                             QStringLiteral("a 720p.mp4"), std::nullopt);
    EXPECT_EQ(model.message(), QStringLiteral("File 1 of 2: a.mp4"));
    EXPECT_TRUE(
        model.details().startsWith(QStringLiteral("Saving to: a 720p.mp4\n0:00 of 1:40 (0%), speed —")))
        << model.details().toStdString();
    now = VideoDuration(std::chrono::seconds(10));
    FfmpegProgress block;
    // 50 of 100 s gives "0:50 of 1:40 (50%)". The percentage comes from the position in the video
    // and not from the 10 s that have passed on the clock.
    block.outTime = VideoDuration(std::chrono::seconds(50));
    block.speed = 2.5;
    FunctionsController::updateVideoProgress(&model, &tracker, 0, 2, QStringLiteral("a.mp4"),
                                             QStringLiteral("a 720p.mp4"), block);
    EXPECT_TRUE(model.details().contains(QStringLiteral("0:50 of 1:40 (50%), speed 2.5×")))
        << model.details().toStdString();
    // A block of another file changes nothing.
    const QString before = model.details();
    block.outTime = VideoDuration(std::chrono::seconds(90));
    // The tracker is still at file 0, so a late or early block for index 1 must not move the
    // display.
    FunctionsController::updateVideoProgress(&model, &tracker, 1, 2, QStringLiteral("b.mp4"),
                                             QStringLiteral("b.mp4"), block);
    EXPECT_EQ(model.details(), before);
    // A file of unknown length: its own line, and no overall figure.
    tracker.finishFile(0);
    tracker.startFile(1);
    // With no length known there is no "of" and no percentage behind the position, and the bar
    // turns indeterminate because a share of the whole cannot be worked out.
    FunctionsController::updateVideoProgress(&model, &tracker, 1, 2, QStringLiteral("b.mp4"),
                                             QStringLiteral("b 720p.mp4"), std::nullopt);
    EXPECT_TRUE(model.details().contains(QStringLiteral("0:00, speed")));
    EXPECT_TRUE(model.isIndeterminate());
    // The model and the tracker are both required, and a null for either is reported as an
    // exception before anything is shown.
    EXPECT_THROW(FunctionsController::updateVideoProgress(nullptr, &tracker, 0, 1, {}, {}, std::nullopt),
                 ArgumentNullException);
    EXPECT_THROW(FunctionsController::updateVideoProgress(&model, nullptr, 0, 1, {}, {}, std::nullopt),
                 ArgumentNullException);
}

} // namespace
