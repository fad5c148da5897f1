#pragma once

// The window of the video conversion and audio extraction tests, which run against
// Debian's ffmpeg and ffprobe with test media made by ffmpeg's lavfi sources: a main
// window view model over a temporary folder, a locator that can be told to see no
// ffmpeg, and scripted conversions for the failures ffmpeg does not give on demand.

#include "app/controllers/MediaRunner.h"
#include "app/viewmodels/AudioExtractViewModel.h"
#include "app/viewmodels/Command.h"
#include "app/viewmodels/CommandRegistry.h"
#include "app/viewmodels/EntryContextMenuBuilder.h"
#include "app/viewmodels/FfmpegMissingViewModel.h"
#include "app/viewmodels/FilePanelViewModel.h"
#include "app/viewmodels/FlowControllers.h"
#include "app/viewmodels/IFileOpenDialog.h"
#include "app/viewmodels/MainWindowViewModel.h"
#include "app/viewmodels/MainWindowViewModelParts.h"
#include "app/viewmodels/TransferPreparationViewModel.h"
#include "app/viewmodels/VideoConvertViewModel.h"
#include "app/viewmodels/VideoProgressTracker.h"
#include "core/Exception.h"
#include "core/configuration/SettingsStore.h"
#include "core/filesystems/LocalFileSystem.h"
#include "core/loc/Loc.h"
#include "core/platform/SystemProcessRunner.h"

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

namespace qb {
namespace {

using namespace std::chrono_literals;

// Gives the trimmed standard output on success and a text starting with "<" on failure, so a
// caller that expects silence can simply test for an empty result. The channels stay separate so
// that warnings on standard error do not mix with the output.
inline QString runTool(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(120000)) {
        // The second wait lets the killed process end before the QProcess is destroyed.
        process.kill();
        process.waitForFinished();
        return QStringLiteral("<timed out>");
    }
    // The exit code means something only after a normal exit, so a crash is ruled out first.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return QStringLiteral("<failed> ") + QString::fromUtf8(process.readAllStandardError());
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// A test picture (and a 440 Hz tone, stereo at 44.1 kHz) of the given size and length.
inline bool makeClip(const QString& path, int width, int height, int seconds, int rate,
                     bool withAudio = true) {
    // The placeholders are filled in the order width, height, rate, seconds, while the parameters
    // put seconds before rate. With 320, 240, 1, 5 the source reads
    // testsrc=size=320x240:rate=5:duration=1, one second of five frames. The -nostdin option keeps
    // ffmpeg from waiting for keys.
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
    // The tone is a second input, so it has to be added before the encoder options and the output
    // path. It gets the same length as the picture, so neither stream outlasts the other.
    if (withAudio)
        arguments << QStringLiteral("-f") << QStringLiteral("lavfi") << QStringLiteral("-i")
                  << QStringLiteral("sine=frequency=440:sample_rate=44100:duration=%1").arg(seconds)
                  << QStringLiteral("-ac") << QStringLiteral("2") << QStringLiteral("-c:a")
                  << QStringLiteral("aac");
    // The test picture is RGB; asking for yuv420p gives the common 4:2:0 format instead of one
    // that fewer players decode. The path comes last because ffmpeg takes it as the output that
    // the preceding options apply to.
    arguments << QStringLiteral("-c:v") << QStringLiteral("libx264") << QStringLiteral("-preset")
              << QStringLiteral("ultrafast") << QStringLiteral("-pix_fmt") << QStringLiteral("yuv420p")
              << path;
    // ffmpeg logs to standard error, so a good run returns an empty text, and anything else is a
    // failure text from runTool.
    return runTool(QStringLiteral("ffmpeg"), arguments).isEmpty() && QFileInfo::exists(path);
}

// The clip of the window checks: ffmpeg's second test picture with a tone, 5 s, H.264
// and AAC in MP4.
inline bool makeTestClip(const QString& path) {
    // Both sources are given five seconds, and -shortest ends the file with whichever stream stops
    // first.
    const QStringList arguments{QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"),
                                QStringLiteral("error"),        QStringLiteral("-nostdin"),
                                QStringLiteral("-f"),           QStringLiteral("lavfi"),
                                QStringLiteral("-i"),           QStringLiteral("testsrc2=d=5:s=640x360"),
                                QStringLiteral("-f"),           QStringLiteral("lavfi"),
                                QStringLiteral("-i"),           QStringLiteral("sine=d=5"),
                                QStringLiteral("-shortest"),    QStringLiteral("-c:v"),
                                QStringLiteral("libx264"),      QStringLiteral("-preset"),
                                QStringLiteral("ultrafast"),    QStringLiteral("-pix_fmt"),
                                QStringLiteral("yuv420p"),      QStringLiteral("-c:a"),
                                QStringLiteral("aac"),          path};
    return runTool(QStringLiteral("ffmpeg"), arguments).isEmpty() && QFileInfo::exists(path);
}

// An empty result means the file could not be opened. An empty file still has a digest of 32 hex
// digits, so the two cases stay apart.
inline QByteArray md5Of(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Md5).toHex();
}

// The csv=p=0 format drops the section name and leaves bare values: for stream v:0 and entries
// width,height a 320 by 240 clip gives "320,240". A failing ffprobe gives runTool's "<failed>"
// text instead, which then differs from the expected value.
inline QString probeStream(const QString& path, const QString& stream, const QString& entries) {
    return runTool(QStringLiteral("ffprobe"),
                   {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"), stream,
                    QStringLiteral("-show_entries"), QStringLiteral("stream=") + entries,
                    QStringLiteral("-of"), QStringLiteral("csv=p=0"), path});
}

// The ffmpeg processes this test process started and that are still there.
inline int ffmpegChildren() {
    // Looks through /proc for processes whose parent is this one and whose name is exactly ffmpeg.
    // A child that has ended but has not been waited for still has its entry there and is counted,
    // so zero means that none is left even in that state.
    int found = 0;
    QDirIterator processes(QStringLiteral("/proc"), QDir::Dirs | QDir::NoDotAndDotDot);
    while (processes.hasNext()) {
        const QString dir = processes.next();
        QFile stat(dir + QStringLiteral("/stat"));
        // Folders that are not processes, and processes that ended since the listing, have no stat
        // file to open and are passed over.
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QString text = QString::fromUtf8(stat.readAll());
        // The program name stands in parentheses and may itself contain spaces or a closing
        // parenthesis, so the last one in the line marks its end.
        const qsizetype close = text.lastIndexOf(QLatin1Char(')'));
        const qsizetype open = text.indexOf(QLatin1Char('('));
        if (open < 0 || close < 0)
            continue;
        // Skipping the parenthesis and the space after it leaves the state first and the parent's
        // id second. From "4242 (ffmpeg) S 4200 1" the rest is "S 4200 1", so item 1 is 4200,
        // which is compared with getpid().
        const QStringList rest = text.mid(close + 2).split(QLatin1Char(' '));
        if (rest.size() > 1 && rest.at(1).toLongLong() == getpid() &&
            text.mid(open + 1, close - open - 1) == QLatin1String("ffmpeg"))
            ++found;
    }
    return found;
}

// Hands out the prepared answers from the front, one for each call, and ignores what it is asked.
// Once they run out it returns no path, as a dismissed dialog would.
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
    // Receives the plain output path before the failure is reported. Left unset, the conversion
    // fails without leaving a file.
    std::function<void(const QString& output)> onConvert;

    ProcessResult run(const ProcessRequest& request, const CancellationToken& token) override {
        return real_.run(request, token);
    }
    int runStreaming(const ProcessRequest& request, const std::function<void(const QString&)>& onLine,
                     const CancellationToken& token) override {
        // Other runs, which do not ask for progress, still reach the real program, so locating and
        // probing behave as usual.
        if (!request.arguments.contains(QStringLiteral("-progress")))
            return real_.runStreaming(request, onLine, token);
        // The output is the last argument, and the text up to its first colon is cut off:
        // "file:/tmp/a.mp4" becomes "/tmp/a.mp4". Without a colon indexOf gives -1, so zero
        // characters are removed.
        QString output = request.arguments.last();
        output.remove(0, output.indexOf(QLatin1Char(':')) + 1);
        if (onConvert)
            onConvert(output);
        // The line goes out before the exit code because the caller builds its error text from
        // what ffmpeg printed; the tests expect exactly these words in the message box.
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
    // Off until a test switches it on, so the listings and checks made while the test sets itself
    // up do not set off the write. It is atomic, so arming and asking may happen on different
    // threads.
    std::atomic<bool> armed{false};
    // The path that was written to. Once it is set, no further name is taken, so the trap works a
    // single time.
    QString taken;

    bool exists(const QString& path, const CancellationToken& token) override {
        // The answer is fixed before the file is written, so the caller is told the name is free
        // although it is occupied by the time the call returns.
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

// Each test gets a fresh window, settings store and folder tree. Commands run on the left panel,
// which SetUp makes active and which select and pointAt fill; the right panel starts in the parent
// folder.
class MediaFlowsTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::ensureApplication();
        ASSERT_TRUE(root_.isValid());
        // GTEST_SKIP leaves SetUp at once and the test body does not run, so nothing touches vm_,
        // which is still null here.
        if (QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty() ||
            QStandardPaths::findExecutable(QStringLiteral("ffprobe")).isEmpty())
            GTEST_SKIP() << "ffmpeg and ffprobe are not installed (scripts/install-deps installs them)";
        // The clips get a folder of their own beside config, so the settings file does not turn up
        // in files().
        dir_ = root_.filePath(QStringLiteral("work"));
        ASSERT_TRUE(QDir().mkpath(dir_));
        store_ = std::make_unique<SettingsStore>(root_.filePath(QStringLiteral("config")));
        // The tests compare whole English sentences, so the language is set rather than taken from
        // the system.
        Settings settings = Settings::defaults();
        settings.general.language = QStringLiteral("en");
        const StandardDirectories standard{root_.path(), root_.path(), root_.path()};
        vm_ = std::make_unique<MainWindowViewModel>(std::move(settings), store_.get(), scheduler_, local_,
                                                    root_.path(), standard);
        // One object fills both roles, so messages, preparations and focus returns are recorded
        // together. It has to be attached before the first command, which may already need to show
        // something.
        vm_->parts().controllers->attachTransfers(&dialogs_, &dialogs_);
        vm_->parts().controllers->attachFunctions(functionDialogs_.all());
        vm_->setActive(vm_->leftPanel());
        // The other panel somewhere else, so outputs go beside their sources.
        ASSERT_TRUE(test::runTask(
            vm_->rightPanel()->navigateToAsync(root_.path(), std::nullopt, std::nullopt, true)));
    }

    // Lists dir_ afresh, so files made since the last call are seen, and then selects exactly the
    // named rows. The cursor walks over all rows to read their names and so ends on the last one,
    // also for an empty list of names.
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
        // A name that is not in the folder fails here, and so does one given twice, since each row
        // is counted once. A failed ASSERT ends this helper only, not the calling test.
        ASSERT_EQ(found, names.size());
    }

    // Nothing selected, the cursor on the named entry.
    void pointAt(const QString& name) {
        FilePanelViewModel* panel = vm_->leftPanel();
        ASSERT_TRUE(test::runTask(panel->navigateToAsync(dir_, std::nullopt, std::nullopt, true)));
        panel->clearSelection();
        for (int row = 0; row < int(panel->rows().size()); ++row) {
            panel->setCursor(row);
            if (panel->entryUnderCursor() && panel->entryUnderCursor()->name == name)
                return;
        }
        // Reached when no row matched, with the cursor left on the last row. FAIL returns from
        // this helper, and the calling test goes on.
        FAIL() << "no " << name.toStdString();
    }

    // Empty when the cursor is on no entry.
    QString cursorName() const {
        const auto entry = vm_->leftPanel()->entryUnderCursor();
        return entry ? entry->name : QString();
    }

    // Sorted by name, so a whole list can be compared. Folders and hidden files are left out.
    QStringList files() const { return QDir(dir_).entryList(QDir::Files, QDir::Name); }

    // Runs the entry menu's item of the cursor entry, as the window's menu would.
    void runEntryMenuItem(const char* key) {
        // The scopes have to be set before the menu is built, as they decide which items it
        // offers.
        vm_->parts().contextMenu->setScopes(MediaRunner::entryMenuScopes());
        const QList<ContextMenuItem> items = test::runTask(
            vm_->parts().contextMenu->buildAsync(vm_->leftPanel(), vm_->leftPanel()->entryUnderCursor()));
        // The key is translated the same way as the item's label, so the comparison holds in
        // whatever language is active.
        const QString label = Loc::tr(QString::fromLatin1(key));
        for (const ContextMenuItem& item : items) {
            if (item.label() == label) {
                item.action()();
                // The action returns before its work is done, so the helper waits for the tasks it
                // left with the operations.
                test::waitForKeptTasks(*vm_->operations(), vm_.get());
                return;
            }
        }
        ADD_FAILURE() << "the entry menu has no " << key;
    }

    // Listings of both panels from now on.
    void countListings() {
        for (FilePanelViewModel* panel : {vm_->leftPanel(), vm_->rightPanel()})
            QObject::connect(panel, &FilePanelViewModel::isLoadingChanged, panel, [this, panel] {
                // The signal comes at the start and at the end of a listing; counting only the
                // change to loading gives one for each listing. The panel is also the context
                // object, so the connection ends with it.
                if (panel->isLoading())
                    ++listings_;
            });
    }
    int listings_ = 0;

    // A locator that sees no ffmpeg anywhere but in the given folder's PATH and the
    // picked paths: the system folders are hidden from it.
    void hideSystemFfmpeg(const QString& emptyFolder) {
        // A null result would mean the controller is not registered, and nothing after this line
        // would take effect.
        MediaRunner* controller = vm_->parts().controllers->functionControllers().get<MediaRunner>();
        ASSERT_NE(controller, nullptr);
        controller->setFfmpegLocator(FfmpegLocator(
            FfmpegPlatform::Linux,
            [emptyFolder](const QString& name) -> std::optional<QString> {
                // Only PATH has a value and it names the given folder; any other variable looks
                // unset, so the real environment cannot lead to an installed ffmpeg.
                if (name == QLatin1String("PATH"))
                    return emptyFolder;
                return std::nullopt;
            },
            [](const QString& path) {
                // A program under /usr/ or /snap/ counts as not executable even when its path is
                // tried directly. A copy elsewhere, such as in the test's own folder, still passes
                // through the real check.
                return !path.startsWith(QLatin1String("/usr/")) &&
                       !path.startsWith(QLatin1String("/snap/")) && FfmpegLocator::isExecutableFile(path);
            }));
    }

    // The order of these members matters because they are destroyed from the last to the first.
    // The window goes before the dialogs, the scheduler and the store it was given, then the
    // temporary folder is removed, and the language is restored last.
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

} // namespace
} // namespace qb
