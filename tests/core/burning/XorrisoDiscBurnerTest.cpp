/*
 * Drives XorrisoDiscBurner through real processes, with a fake drive whose content lands in an
 * image file that ordinary tools can read back. The fixture puts the image path into the
 * environment, and the burner starts the program named by QB_FAKE_XORRISO through a runner that
 * records its requests. Tests then check three things: the reported progress, the recorded
 * arguments and the finished image. The fixture tests skip themselves when xorriso is not
 * installed, while the argument tests at the end start no process and run anywhere.
 */
#include "core/burning/XorrisoDiscBurner.h"
#include "core/burning/DiscBurnException.h"
#include "core/burning/XorrisoOutput.h"
#include "core/platform/SystemProcessRunner.h"
#include "support/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <mutex>
#include <thread>
#include <unistd.h>

namespace qb {
namespace {

const QString fakeDrive = QStringLiteral("/dev/sr-fake");

// The system runner, remembering the requests it was given.
class RecordingSystemRunner : public SystemProcessRunner {
public:
    // Recording comes before the call, so a request is kept even if running it throws.
    ProcessResult run(const ProcessRequest& request, const CancellationToken& token) override {
        record(request);
        return SystemProcessRunner::run(request, token);
    }
    // Streaming runs have to be recorded as well, or the burn would be absent from requests().
    int runStreaming(const ProcessRequest& request, const std::function<void(const QString&)>& onLine,
                     const CancellationToken& token) override {
        record(request);
        return SystemProcessRunner::runStreaming(request, onLine, token);
    }
    // Returns a copy made under the lock, so a test can go through it while the runner is still in
    // use.
    QList<ProcessRequest> requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    void record(const ProcessRequest& request) {
        std::lock_guard lock(mutex_);
        requests_ << request;
    }
    std::mutex mutex_;
    QList<ProcessRequest> requests_;
};

// Returns standard output and standard error as one text. The exit code is not reported, so
// callers judge by what the tool printed. An empty workingDirectory leaves the tool in the
// directory of the test process.
QString runTool(const QString& program, const QStringList& arguments, const QString& workingDirectory = {}) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    if (!workingDirectory.isEmpty())
        process.setWorkingDirectory(workingDirectory);
    process.start(program, arguments);
    // The limit is in milliseconds, so a tool gets two minutes.
    process.waitForFinished(120000);
    return QString::fromUtf8(process.readAll());
}

bool hasXorriso() {
    return QFile::exists(QStringLiteral("/usr/bin/xorriso"));
}

// The ASSERT in here needs a void function and leaves just this helper, so the calling test
// carries on after a failed open.
void writeFile(const QString& path, qint64 size) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    QByteArray block(1 << 16, '\0');
    // The pattern depends on the size modulo 256, so two files of different sizes usually differ
    // in content too, and a mix-up between them shows in the comparison.
    for (int i = 0; i < block.size(); ++i)
        block[i] = char((i * 31 + size) & 0xFF);
    // The last write is cut to what remains. 3000000 bytes take 45 full blocks of 65536 and a
    // final one of 50880; a size of 0 writes nothing and leaves an empty file.
    for (qint64 done = 0; done < size; done += block.size())
        file.write(block.constData(), std::min<qint64>(block.size(), size - done));
}

// Whether any process's command line names this text (the image of one test).
bool processNames(const QString& text) {
    const QByteArray needle = text.toUtf8();
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        // Directories without a cmdline file, and processes that ended since the listing, fail to
        // open and are passed over. Arguments in cmdline are separated by zero bytes, so the text
        // has to lie within one argument to be found.
        QFile cmdline(QStringLiteral("/proc/") + pid + QStringLiteral("/cmdline"));
        if (cmdline.open(QIODevice::ReadOnly) && cmdline.readAll().contains(needle))
            return true;
    }
    return false;
}

class XorrisoDiscBurnerTest : public ::testing::Test {
protected:
    // A skip or a failed assertion here keeps the test body from running.
    void SetUp() override {
        if (!hasXorriso())
            GTEST_SKIP() << "xorriso is not installed (scripts/install-deps installs it)";
        ASSERT_TRUE(temp_.isValid());
        image_ = temp_.filePath(QStringLiteral("disc.iso"));
        // Names the file behind the fake drive. The file does not exist yet, which is why the
        // drive first reports a blank medium.
        environment_.set("QB_FAKE_DRIVE_TARGET", image_.toUtf8());
    }

    DiscBurnRequest request(QStringList sources, bool verify) const {
        DiscBurnRequest r;
        r.drive = DiscDrive{fakeDrive, QStringLiteral("QuillBarrow Fake Burner")};
        r.sourcePaths = std::move(sources);
        // The colon in the label is deliberate input: sanitizeLabel removes it, and the image must
        // later carry MyDisc as its volume id.
        r.label = DiscBurnRequest::sanitizeLabel(QStringLiteral("My:Disc"), QStringLiteral("QuillBarrow"));
        r.verify = verify;
        r.eject = true;
        return r;
    }

    QTemporaryDir temp_;
    QString image_;
    test::ScopedEnvironment environment_;
    // Must stay above burner_: members are initialised in the order of declaration, and burner_
    // takes this pointer in its initialiser. Sharing it lets a test read the requests after the
    // burner has used the runner.
    std::shared_ptr<RecordingSystemRunner> runner_ = std::make_shared<RecordingSystemRunner>();
    XorrisoDiscBurner burner_{runner_, QStringLiteral(QB_FAKE_XORRISO)};
};

TEST_F(XorrisoDiscBurnerTest, ListsTheFakeDriveAndABlankMedium) {
    const QList<DiscDrive> drives = burner_.listDrives({});
    ASSERT_EQ(drives.size(), 1);
    EXPECT_EQ(drives.first(), (DiscDrive{fakeDrive, QStringLiteral("QuillBarrow Fake Burner")}));
    const DiscMedia media = burner_.inspectMedia(drives.first(), {});
    EXPECT_EQ(media.state, DiscMediaState::Blank);
    // The free space depends on the file system that holds the image, so no exact figure can be
    // expected.
    EXPECT_GT(media.freeBytes, 0);
    // Entry 0 is the request from listDrives and entry 1 the one from inspectMedia, so this also
    // holds listDrives to a single request.
    EXPECT_EQ(runner_->requests().at(1).arguments,
              (QStringList{"-no_rc", "-outdev", fakeDrive, "-toc", "-list_speeds", "-tell_media_space"}));
}

TEST_F(XorrisoDiscBurnerTest, BurnsVerifiesAndAppends) {
    const QString source = temp_.filePath(QStringLiteral("src"));
    ASSERT_TRUE(QDir().mkpath(source + QStringLiteral("/tree/sub")));
    writeFile(source + QStringLiteral("/tree/sub/big.bin"), 3 * 1000 * 1000);
    // The link target is relative, so it still resolves once the tree has been extracted
    // elsewhere.
    ASSERT_EQ(::symlink("sub/big.bin", QFile::encodeName(source + QStringLiteral("/tree/link")).constData()),
              0);
    writeFile(source + QStringLiteral("/note.txt"), 1234);

    DiscBurnRequest first =
        request({source + QStringLiteral("/tree"), source + QStringLiteral("/note.txt")}, true);
    EXPECT_EQ(first.label, QStringLiteral("MyDisc"));
    QList<DiscBurnProgress> reports;
    burner_.burn(first, [&](const DiscBurnProgress& p) { reports << p; }, {});

    // Stages never go back: Preparing, Writing with rising percentages, Verifying, Finishing.
    ASSERT_FALSE(reports.isEmpty());
    int lastStage = 0;
    // Starts below zero so that a first figure of 0 is accepted. Reports with a percentage of -1
    // have no figure and are left out of the comparison below.
    int lastWriting = -1;
    QSet<int> stages;
    QStringList log;
    for (const DiscBurnProgress& p : reports) {
        EXPECT_GE(int(p.stage), lastStage) << p.toString().toStdString();
        lastStage = int(p.stage);
        stages.insert(int(p.stage));
        if (p.stage == DiscBurnStage::Writing && p.percent >= 0) {
            EXPECT_GE(p.percent, lastWriting);
            lastWriting = p.percent;
        }
        if (p.outputLine)
            log << *p.outputLine;
    }
    // The loop above would accept a skipped stage, since it just forbids going back. The set makes
    // sure that all four turned up.
    EXPECT_EQ(stages, (QSet<int>{0, 1, 2, 3}));
    EXPECT_EQ(lastWriting, 100);
    EXPECT_EQ(reports.first().stage, DiscBurnStage::Preparing);
    // This line comes from xorriso itself and shows that the verification really ran and matched.
    EXPECT_TRUE(log.contains(QStringLiteral("File contents and their MD5 checksums match.")));
    // The medium was blank, so the burn opens it as output alone, with nothing to load from it
    // first.
    EXPECT_TRUE(runner_->requests().last().arguments.contains(QStringLiteral("-outdev")));

    const QStringList listed = runTool(QStringLiteral("bsdtar"), {QStringLiteral("-tf"), image_})
                                   .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Compared as sets because the order of the listing does not matter. The dot is the root
    // directory of the image.
    EXPECT_EQ(QSet<QString>(listed.begin(), listed.end()),
              (QSet<QString>{".", "tree", "tree/sub", "tree/sub/big.bin", "tree/link", "note.txt"}));
    const QString extracted = temp_.filePath(QStringLiteral("out"));
    // bsdtar unpacks into its working directory, which has to exist before the process can start
    // there.
    ASSERT_TRUE(QDir().mkpath(extracted));
    runTool(QStringLiteral("bsdtar"), {QStringLiteral("-xf"), image_}, extracted);
    // diff follows symbolic links, so it could not tell a link from a copy of the file. This check
    // can. symLinkTarget gives an absolute path even though the link on disc is relative.
    EXPECT_EQ(QFileInfo(extracted + QStringLiteral("/tree/link")).symLinkTarget(),
              extracted + QStringLiteral("/tree/sub/big.bin"));
    // diff prints nothing when the trees are equal, and any difference or error message makes the
    // text non-empty.
    EXPECT_EQ(runTool(QStringLiteral("diff"), {QStringLiteral("-r"), source, extracted}), QString());
    const QString toc =
        runTool(QStringLiteral("/usr/bin/xorriso"),
                {QStringLiteral("-indev"), QStringLiteral("stdio:") + image_, QStringLiteral("-toc")});
    EXPECT_TRUE(toc.contains(QStringLiteral("Volume id    : 'MyDisc'"))) << toc.toStdString();

    // The image is appendable now: the second burn opens it with -dev and keeps the first.
    const QString second = temp_.filePath(QStringLiteral("second.txt"));
    writeFile(second, 77);
    // The empty progress callback is part of the check: burn has to work without a listener.
    burner_.burn(request({second}, false), {}, {});
    // -dev loads the existing session as well as writing to the medium. With -outdev the new
    // session would not include the earlier files.
    const QStringList burnArguments = runner_->requests().last().arguments;
    EXPECT_TRUE(burnArguments.contains(QStringLiteral("-dev")));
    EXPECT_FALSE(burnArguments.contains(QStringLiteral("-outdev")));
    const QString both = runTool(QStringLiteral("bsdtar"), {QStringLiteral("-tf"), image_});
    EXPECT_TRUE(both.contains(QStringLiteral("second.txt")));
    EXPECT_TRUE(both.contains(QStringLiteral("tree/sub/big.bin")));
    EXPECT_TRUE(both.contains(QStringLiteral("note.txt")));
}

TEST_F(XorrisoDiscBurnerTest, TooLargeForALoopBackedDrive) {
    // Attaching a loop device changes the system, which takes root. A file-backed drive would not
    // do here, since its room is that of the host file system.
    if (::geteuid() != 0 || !QFile::exists(QStringLiteral("/dev/loop-control")))
        GTEST_SKIP() << "loop devices need root and /dev/loop-control; the recorded outputs cover this case";
    const QString backing = temp_.filePath(QStringLiteral("small.img"));
    {
        QFile file(backing);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Sets the length to 8388608 bytes, which becomes the capacity of the device. The
        // enclosing block closes the file before losetup opens it.
        ASSERT_TRUE(file.resize(8 * 1024 * 1024));
    }
    // losetup picks a free device and prints its name. If it fails, the merged output holds its
    // error text instead, which the skip message then shows.
    const QString device =
        runTool(QStringLiteral("losetup"), {QStringLiteral("-f"), QStringLiteral("--show"), backing})
            .trimmed();
    if (!device.startsWith(QStringLiteral("/dev/loop")))
        GTEST_SKIP() << "no loop device could be set up: " << device.toStdString();
    // Detaches in a destructor so that it also happens when an assertion returns early. The
    // fixture removes temp_ later, so the backing file still exists at that point.
    struct Detach {
        QString device;
        ~Detach() { runTool(QStringLiteral("losetup"), {QStringLiteral("-d"), device}); }
    } detach{device};
    // Replaces the image path set in SetUp, and has to come before the burner is used.
    environment_.set("QB_FAKE_DRIVE_TARGET", device.toUtf8());

    const QString data = temp_.filePath(QStringLiteral("big.bin"));
    writeFile(data, 20 * 1000 * 1000);
    const QString space = runTool(
        QStringLiteral("/usr/bin/xorriso"),
        {QStringLiteral("-outdev"), QStringLiteral("stdio:") + device, QStringLiteral("-tell_media_space")});
    const qsizetype at = space.indexOf(QStringLiteral("Media space  : "));
    ASSERT_GE(at, 0) << space.toStdString();
    // The label is 15 characters long, so the number starts at at + 15 and runs up to the letter
    // s. It counts blocks of 2048 bytes.
    const qint64 mediaSpace = space.mid(at + 15).section(QLatin1Char('s'), 0, 0).toLongLong() * 2048;
    ASSERT_GT(mediaSpace, 0);
    try {
        burner_.burn(request({data}, false), {}, {});
        FAIL() << "20 MB fit on an 8 MiB drive";
    } catch (const DiscBurnException& e) {
        EXPECT_EQ(e.kind(), DiscBurnErrorKind::TooLarge);
        // Ties the exception to the figure xorriso itself gives for the device, not to the nominal
        // 8 MiB.
        EXPECT_EQ(e.availableBytes(), mediaSpace);
        // The image is larger than the file in it, because the file system adds its own
        // structures.
        EXPECT_GT(e.requiredBytes(), 20 * 1000 * 1000);
    }
    // -commit is what writes to the medium. Its absence from the recorded requests shows that the
    // size was checked first and the device left untouched.
    for (const ProcessRequest& r : runner_->requests())
        EXPECT_FALSE(r.arguments.contains(QStringLiteral("-commit"))) << r.toString().toStdString();
}

TEST_F(XorrisoDiscBurnerTest, CancelWhileWritingStopsXorriso) {
    const QString data = temp_.filePath(QStringLiteral("large.bin"));
    // Large enough that writing should still be under way when the cancellation arrives.
    writeFile(data, 600LL * 1000 * 1000);
    CancellationSource source;
    QElapsedTimer sinceCancel;
    // Atomic so that the callback may run on another thread. exchange lets the first writing
    // report alone start the timer and cancel.
    std::atomic<bool> cancelled{false};
    const auto progress = [&](const DiscBurnProgress& p) {
        if (p.stage == DiscBurnStage::Writing && !cancelled.exchange(true)) {
            // The timer starts before cancel, so the measured time covers the whole way from the
            // cancellation to the exception.
            sinceCancel.start();
            source.cancel();
        }
    };
    EXPECT_THROW(burner_.burn(request({data}, false), progress, source.token()), OperationCanceled);
    ASSERT_TRUE(cancelled.load());
    EXPECT_LT(sinceCancel.elapsed(), 2000);
    // The image path lies in this test's own temporary directory, so a match could not come from
    // another test. It must already be gone from the process list when burn has thrown.
    EXPECT_FALSE(processNames(image_));
}

TEST_F(XorrisoDiscBurnerTest, MissingProgramIsToolMissing) {
    // The path is inside the temporary directory and nothing creates it, so starting the program
    // has to fail.
    XorrisoDiscBurner missing(runner_, temp_.filePath(QStringLiteral("no-such-xorriso")));
    try {
        missing.listDrives({});
        FAIL() << "a missing program listed drives";
    } catch (const DiscBurnException& e) {
        EXPECT_EQ(e.kind(), DiscBurnErrorKind::ToolMissing);
        // The exception names the tool, not the path that was tried.
        EXPECT_EQ(e.tool(), QStringLiteral("xorriso"));
        EXPECT_EQ(e.message(), QStringLiteral("Brak programu xorriso."));
    }
}

TEST(XorrisoArgumentsTest, MeasureAndBurnArguments) {
    DiscBurnRequest r;
    r.drive = DiscDrive{QStringLiteral("/dev/sr0"), QStringLiteral("x")};
    // Both oddities matter: the star must be taken literally, which the two pattern options set to
    // off ensure, and the trailing slash must not leave the name on the disc empty. /data/a*b/
    // becomes /a*b.
    r.sourcePaths = {QStringLiteral("/data/a*b/"), QStringLiteral("/data/f.txt")};
    r.label = QStringLiteral("L");
    r.verify = true;
    r.eject = true;
    r.speed = DiscSpeed{4, 5540};
    // Measuring builds the same tree as a burn but ends in -rollback_end, which discards it
    // without writing. Speed and eject are set in the request yet have no place here.
    EXPECT_EQ(XorrisoDiscBurner::measureArguments(r, false),
              (QStringList{"-no_rc", "-disk_pattern", "off", "-iso_rr_pattern", "off", "-outdev", "/dev/sr0",
                           "-volid", "L", "-joliet", "on", "-map", "/data/a*b/", "/a*b", "-map",
                           "/data/f.txt", "/f.txt", "-print_size", "-rollback_end"}));
    // xorriso carries out its commands in order, so the check follows -commit and the eject comes
    // last. The list of paths after -check_md5_r is open-ended and needs the closing double dash.
    // The speed is passed as the rate, 5540k, not as the factor 4.
    EXPECT_EQ(XorrisoDiscBurner::burnArguments(r, true), (QStringList{"-no_rc",
                                                                      "-disk_pattern",
                                                                      "off",
                                                                      "-iso_rr_pattern",
                                                                      "off",
                                                                      "-abort_on",
                                                                      "FAILURE",
                                                                      "-report_about",
                                                                      "UPDATE",
                                                                      "-md5",
                                                                      "on",
                                                                      "-dev",
                                                                      "/dev/sr0",
                                                                      "-volid",
                                                                      "L",
                                                                      "-joliet",
                                                                      "on",
                                                                      "-speed",
                                                                      "5540k",
                                                                      "-map",
                                                                      "/data/a*b/",
                                                                      "/a*b",
                                                                      "-map",
                                                                      "/data/f.txt",
                                                                      "/f.txt",
                                                                      "-commit",
                                                                      "-check_md5_r",
                                                                      "SORRY",
                                                                      "/a*b",
                                                                      "--",
                                                                      "-check_md5_r",
                                                                      "SORRY",
                                                                      "/f.txt",
                                                                      "--",
                                                                      "-eject",
                                                                      "all"}));
    // With these three off, -md5, -check_md5_r, -speed and -eject all disappear. Passing false for
    // the second argument turns -dev into -outdev.
    r.verify = false;
    r.eject = false;
    r.speed.reset();
    EXPECT_EQ(
        XorrisoDiscBurner::burnArguments(r, false).join(QLatin1Char(' ')),
        QStringLiteral(
            "-no_rc -disk_pattern off -iso_rr_pattern off -abort_on FAILURE -report_about UPDATE "
            "-outdev /dev/sr0 -volid L -joliet on -map /data/a*b/ /a*b -map /data/f.txt /f.txt -commit"));
}

} // namespace
} // namespace qb
