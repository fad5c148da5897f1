#include "app/Application.h"
#include "app/WindowController.h"
#include "app/viewmodels/MainWindowViewModel.h"
#include "app/viewmodels/WorkerTask.h"
#include "app/views/MainWindow.h"
#include "core/configuration/SettingsStore.h"
#include "core/scheduling/ProcessEnd.h"

#include "app/ShellTestApplication.h"
#include "support/ChildTestEnvironment.h"
#include "support/PeerProcesses.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QIcon>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <unistd.h>

using namespace qb;

// Every window of the program shows its icon, and the desktop can match the windows to
// the installed entry.
TEST(ApplicationTest, BrandingGivesEveryWindowTheProgramsIcon) {
    test::ensureShellTestApplication();
    const QString name = QCoreApplication::applicationName();
    const QString version = QCoreApplication::applicationVersion();
    const QString desktop = QGuiApplication::desktopFileName();
    const QIcon icon = QApplication::windowIcon();

    Application::brand();
    QWidget window;
    const QImage picture = window.windowIcon().pixmap(48, 48).toImage();
    const QString entry = QGuiApplication::desktopFileName();

    QCoreApplication::setApplicationName(name);
    QCoreApplication::setApplicationVersion(version);
    QGuiApplication::setDesktopFileName(desktop);
    QApplication::setWindowIcon(icon);

    ASSERT_FALSE(picture.isNull());
    EXPECT_EQ(picture.width(), 48);
    // The icon's frame colour, drawn from the embedded picture.
    bool framed = false;
    for (int y = 0; y < picture.height() && !framed; ++y)
        for (int x = 0; x < picture.width() && !framed; ++x)
            framed = QColor(picture.pixel(x, y)).name() == QStringLiteral("#2f5d8a");
    EXPECT_TRUE(framed);
    EXPECT_EQ(entry, QStringLiteral("quillbarrow"));
}

namespace {

// Where the child run keeps its folders.
const char childFolderVariable[] = "QB_APPLICATION_TEST_FOLDER";

} // namespace

// The child run of the next test: the program's application object with its first
// window, a flow of that window that leaves a worker still using the settings store
// (as a keychain read that waits for the user does) when the window closes, and the end
// the program's main takes. It says whether that worker had ended when the store went.
TEST(ApplicationEndChild, DISABLED_TheStoreOutlivesItsWorkers) {
    test::ensureShellTestApplication();
    QApplication::setQuitOnLastWindowClosed(false);
    ASSERT_FALSE(qEnvironmentVariable(childFolderVariable).isEmpty());
    auto used = std::make_shared<std::atomic<bool>>(false);
    {
        Application app;
        app.start();
        ASSERT_EQ(app.windowController()->windows().size(), 1);
        MainWindowViewModel* window = app.windowController()->windows().first()->viewModel();
        SettingsStore* store = app.settingsStore();
        auto reading = WorkerTask::run(window, CancellationToken::none(), [store, used] {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            const Settings read = store->load();
            *used = !read.general.language.isEmpty();
        });
        Q_UNUSED(reading);
        // Quit as a termination signal does; main's loop ends once the window has gone.
        QTimer::singleShot(0, app.windowController(), [&app] { app.windowController()->quit(); });
        QApplication::exec();
        ProcessEnd::begin();
    }
    std::printf("worker ended before the store went: %s\n", used->load() ? "yes" : "no");
    std::fflush(stdout);
    // At once: a worker that had not ended would use a store that has gone.
    ::_exit(0);
}

TEST(ApplicationTest, TheSettingsStoreOutlivesAWorkerThatStillUsesItAtTheEnd) {
    test::ensureShellTestApplication();
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString config = folder.filePath(QStringLiteral("config"));
    const QString runtime = folder.filePath(QStringLiteral("runtime"));
    const QString temporary = folder.filePath(QStringLiteral("tmp"));
    for (const QString& path : {config, runtime, temporary})
        ASSERT_TRUE(QDir().mkpath(path));
    ASSERT_TRUE(QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    {
        QFile settings(config + QStringLiteral("/settings.toml"));
        ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
        settings.write(QStringLiteral("[general]\nlanguage = \"en\"\ncheck_updates_on_startup = false\n"
                                      "[panels]\nleft_path = \"%1\"\nright_path = \"%1\"\n")
                           .arg(folder.path())
                           .toUtf8());
    }
    QProcess process;
    QProcessEnvironment environment = test::childTestEnvironment();
    environment.insert(QString::fromLatin1(childFolderVariable), folder.path());
    environment.insert(QStringLiteral("QUILLBARROW_CONFIG_DIR"), config);
    environment.insert(QStringLiteral("QUILLBARROW_TRANSFER_LOG_DIR"), config + QStringLiteral("/logs"));
    environment.insert(QStringLiteral("QB_TEST_PROCESS_CONFIG"), folder.path());
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    environment.insert(QStringLiteral("TMPDIR"), temporary);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(folder.path());
    process.setProcessChannelMode(QProcess::MergedChannels);
    test::peer::confine(process);
    test::peer::ConfinedStop stop(process);
    process.start(QCoreApplication::applicationFilePath(),
                  {QStringLiteral("--gtest_filter=ApplicationEndChild.DISABLED_TheStoreOutlivesItsWorkers"),
                   QStringLiteral("--gtest_also_run_disabled_tests")});
    ASSERT_TRUE(process.waitForStarted(20000));
    ASSERT_TRUE(process.waitForFinished(60000)) << process.readAll().toStdString();
    const QByteArray output = process.readAll();
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << output.toStdString();
    EXPECT_TRUE(output.contains("worker ended before the store went: yes")) << output.toStdString();
}
