// The install offer: the macOS bundle rules, the Linux offer over real directories,
// the install into a temporary data home with its desktop entry checked by
// desktop-file-validate, and the flow of a real window view model with scripted dialogs.
#include "app/ShellTestApplication.h"
#include "app/TaskRunner.h"
#include "app/controllers/ControllerTestDoubles.h"
#include "app/controllers/InstallController.h"
#include "app/services/LinuxAppInstall.h"
#include "app/services/MacOsAppInstall.h"
#include "app/viewmodels/FlowControllers.h"
#include "app/viewmodels/MainWindowViewModel.h"
#include "app/viewmodels/MainWindowViewModelParts.h"
#include "app/viewmodels/StartupRestore.h"
#include "core/filesystems/LocalFileSystem.h"
#include "core/loc/Loc.h"
#include "support/LanguageScope.h"
#include "support/ManualDelayScheduler.h"
#include "support/PeerProcesses.h"
#include "support/Unprivileged.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace qb {
namespace {

using namespace std::chrono_literals;

// The path is climbed from the program's folder until a name ends in .app, so of two nested
// bundles the inner one wins. The ending is matched with its case and its dot: neither
// QuillBarrow.APP nor a folder called app counts. An empty result means no bundle was found.
TEST(MacOsAppInstallTest, BundlePathWalksUpToTheInnermostAppFolder) {
    const struct {
        const char* directory;
        const char* bundle;
    } cases[] = {
        {"/Volumes/QuillBarrow/QuillBarrow.app/Contents/MacOS", "/Volumes/QuillBarrow/QuillBarrow.app"},
        {"/Volumes/QuillBarrow/QuillBarrow.app/", "/Volumes/QuillBarrow/QuillBarrow.app"},
        {"/Applications/Outer.app/Contents/Inner.app/Contents/MacOS", "/Applications/Outer.app/Contents/Inner.app"},
        {"/Users/ann/build/bin", ""},
        {"/Volumes/X/QuillBarrow.APP/Contents/MacOS", ""},
        {"/Volumes/X/app/Contents", ""},
        {"", ""},
    };
    // The directory is added to the failure message because all rows share this one expectation.
    for (const auto& c : cases)
        EXPECT_EQ(MacOsAppInstall::bundlePath(QString::fromLatin1(c.directory)), QString::fromLatin1(c.bundle))
            << c.directory;
}

TEST(MacOsAppInstallTest, OnlyABundleOnAMountedVolumeIsOffered) {
    // The home folder is passed with a trailing slash, and the target below must still have a
    // single slash before Applications.
    const auto offer = MacOsAppInstall::offerFor(QStringLiteral("/Volumes/QuillBarrow 1.0/QuillBarrow.app"),
                                                 QStringLiteral("/Users/ann/"), true);
    // The offer is dereferenced next, so a missing one has to end the test here.
    ASSERT_TRUE(offer);
    EXPECT_EQ(offer->source, QStringLiteral("/Volumes/QuillBarrow 1.0/QuillBarrow.app"));
    EXPECT_EQ(offer->target, QStringLiteral("/Users/ann/Applications/QuillBarrow.app"));
    // Each row breaks a condition of the offer: a bundle outside /Volumes, the folder name in the
    // wrong case, an unknown home, no bundle, or a system other than macOS. The last row repeats a
    // path that could be offered and differs only in the flag.
    const struct {
        const char* bundle;
        const char* home;
        bool macOS;
    } none[] = {
        {"/Users/ann/Applications/QuillBarrow.app", "/Users/ann", true},
        {"/Applications/QuillBarrow.app", "/Users/ann", true},
        {"/Users/ann/build/QuillBarrow.app", "/Users/ann", true},
        {"/volumes/X/QuillBarrow.app", "/Users/ann", true},
        {"/Volumes/X/QuillBarrow.app", "", true},
        {"", "/Users/ann", true},
        {"/Volumes/X/QuillBarrow.app", "/Users/ann", false},
    };
    for (const auto& c : none)
        EXPECT_FALSE(MacOsAppInstall::offerFor(QString::fromLatin1(c.bundle), QString::fromLatin1(c.home), c.macOS))
            << c.bundle;
}

// The offer is decided from the paths and the version alone, so these folders need not exist on
// the machine that runs the test.
TEST(LinuxAppInstallTest, OfferOnlyForAReleaseUnpackedInATemporaryPlace) {
    LinuxInstallPlaces places;
    places.installRoot = QStringLiteral("/home/ann/.local/share/QuillBarrow");
    // A tree must lie below one of these, compared by whole folder names. /home/ann/Downloadsx is
    // therefore not inside Downloads, and /tmp itself is not offered although everything under it
    // is.
    places.temporaryPlaces = {QStringLiteral("/tmp"), QStringLiteral("/home/ann/Downloads"), QStringLiteral("/media"),
                              QStringLiteral("/run/media")};
    // The version becomes the last folder of the target, here versions/1.2.0 under the install
    // root.
    const std::optional<QString> version = QStringLiteral("1.2.0");
    const struct {
        const char* tree;
        bool offered;
    } cases[] = {
        {"/tmp/quillbarrow-1.2.0", true},
        {"/home/ann/Downloads/quillbarrow-1.2.0", true},
        {"/media/ann/STICK/quillbarrow", true},
        {"/run/media/ann/STICK/quillbarrow", true},
        {"/home/ann/quillbarrow", false},
        {"/home/ann/src/quillbarrow/build", false},
        {"/home/ann/.local/share/QuillBarrow/versions/1.2.0", false},
        {"/home/ann/Downloadsx/quillbarrow", false},
        {"/tmp", false},
        {"/mediax/quillbarrow", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tree);
        const auto offer = LinuxAppInstall::offerFor(QString::fromLatin1(c.tree), version, places);
        EXPECT_EQ(offer.has_value(), c.offered);
        if (offer) {
            EXPECT_EQ(offer->source, QString::fromLatin1(c.tree));
            EXPECT_EQ(offer->target, QStringLiteral("/home/ann/.local/share/QuillBarrow/versions/1.2.0"));
        }
    }
    // A temporary place inside the install root offers nothing either.
    places.temporaryPlaces.append(places.installRoot);
    // The tree now lies below a temporary place, so only the rule about the install root can
    // refuse it.
    EXPECT_FALSE(LinuxAppInstall::offerFor(places.installRoot + QStringLiteral("/versions/x"), version, places));
    // No release.toml: no version, no offer.
    EXPECT_FALSE(LinuxAppInstall::offerFor(QStringLiteral("/tmp/build"), std::nullopt, places));
}

// A release tree unpacked under a temporary directory, a data home beside it.
class LinuxInstallTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::ensureShellTestApplication();
        ASSERT_TRUE(work_.isValid());
        tree_ = work_.filePath(QStringLiteral("unpacked"));
        QDir().mkpath(tree_ + QStringLiteral("/bin"));
        QDir().mkpath(tree_ + QStringLiteral("/share/icons/hicolor/scalable/apps"));
        test::peer::writeFile(tree_ + QStringLiteral("/bin/quillbarrow"), "#!/bin/sh\n");
        // The execute bit is set on purpose, because the test of a successful install expects the
        // installed copy to be executable.
        QFile::setPermissions(tree_ + QStringLiteral("/bin/quillbarrow"),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        // The offer takes its version from this file, which is why the target ends in
        // versions/1.2.0.
        test::peer::writeFile(tree_ + QStringLiteral("/release.toml"),
                              "version = \"1.2.0\"\nchannel = \"linux-x64\"\n");
        QFile::copy(QStringLiteral(QB_SOURCE_ROOT) + QStringLiteral("/packaging/icons/quillbarrow.svg"),
                    tree_ + QStringLiteral("/share/icons/hicolor/scalable/apps/quillbarrow.svg"));
        // The data home starts out empty, so whatever a test later finds in it was put there by
        // the install.
        dataHome_ = work_.filePath(QStringLiteral("data"));
        QDir().mkpath(dataHome_);
    }

    LinuxInstallPlaces places() {
        LinuxInstallPlaces places;
        places.runningExecutable = tree_ + QStringLiteral("/bin/quillbarrow");
        places.installRoot = dataHome_ + QStringLiteral("/QuillBarrow");
        places.dataHome = dataHome_;
        // The temporary place holds both the unpacked tree and the data home. The tree is
        // therefore offered, while a copy already installed below the data home has to be refused
        // by the install root.
        places.temporaryPlaces = {work_.path()};
        // The closure gets its own share of the list and does not refer to the fixture.
        auto restarts = restarts_;
        // The program is only recorded and no process is started. It is taken by value so that the
        // coroutine frame owns the string.
        places.restart = [restarts](QString program) -> qb::Task<bool> {
            restarts->append(program);
            co_return true;
        };
        return places;
    }

    std::unique_ptr<MainWindowViewModel> window() {
        Settings settings = Settings::defaults();
        // The language matches the one language_ sets, so the window's texts can be compared with
        // what text() returns.
        settings.general.language = QStringLiteral("en");
        settings.panels.leftPath = work_.path();
        settings.panels.rightPath = work_.path();
        auto vm = std::make_unique<MainWindowViewModel>(std::move(settings), nullptr, scheduler_,
                                                        std::make_shared<LocalFileSystem>(), work_.path());
        // The startup restore is finished before the dialogs are attached, so it cannot overlap
        // with the flow under test.
        QCoro::waitFor(vm->parts().startup->restoreAsync());
        // The same scripted dialogs fill both arguments, so questions and working windows end up
        // in one record. They belong to the fixture and outlive the window, which is local to a
        // test.
        vm->parts().controllers->attachTransfers(&dialogs_, &dialogs_);
        return vm;
    }

    // Looks the text up by the key the flow should use, so the tests do not depend on the wording.
    static QString text(const char* key, const LocArgs& args = {}) { return Loc::tr(QString::fromLatin1(key), args); }

    test::LanguageScope language_{"en"};
    QTemporaryDir work_;
    QString tree_;
    QString dataHome_;
    std::shared_ptr<QStringList> restarts_ = std::make_shared<QStringList>();
    // Time in the window moves only when a test calls advance(), so a three-second message needs
    // no real waiting.
    std::shared_ptr<test::ManualDelayScheduler> scheduler_ = std::make_shared<test::ManualDelayScheduler>();
    test::ScriptedDialogs dialogs_;
};

TEST_F(LinuxInstallTest, YesInstallsWritesAValidDesktopEntryAndRestartsIntoTheCopy) {
    auto vm = window();
    auto install = std::make_shared<LinuxAppInstall>(places());
    ASSERT_TRUE(install->offer());
    const QString target = dataHome_ + QStringLiteral("/QuillBarrow/versions/1.2.0");
    EXPECT_EQ(install->offer()->target, target);
    InstallController* controller = vm->parts().controllers->attachInstall(install);
    // Answers are button positions: 0 accepts the offer and 1 declines it.
    dialogs_.answers = {0};
    test::runTask(controller->offerAsync(CancellationToken::none()));
    ASSERT_EQ(dialogs_.messages.size(), 1);
    EXPECT_EQ(dialogs_.messages[0].text, text("dialog.install.offer", {{QStringLiteral("target"), target}}));
    EXPECT_EQ(dialogs_.messages[0].title, text("dialog.install.title"));

    const QString entry = dataHome_ + QStringLiteral("/applications/quillbarrow.desktop");
    QString error;
    EXPECT_TRUE(test::peer::run(QStringLiteral("desktop-file-validate"), {entry}, &error)) << error.toStdString();
    // The entry starts the program through current and not through the versioned folder, so it
    // stays valid when current is pointed at another version.
    const QString program = dataHome_ + QStringLiteral("/QuillBarrow/current/bin/quillbarrow");
    EXPECT_TRUE(QString::fromUtf8(test::peer::readFile(entry)).contains(QStringLiteral("\nExec=") + program + QLatin1Char('\n')));
    // Both paths are resolved through their links, which shows that current leads to the 1.2.0
    // copy.
    EXPECT_EQ(QFileInfo(program).canonicalFilePath(), QFileInfo(target + QStringLiteral("/bin/quillbarrow")).canonicalFilePath());
    // This also rules out that the two resolved paths matched only because both files were missing
    // and gave empty strings.
    EXPECT_TRUE(QFileInfo(program).isExecutable());
    EXPECT_TRUE(QFileInfo::exists(dataHome_ + QStringLiteral("/icons/hicolor/scalable/apps/quillbarrow.svg")));
    // One restart, through current. The recorded list would show a second one or a versioned path.
    EXPECT_EQ(*restarts_, QStringList{program});
    // A window asks at most once.
    test::runTask(controller->offerAsync(CancellationToken::none()));
    EXPECT_EQ(dialogs_.messages.size(), 1);
    // The installed copy is offered nothing.
    LinuxInstallPlaces installed = places();
    // The installed program still lies below the temporary place of this fixture, so the missing
    // offer comes from the install root rule.
    installed.runningExecutable = program;
    EXPECT_FALSE(LinuxAppInstall(installed).offer());
}

TEST_F(LinuxInstallTest, NoShowsSkippedForThreeSecondsAndWritesNothing) {
    auto vm = window();
    InstallController* controller =
        vm->parts().controllers->attachInstall(std::make_shared<LinuxAppInstall>(places()));
    dialogs_.answers = {1};
    test::runTask(controller->offerAsync(CancellationToken::none()));
    EXPECT_EQ(vm->statusText(), text("status.install_skipped"));
    // The manual clock jumps the full three seconds, after which the status has to be gone.
    scheduler_->advance(3000ms);
    EXPECT_TRUE(vm->statusText().isEmpty());
    // Hidden entries are listed too, so a working folder with a leading dot would not go
    // unnoticed.
    EXPECT_TRUE(QDir(dataHome_).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
    EXPECT_TRUE(restarts_->isEmpty());
}

TEST_F(LinuxInstallTest, AFailingCopyShowsTheErrorAndLeavesNoPartialDirectory) {
    if (::geteuid() == 0) {
        // Root writes into a read-only directory: the test runs again as nobody.
        test::runCurrentTestUnprivileged();
        return;
    }
    // The window is built while the data home is still writable, so only the install itself meets
    // the read-only folder.
    auto vm = window();
    ::chmod(QFile::encodeName(dataHome_).constData(), 0555);
    InstallController* controller =
        vm->parts().controllers->attachInstall(std::make_shared<LinuxAppInstall>(places()));
    dialogs_.answers = {0};
    // The data home is read-only just for this call, so the copy fails when it tries to create its
    // first folder there.
    test::runTask(controller->offerAsync(CancellationToken::none()));
    ::chmod(QFile::encodeName(dataHome_).constData(), 0755);
    // The first message is the question and the second the error.
    ASSERT_EQ(dialogs_.messages.size(), 2);
    // Filling the placeholder with nothing leaves the fixed start of the message, so the check
    // holds whatever reason the system gives.
    const QString prefix = text("dialog.install.error", {{QStringLiteral("error"), QString()}});
    EXPECT_TRUE(dialogs_.messages[1].text.startsWith(prefix)) << dialogs_.messages[1].text.toStdString();
    EXPECT_EQ(dialogs_.messages[1].icon, MessageIcon::Critical);
    // A failure is told by the message alone and leaves neither a skipped nor a working status
    // behind.
    EXPECT_TRUE(vm->statusText().isEmpty());
    EXPECT_TRUE(QDir(dataHome_).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
    EXPECT_TRUE(restarts_->isEmpty());
}

} // namespace
} // namespace qb
