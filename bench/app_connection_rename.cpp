// Renaming one of many saved connections from the connection manager, through the
// window's model and controller with the real settings file and the real keyring (a
// gnome-keyring on a private session bus that bench/app_connection_rename.sh starts; run
// directly without it, it says so and ends). The manager edits the selected connection
// (its password loaded from the keyring first), the editor answers at once with a new
// name, and the manager closes: the settings are merged and written atomically and the
// keyring item moves to the new name. Timed from opening the manager until all of that
// has finished; the UI thread meanwhile runs a 1 ms timer whose longest gap between two
// ticks is the stall figure.
//   bench_app_connection_rename CONFIG_DIR COUNT RUNS
// stores COUNT connections (and their passwords), renames connection COUNT/2 back and
// forth RUNS times and prints "median_ms max_ms longest_stall_ms busy_ms" on its last
// line, busy_ms being the UI thread's processor time within that longest stall.
#include "BenchWindow.h"
#include "ThreadClock.h"
#include "app/controllers/ConnectionController.h"
#include "app/controllers/IConnectionDialogs.h"
#include "app/controllers/IFileOperationDialogs.h"
#include "app/controllers/ITransferDialogs.h"
#include "app/viewmodels/FlowControllers.h"
#include "app/viewmodels/MainWindowViewModel.h"
#include "app/viewmodels/MainWindowViewModelParts.h"
#include "app/viewmodels/ManageConnectionsViewModel.h"
#include "app/viewmodels/RemotePanels.h"
#include "app/viewmodels/StartupRestore.h"
#include "core/configuration/SettingsStore.h"
#include "core/filesystems/LocalFileSystem.h"
#include "core/scheduling/DispatcherDelayScheduler.h"
#include "network/credentials/SecretServiceCredentialStore.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace qb;

namespace {

using bench::runTask;

const QString service = QStringLiteral("QuillBarrow FTP");

// The window's seams for this run: the manager renames the selected connection and
// closes; nothing else is asked or shown.
class RenamingDialogs final : public bench::QuietWindowDialogs {
public:
    int index = 0;
    QString newName;

    qb::Task<void> showManageConnectionsAsync(ManageConnectionsViewModel* model) override {
        model->setSelectedIndex(index);
        const QString name = newName;
        auto editing = model->editSelectedAsync(
            [name](FtpConnectionInfo info) -> qb::Task<std::optional<FtpConnectionInfo>> {
                if (!info.passwordLoaded || info.password.isEmpty())
                    std::fprintf(stderr, "the editor got no password for %s\n", qPrintable(info.name));
                info.name = name;
                co_return info;
            });
        co_await std::move(editing);
    }
};

QString nameOf(int i) {
    return QStringLiteral("server-%1").arg(i, 4, 10, QLatin1Char('0'));
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 4 || qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS").isEmpty()) {
        std::printf("run through bench/app_connection_rename.sh, which starts the keyring\n");
        return 0;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    const QString configDirectory = QString::fromLocal8Bit(argv[1]);
    const int count = std::max(2, std::atoi(argv[2]));
    const int runs = std::max(1, std::atoi(argv[3]));

    auto keyring = std::make_shared<SecretServiceCredentialStore>();
    SettingsStore store(configDirectory);
    Settings settings = Settings::defaults();
    settings.general.language = QStringLiteral("en");
    settings.panels.leftPath = configDirectory;
    settings.panels.rightPath = configDirectory;
    for (int i = 0; i < count; ++i) {
        FtpConnectionInfo info;
        info.name = nameOf(i);
        info.host = QStringLiteral("127.0.%1.%2").arg(i / 250).arg(i % 250 + 1);
        info.port = i % 2 ? 21 : 22;
        info.protocol = i % 2 ? ConnectionProtocol::Ftp : ConnectionProtocol::Sftp;
        info.username = QStringLiteral("user%1").arg(i);
        info.category = i % 5 ? QStringLiteral("Group %1").arg(i % 20) : QString();
        settings.connections.append(info);
        keyring->setPassword(service, info.name, QStringLiteral("secret-%1").arg(i), {});
    }
    if (!store.saveConnections(settings, std::nullopt).has_value()) {
        std::fprintf(stderr, "the settings were not written\n");
        return 1;
    }
    Settings loaded = store.load();
    loaded.general.language = QStringLiteral("en");
    MainWindowViewModel window(std::move(loaded), &store, std::make_shared<DispatcherDelayScheduler>(),
                               std::make_shared<LocalFileSystem>(), configDirectory);
    runTask(window.parts().startup->restoreAsync());
    RenamingDialogs dialogs;
    window.parts().controllers->attachTransfers(&dialogs, &dialogs);
    ConnectionController* controller = window.parts().remotes->attach(&dialogs, keyring);

    // The stall probe: the longest gap between two ticks of a 1 ms timer, with the
    // processor time the UI thread spent within that gap: on a few busy cores the rest
    // is the time the thread waited for a core.
    QElapsedTimer probeClock;
    qint64 lastTick = 0;
    qint64 lastBusy = 0;
    qint64 longestGap = 0;
    qint64 longestGapBusy = 0;
    bool probing = false;
    const auto threadBusy = &bench::threadCpuNanoseconds;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    probe.setInterval(1);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const qint64 now = probeClock.nsecsElapsed();
        const qint64 busy = threadBusy();
        if (probing && now - lastTick > longestGap) {
            longestGap = now - lastTick;
            longestGapBusy = busy - lastBusy;
        }
        lastTick = now;
        lastBusy = busy;
    });
    probeClock.start();
    probe.start();

    const int index = count / 2;
    const QString original = nameOf(index);
    const QString renamed = QStringLiteral("renamed-server");
    std::vector<double> times;
    for (int run = 0; run < runs; ++run) {
        const QString from = run % 2 ? renamed : original;
        const QString to = run % 2 ? original : renamed;
        const QList<FtpConnectionInfo>& shown = window.settings().connections;
        dialogs.index = int(std::find_if(shown.begin(), shown.end(),
                                         [&from](const FtpConnectionInfo& c) { return c.name == from; }) -
                            shown.begin());
        dialogs.newName = to;
        lastTick = probeClock.nsecsElapsed();
        lastBusy = threadBusy();
        probing = true;
        QElapsedTimer clock;
        clock.start();
        runTask(controller->manageConnectionsAsync());
        times.push_back(clock.nsecsElapsed() / 1e6);
        probing = false;
        // Checked outside the timed part: the file, the keyring and the window agree.
        const Settings reread = store.load();
        const auto named = [&reread](const QString& name) {
            return std::count_if(reread.connections.begin(), reread.connections.end(),
                                 [&name](const FtpConnectionInfo& c) { return c.name == name; });
        };
        const bool inFile = reread.connections.size() == count && named(to) == 1 && named(from) == 0;
        const bool moved = keyring->getPassword(service, to, {}) == QStringLiteral("secret-%1").arg(index) &&
                           !keyring->getPassword(service, from, {}).has_value();
        if (!inFile || !moved) {
            std::fprintf(stderr,
                         "run %d: the rename of %s to %s did not arrive (file %d, keyring %d, %d saved)\n",
                         run, qPrintable(from), qPrintable(to), int(inFile), int(moved),
                         int(reread.connections.size()));
            return 1;
        }
    }
    std::vector<double> sorted = times;
    std::sort(sorted.begin(), sorted.end());
    const double median = sorted.size() % 2 ? sorted[sorted.size() / 2]
                                            : (sorted[sorted.size() / 2 - 1] + sorted[sorted.size() / 2]) / 2;
    std::printf("%.2f %.2f %.2f %.2f\n", median, sorted.back(), longestGap / 1e6, longestGapBusy / 1e6);
    return 0;
}
