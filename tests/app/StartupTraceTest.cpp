#include "app/StartupTrace.h"
#include "app/WindowController.h"
#include "app/viewmodels/FilePanelViewModel.h"
#include "app/viewmodels/MainWindowViewModel.h"
#include "app/views/MainWindow.h"
#include "core/configuration/SettingsStore.h"
#include "network/credentials/CredentialStores.h"

#include "app/ShellTestApplication.h"
#include "support/LanguageScope.h"

#include "support/QtWait.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>

#include <time.h>

using namespace qb;

namespace {

qint64 monotonicNow() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

TEST(StartupTraceTest, NotesOnceTheFirstFrameAfterBothPanelsListed) {
    test::ensureShellTestApplication();
    QApplication::setQuitOnLastWindowClosed(false);
    test::LanguageScope language("en");
    QTemporaryDir config;
    ASSERT_TRUE(config.isValid());
    const QString trace = config.filePath(QStringLiteral("trace"));
    // The panels start in folders of the test's own: a home that is missing never lists,
    // and one that other programs write to changes under the check.
    const QString left = config.filePath(QStringLiteral("left"));
    const QString right = config.filePath(QStringLiteral("right"));
    for (const QString& folder : {left, right}) {
        ASSERT_TRUE(QDir().mkpath(folder));
        QFile file(folder + QStringLiteral("/note.txt"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    SettingsStore store(config.filePath(QStringLiteral("settings")));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(store.settingsPath()).absolutePath()));
    QFile settings(store.settingsPath());
    ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
    settings.write(
        QStringLiteral("[panels]\nleft_path = \"%1\"\nright_path = \"%2\"\n").arg(left, right).toUtf8());
    settings.close();
    ASSERT_EQ(store.load().panels.rightPath, right);
    WindowController controller(&store, CredentialStores::createDefault());

    const auto listed = [](MainWindow* window) {
        return window->viewModel()->leftPanel()->listing().generation() > 0 &&
               window->viewModel()->rightPanel()->listing().generation() > 0;
    };

    // Without the variable nothing is watched.
    qunsetenv(StartupTrace::variable);
    QPointer<MainWindow> quiet = controller.createWindow();
    StartupTrace::watch(quiet);
    EXPECT_TRUE(quiet->findChildren<StartupTrace*>().isEmpty());
    quiet->close();
    // The start-up navigation may well finish inside the window's constructor: when each
    // worker step is done before it is awaited, nothing waits for the event loop.
    struct Case {
        const char* name;
        bool listedBeforeWatching;
    };
    for (const Case& c : {Case{"watched as soon as the window exists", false},
                          Case{"watched once both panels have listed", true}}) {
        SCOPED_TRACE(c.name);
        QFile::remove(trace);
        const qint64 before = monotonicNow();
        QPointer<MainWindow> window = controller.createWindow();
        if (c.listedBeforeWatching)
            QB_WAIT_TRUE(!window || listed(window), 30000);
        ASSERT_TRUE(window);
        EXPECT_FALSE(window->isVisible());
        qputenv(StartupTrace::variable, QFile::encodeName(trace));
        StartupTrace::watch(window);
        qunsetenv(StartupTrace::variable);
        window->show();
        // Generous: a loaded machine (CI on two cores) takes seconds to list and paint.
        QB_WAIT_TRUE(!readAll(trace).isEmpty(), 30000);
        EXPECT_TRUE(listed(window));
        const QList<QByteArray> lines = readAll(trace).trimmed().split('\n');
        ASSERT_EQ(lines.size(), 1);
        bool number = false;
        const qint64 noted = lines[0].toLongLong(&number);
        ASSERT_TRUE(number);
        EXPECT_GT(noted, before);
        EXPECT_LE(noted, monotonicNow());
        // Later frames add nothing.
        window->update();
        QTest::qWait(200);
        EXPECT_EQ(readAll(trace).trimmed().split('\n').size(), 1);
        window->close();
    }
}
