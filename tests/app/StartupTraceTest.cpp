#include "app/StartupTrace.h"
#include "app/WindowController.h"
#include "app/views/MainWindow.h"
#include "core/configuration/SettingsStore.h"
#include "network/credentials/CredentialStores.h"

#include "app/ShellTestApplication.h"
#include "support/LanguageScope.h"

#include "support/QtWait.h"

#include <gtest/gtest.h>

#include <QFile>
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
    SettingsStore store(config.filePath(QStringLiteral("settings")));
    WindowController controller(&store, CredentialStores::createDefault());

    // Without the variable nothing is watched.
    qunsetenv(StartupTrace::variable);
    QPointer<MainWindow> quiet = controller.createWindow();
    StartupTrace::watch(quiet);
    EXPECT_TRUE(quiet->findChildren<StartupTrace*>().isEmpty());
    quiet->close();

    qputenv(StartupTrace::variable, QFile::encodeName(trace));
    const qint64 before = monotonicNow();
    QPointer<MainWindow> window = controller.createWindow();
    StartupTrace::watch(window);
    qunsetenv(StartupTrace::variable);
    window->show();
    // Generous: a loaded machine (CI on two cores) takes seconds to list and paint.
    QB_WAIT_TRUE(!readAll(trace).isEmpty(), 30000);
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
