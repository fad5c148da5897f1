// The update flow in a real main window under a private X server: this test starts
// Xvfb and the feed server, runs the window in a child process of this executable (the
// disabled child test below) with a ReleaseFeedUpdates over the test's key and install
// root, opens Help > Check for Updates... and answers Yes with real key presses
// (xdotool). The child saves a picture of the working window during the download.
#include "app/ShellTestApplication.h"
#include "app/WindowController.h"
#include "app/controllers/UpdatesController.h"
#include "app/services/ReleaseFeedUpdates.h"
#include "app/updates/UpdateFeedFixture.h"
#include "app/viewmodels/FlowControllers.h"
#include "app/viewmodels/MainWindowViewModel.h"
#include "app/viewmodels/MainWindowViewModelParts.h"
#include "app/views/MainWindow.h"
#include "app/views/TransferPreparationWindow.h"
#include "core/configuration/SettingsStore.h"
#include "network/credentials/CredentialStores.h"
#include "support/ChildTestEnvironment.h"
#include "support/LanguageScope.h"
#include "support/PeerProcesses.h"
#include "support/QtWait.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <QThread>
#include <gtest/gtest.h>

#include <cstdio>
#include <unistd.h>

using namespace qb;

namespace {

QString tool(const char* name) {
    return QStandardPaths::findExecutable(QString::fromLatin1(name));
}

// The child reports to the parent in lines that start with READY, PICTURE or RESTART. Standard
// output is a pipe there and would be buffered, so without the flush the parent could wait for a
// line that was already printed.
void say(const QString& line) {
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

// Tests the condition before the clock, so it is tried at least once. The thread sleeps between
// tries and no event loop runs, so a condition that depends on process output must pump it itself,
// as readUntil() does.
bool waitFor(const std::function<bool()>& done, int milliseconds = 20000) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > milliseconds)
            return false;
        QThread::msleep(50);
    }
    return true;
}

// The window's updater: the release feed over the parent's key and root, and a look
// at the working window once a third of the package has come.
class PicturingUpdates final : public IAppUpdates {
public:
    PicturingUpdates(std::shared_ptr<ReleaseFeedUpdates> inner, QString picture)
        : inner_(std::move(inner)), picture_(std::move(picture)) {}
    bool isInstalled() const override { return inner_->isInstalled(); }
    qb::Task<std::optional<AppUpdateInfo>> checkAsync(CancellationToken token) override {
        return inner_->checkAsync(std::move(token));
    }
    // Passes the download through to the real updater, but wraps the progress callback so that the
    // picture is taken from inside it.
    qb::Task<void> downloadAsync(AppUpdateInfo update, std::function<void(int)> progress,
                                    CancellationToken token) override {
        QString picture = picture_;
        // A std::function may be copied, so the flag is shared to let all copies agree that the
        // picture has been taken.
        auto taken = std::make_shared<bool>(false);
        auto watching = [progress, picture, taken](int percent) {
            progress(percent);
            // With calls at 10, 30 and 45 percent, the first is ignored, the second takes the
            // picture and the third finds the flag set. If no working window is visible at 30, the
            // flag stays false and a later call tries again.
            if (*taken || percent < 30)
                return;
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                if (auto* working = qobject_cast<TransferPreparationWindow*>(widget); working && working->isVisible()) {
                    *taken = true;
                    // Widgets may be touched only on the GUI thread, so progress has to arrive
                    // there. The picture is saved before the line is printed, so the file is
                    // already written when the parent reads PICTURE.
                    working->grab().toImage().save(picture, "PNG");
                    say(QStringLiteral("PICTURE %1").arg(percent));
                }
            }
        };
        return inner_->downloadAsync(std::move(update), watching, std::move(token));
    }
    qb::Task<bool> applyAndRestartAsync(AppUpdateInfo update) override {
        return inner_->applyAndRestartAsync(std::move(update));
    }

private:
    std::shared_ptr<ReleaseFeedUpdates> inner_;
    QString picture_;
};

// Serves both processes. The parent uses the members to drive the X server and the child, while
// the child leaves its own feed_ unused and works in the directory named by QB_UPDATE_CHILD_DIR.
class UpdateWindowUnderXvfbTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::ensureShellTestApplication();
        // The child already has a display from the parent and must not start a second X server.
        if (!qEnvironmentVariableIsEmpty("QB_UPDATE_CHILD_DIR"))
            return;
        for (const char* name : {"Xvfb", "xdotool"})
            if (tool(name).isEmpty())
                GTEST_SKIP() << name << " is not installed (scripts/install-deps installs it)";
        ASSERT_TRUE(feed_.ready()) << feed_.error().toStdString();
        test::peer::confine(xvfb_, SIGTERM);
        // With -displayfd 1 the server picks a free display number itself and writes it to
        // standard output, so parallel runs do not compete for a fixed one.
        xvfb_.start(tool("Xvfb"), {"-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1280x800x24"});
        ASSERT_TRUE(xvfb_.waitForStarted(5000));
        // Also ends when Xvfb exits early. The line read is then empty, display_ is just ":" and
        // the check below fails. Normally a line such as "99" gives ":99".
        ASSERT_TRUE(waitFor([&] {
            xvfb_.waitForReadyRead(20);
            return xvfb_.canReadLine() || xvfb_.state() == QProcess::NotRunning;
        }));
        display_ = QStringLiteral(":") + QString::fromLatin1(xvfb_.readLine().trimmed());
        ASSERT_NE(display_, QStringLiteral(":"));
    }

    // Runs after a skipped SetUp too, so it has to cope with processes that never started. The
    // stop file lets the child close its window by itself before it is stopped by force. The X
    // server goes last because the child is its client.
    void TearDown() override {
        if (child_.state() != QProcess::NotRunning) {
            test::peer::writeFile(feed_.workPath() + QStringLiteral("/stop"), "");
            child_.waitForFinished(5000);
        }
        test::peer::stopConfined(child_, 2000);
        test::peer::stopConfined(xvfb_, 3000);
    }

    // Lines pile up in output_ and the marker is searched for in all of them, so a marker that
    // came earlier matches at once. The wait also ends when the child exits, and the second search
    // tells that apart from success.
    bool readUntil(const QString& marker, int milliseconds = 30000) {
        return waitFor(
            [&] {
                child_.waitForReadyRead(20);
                while (child_.canReadLine())
                    output_.append(QString::fromUtf8(child_.readLine()).trimmed());
                return output_.filter(marker).size() > 0 || child_.state() == QProcess::NotRunning;
            },
            milliseconds) &&
               output_.filter(marker).size() > 0;
    }

    int xdotool(const QStringList& arguments, QString* output = nullptr) {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Points xdotool at the private server, so the key presses cannot land on the desktop of
        // whoever runs the test.
        env.insert(QStringLiteral("DISPLAY"), display_);
        process.setProcessEnvironment(env);
        process.start(tool("xdotool"), arguments);
        process.waitForFinished(20000);
        if (output)
            *output = QString::fromUtf8(process.readAllStandardOutput()).trimmed();
        return process.exitCode();
    }

    test::UpdateFeedFixture feed_;
    QProcess xvfb_;
    QProcess child_;
    QString display_;
    QStringList output_;
};

} // namespace

// The window the parent drives; runs only in the child the parent starts.
TEST_F(UpdateWindowUnderXvfbTest, DISABLED_Window) {
    // The variable is set only by the parent, so running disabled tests by hand skips this one.
    const QString dir = qEnvironmentVariable("QB_UPDATE_CHILD_DIR");
    if (dir.isEmpty())
        GTEST_SKIP() << "started by the parent test only";
    // The parent finds the windows by their English titles and opens the menu with Alt+H, so the
    // language must be fixed.
    test::LanguageScope language{"en"};
    QApplication::setQuitOnLastWindowClosed(false);
    QDir().mkpath(dir + QStringLiteral("/config"));
    SettingsStore store(dir + QStringLiteral("/config"));
    // The startup check is off so that the menu entry is what triggers the update. The window of
    // 900 by 560 at the origin fits the 1280 by 800 screen, and both panels show the same
    // directory.
    test::peer::writeFile(store.settingsPath(), QStringLiteral("[general]\nlanguage = \"en\"\n"
                                                               "check_updates_on_startup = false\n"
                                                               "[window]\nwidth = 900\nheight = 560\nx = 0\ny = 0\n"
                                                               "[panels]\nleft_path = \"%1\"\nright_path = \"%1\"\n")
                                                    .arg(dir)
                                                    .toUtf8());
    WindowController controller(&store, CredentialStores::createDefault());
    // Repeats the values of UpdateFeedFixture::settings(), but with paths in the parent's
    // directory. This process's own fixture has another key and root, which would not match the
    // served feed.
    ReleaseFeedSettings settings;
    settings.channel = QStringLiteral("linux-x64");
    settings.publicKeyPem = test::peer::readFile(dir + QStringLiteral("/public.pem"));
    settings.installRoot = dir + QStringLiteral("/root");
    settings.runningVersion = QStringLiteral("0.1.0");
    settings.runningExecutable = dir + QStringLiteral("/root/versions/0.1.0/bin/quillbarrow");
    // Nothing is started here. The printed path tells the parent that the flow has reached its
    // last step, and the true result reports a successful restart.
    settings.restart = [](QString program) -> qb::Task<bool> {
        say(QStringLiteral("RESTART %1").arg(program));
        co_return true;
    };
    auto feed = std::make_shared<ReleaseFeedUpdates>(qEnvironmentVariable("QB_UPDATE_FEED"), settings);
    QPointer<MainWindow> window = controller.createWindow(
        {}, std::make_shared<PicturingUpdates>(feed, dir + QStringLiteral("/update-download.png")));
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    window->activateWindow();
    QTest::qWait(500);
    // Printed only once the window is on screen, since the parent starts sending keys right after
    // this line.
    say(QStringLiteral("READY"));
    // The flow driven by the parent takes place during this wait, so the limit has to outlast all
    // of the parent's steps. TearDown writes the stop file that ends it.
    QB_WAIT_TRUE(QFile::exists(dir + QStringLiteral("/stop")), 120000);
    window->close();
}

// Publishes 0.2.0, starts the child on the private display, answers its windows with keys, then
// checks the printed lines and the files left on disk.
TEST_F(UpdateWindowUnderXvfbTest, HelpCheckForUpdatesYesDownloadsBehindTheWorkingWindowAndInstalls) {
    // Incompressible, so that the download takes a while and shows its progress.
    const QString program = feed_.workPath() + QStringLiteral("/big-program");
    {
        QFile random(QStringLiteral("/dev/urandom"));
        ASSERT_TRUE(random.open(QIODevice::ReadOnly));
        // 48 << 20 is 50331648 bytes, or 48 MiB.
        test::peer::writeFile(program, random.read(48 << 20));
    }
    ASSERT_FALSE(feed_.publish(QStringLiteral("0.2.0"), program).isEmpty()) << feed_.error().toStdString();
    ASSERT_TRUE(feed_.startServer()) << feed_.error().toStdString();

    QProcessEnvironment env = test::childTestEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display_);
    // Together with the xcb platform below, this keeps Qt from opening the window in a Wayland
    // session, where xdotool on the private display would not find it.
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("QB_UPDATE_CHILD_DIR"), feed_.workPath());
    // The address contains the port, so the server has to be started before this line.
    env.insert(QStringLiteral("QB_UPDATE_FEED"), feed_.feedBase());
    child_.setProcessEnvironment(env);
    test::peer::confine(child_);
    // The child is this same executable. The filter selects just the window test, and the second
    // flag is needed because its DISABLED_ prefix would otherwise keep it from running.
    child_.start(QCoreApplication::applicationFilePath(),
                 {QStringLiteral("--gtest_filter=UpdateWindowUnderXvfbTest.DISABLED_Window"),
                  QStringLiteral("--gtest_also_run_disabled_tests")});
    ASSERT_TRUE(child_.waitForStarted(5000));
    ASSERT_TRUE(readUntil(QStringLiteral("READY"))) << output_.join('\n').toStdString();

    QString mainWindow;
    // With --sync the search waits until a matching window exists. It prints one window id per
    // line, and the first is used.
    ASSERT_EQ(xdotool({QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--onlyvisible"),
                       QStringLiteral("--name"), QStringLiteral("^QuillBarrow")},
                      &mainWindow),
              0);
    mainWindow = mainWindow.section(QLatin1Char('\n'), 0, 0);
    // No window manager runs on this display to hand out focus, so it is set directly. Otherwise
    // the keys might reach no window.
    xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), mainWindow});
    // Return takes the entry highlighted when the Help menu opens, so this relies on the update
    // check being that entry. The delay gives the menu time to appear.
    xdotool({QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("200"), QStringLiteral("alt+h"),
             QStringLiteral("Return")});
    QString question;
    // The anchored pattern matches only a window titled exactly Updates.
    ASSERT_EQ(xdotool({QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--onlyvisible"),
                       QStringLiteral("--name"), QStringLiteral("^Updates$")},
                      &question),
              0)
        << output_.join('\n').toStdString();
    // No is the default button: Left moves to Yes, Return presses it.
    xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), question.section(QLatin1Char('\n'), 0, 0)});
    xdotool({QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("200"), QStringLiteral("Left"),
             QStringLiteral("Return")});

    // Covers the download and the installation. PICTURE is printed during the download, so it is
    // already in output_ when this returns.
    ASSERT_TRUE(readUntil(QStringLiteral("RESTART"), 60000)) << output_.join('\n').toStdString();
    // Comparing the whole list also proves that there was a single restart. The path goes through
    // current, not through a version directory.
    EXPECT_EQ(output_.filter(QStringLiteral("RESTART")),
              QStringList{QStringLiteral("RESTART ") + feed_.rootPath() + QStringLiteral("/current/bin/quillbarrow")});
    // symLinkTarget() gives an absolute path even for a relative link, so this holds for either
    // kind.
    EXPECT_EQ(QFileInfo(feed_.rootPath() + QStringLiteral("/current")).symLinkTarget(),
              feed_.rootPath() + QStringLiteral("/versions/0.2.0"));
    ASSERT_EQ(output_.filter(QStringLiteral("PICTURE")).size(), 1) << output_.join('\n').toStdString();
    const QImage picture(feed_.workPath() + QStringLiteral("/update-download.png"));
    ASSERT_FALSE(picture.isNull());
    EXPECT_GT(picture.width(), 200);
    const QString keep = qEnvironmentVariable("QB_SCREENSHOT_DIR");
    if (!keep.isEmpty()) {
        // QFile::copy does not overwrite, so a picture from an earlier run has to go first. The
        // copy is made here because the original disappears with the temporary directory.
        QFile::remove(keep + QStringLiteral("/update-download.png"));
        QFile::copy(feed_.workPath() + QStringLiteral("/update-download.png"), keep + QStringLiteral("/update-download.png"));
    }
}
