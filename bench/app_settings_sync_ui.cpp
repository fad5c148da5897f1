// How long the UI thread stops answering while settings sync loads a package of 5,000
// entries: 2,500 saved connections and their passwords. The settings window is open
// offscreen and a 10 ms timer ticks on the UI thread; then the window's sync controller
// saves the settings to a file (600,000 key derivation iterations, every category, the
// 2,500 connections and their passwords) and loads a package of 2,500 changed connections
// and their passwords made on another computer, through fake dialogs that answer at once
// (the preview keeps every change). The figure is the longest gap between two ticks while
// the two flows run; goal under 50 ms. The peer is the same timer in the same process with
// the same window open and no flow running, for as long as the flows took: the longest gap
// the event loop shows here anyway. The second after the flows counts towards our figure,
// since work they leave on the event loop (a debounced save) stalls the window as much. The
// longest gap of each step between two dialogs is printed as well, so a stall can be traced
// to the work that ran there.
#include "app/controllers/IConnectionDialogs.h"
#include "app/controllers/IFileOperationDialogs.h"
#include "app/controllers/ITransferDialogs.h"
#include "app/controllers/SettingsSyncController.h"
#include "app/viewmodels/FlowControllers.h"
#include "app/viewmodels/ISyncDialogs.h"
#include "app/viewmodels/MainWindowViewModel.h"
#include "app/viewmodels/MainWindowViewModelParts.h"
#include "app/viewmodels/RemotePanels.h"
#include "app/viewmodels/SettingsViewModel.h"
#include "app/viewmodels/StartupRestore.h"
#include "app/viewmodels/SyncImportGroupViewModel.h"
#include "app/viewmodels/SyncImportItemViewModel.h"
#include "app/viewmodels/SyncImportViewModel.h"
#include "app/viewmodels/SyncPassphraseViewModel.h"
#include "app/views/SettingsWindow.h"
#include "core/configuration/SettingsStore.h"
#include "core/filesystems/LocalFileSystem.h"
#include "core/loc/Loc.h"
#include "core/scheduling/DispatcherDelayScheduler.h"
#include "network/credentials/MemoryCredentialStore.h"

#include "BenchLine.h"
#include "BenchWindow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>

using namespace qb;

namespace {

using bench::runTask;

// A connection and its password are an entry each: 5,000 entries, as many preview rows.
constexpr int connectionCount = 2500;
constexpr int tickMs = 10;
constexpr double goalMs = 50;
const QString service = QStringLiteral("QuillBarrow FTP");
const QString passphrase = QStringLiteral("correct horse battery staple");

// The longest gap between two ticks of a 10 ms timer on the UI thread, in total and for
// the step that was running when the gap ended.
class GapProbe {
public:
    GapProbe() {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(tickMs);
        QObject::connect(&timer_, &QTimer::timeout, [this] { tick(); });
        clock_.start();
        timer_.start();
    }
    // A gap is charged to every step that began during it and to the one running when
    // it began: the work that held the UI thread lies there.
    void begin(const std::string& step) {
        crossed_.push_back(step);
        if (order_.end() == std::find(order_.begin(), order_.end(), step))
            order_.push_back(step);
    }
    void reset() {
        longest_ = 0;
        crossed_ = {crossed_.back()};
        byStep_.clear();
        order_.clear();
        last_ = clock_.nsecsElapsed();
    }
    double longestMs() const { return longest_ / 1e6; }
    void print() const {
        for (const std::string& step : order_) {
            const auto found = byStep_.find(step);
            std::printf("  %-58s %8.1f ms\n", step.c_str(), found == byStep_.end() ? 0.0 : found->second / 1e6);
        }
    }

private:
    void tick() {
        const qint64 now = clock_.nsecsElapsed();
        const qint64 gap = now - last_;
        last_ = now;
        longest_ = std::max(longest_, gap);
        for (const std::string& step : crossed_) {
            qint64& stepLongest = byStep_[step];
            stepLongest = std::max(stepLongest, gap);
        }
        crossed_ = {crossed_.back()};
    }

    QTimer timer_;
    QElapsedTimer clock_;
    qint64 last_ = 0;
    qint64 longest_ = 0;
    std::vector<std::string> crossed_{"idle"};
    std::vector<std::string> order_;
    std::map<std::string, qint64> byStep_;
};

// The settings window's sync seam answering at once; each answer names the step that
// follows it, so that the probe can tell which work a gap fell into.
class AnsweringSyncDialogs final : public ISyncDialogs {
public:
    explicit AnsweringSyncDialogs(GapProbe& probe) : probe_(probe) {}

    QString exportPath;
    QString importPath;
    QStringList messages;
    int previewRows = 0;

    qb::Task<std::optional<QString>> pickExportFileAsync(QString) override {
        probe_.begin("export: picker to passphrase");
        co_return exportPath;
    }
    qb::Task<std::optional<QString>> pickImportFileAsync() override {
        probe_.begin("import: picker to passphrase (file read)");
        co_return importPath;
    }
    qb::Task<bool> confirmAsync(QString, QString, QString) override { co_return false; }
    qb::Task<std::optional<QString>> askPassphraseAsync(std::shared_ptr<SyncPassphraseViewModel> model) override {
        model->setPassphrase(passphrase);
        if (model->requiresConfirmation())
            model->setConfirmation(passphrase);
        probe_.begin(model->requiresConfirmation()
                         ? "export: passphrase to message (keychain, write, record)"
                         : "import: passphrase to preview (decrypt, keychain, plan)");
        co_return model->canAccept() ? std::optional<QString>(model->passphrase()) : std::nullopt;
    }
    qb::Task<bool> showImportPreviewAsync(std::shared_ptr<SyncImportViewModel> model) override {
        // Every row kept, those the other computer has older values for included.
        for (SyncImportGroupViewModel* group : model->groups())
            for (SyncImportItemViewModel* item : group->items()) {
                item->setIsChecked(true);
                ++previewRows;
            }
        probe_.begin("import: preview to message (apply, keychain, window, record)");
        co_return true;
    }
    qb::Task<void> showMessageAsync(QString, QString text, MessageIcon) override {
        messages.append(text);
        probe_.begin("after the message");
        co_return;
    }

private:
    GapProbe& probe_;
};

// One computer: a configuration folder holding 2,500 connections (hosts named after
// the computer), their passwords in an in-memory keychain, and a main window on them.
struct Computer {
    Computer(const QString& tag, const QString& home) : home(home) {
        Settings settings = Settings::defaults();
        settings.general.language = QStringLiteral("en");
        settings.hasExplicitLanguage = true;
        settings.panels.leftPath = home;
        settings.panels.rightPath = home;
        for (int i = 0; i < connectionCount; ++i) {
            FtpConnectionInfo info;
            info.name = QStringLiteral("server-%1").arg(i, 4, 10, QLatin1Char('0'));
            info.host = QStringLiteral("%1-%2.example.net").arg(tag).arg(i);
            info.port = i % 2 ? 21 : 22;
            info.protocol = i % 2 ? ConnectionProtocol::Ftp : ConnectionProtocol::Sftp;
            info.username = QStringLiteral("%1-user%2").arg(tag).arg(i);
            info.initialPath = QStringLiteral("/srv/%1/projects/%2/current").arg(tag).arg(i);
            info.category = i % 5 ? QStringLiteral("Group %1").arg(i % 20) : QString();
            settings.connections.append(info);
            keyring->setPassword(service, info.name, QStringLiteral("%1-secret-%2").arg(tag).arg(i), {});
        }
        store.saveSections(settings, {QStringLiteral("general"), QStringLiteral("panels"),
                                      QStringLiteral("connections")});
        window = std::make_unique<MainWindowViewModel>(store.load(), &store,
                                                       std::make_shared<DispatcherDelayScheduler>(),
                                                       std::make_shared<LocalFileSystem>(), home);
        runTask(window->parts().startup->restoreAsync());
        window->parts().controllers->attachTransfers(&silent, &silent);
        window->parts().remotes->attach(&silent, keyring);
        controller = new SettingsSyncController(window.get(), window.get());
    }

    QTemporaryDir config;
    QString home;
    SettingsStore store{config.path()};
    std::shared_ptr<MemoryCredentialStore> keyring = std::make_shared<MemoryCredentialStore>();
    bench::QuietWindowDialogs silent;
    std::unique_ptr<MainWindowViewModel> window;
    SettingsSyncController* controller = nullptr;
};

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    Loc::instance().setLanguage(QStringLiteral("en"));
    QTemporaryDir home;
    QTemporaryDir files;
    const QString packagePath = files.filePath(QStringLiteral("from-a.qbsync"));
    const QString exportPath = files.filePath(QStringLiteral("from-b.qbsync"));

    GapProbe probe;
    AnsweringSyncDialogs dialogs(probe);

    // The package to load, saved by the other computer before anything is measured.
    QElapsedTimer setup;
    setup.start();
    {
        Computer a(QStringLiteral("a"), home.path());
        auto model = std::make_shared<SettingsViewModel>(a.window->settings());
        dialogs.exportPath = packagePath;
        runTask(a.controller->exportAsync(*model, dialogs));
    }
    if (!QFileInfo::exists(packagePath)) {
        std::fprintf(stderr, "the other computer's file was not written\n");
        return 1;
    }
    Computer b(QStringLiteral("b"), home.path());
    std::fprintf(stderr, "setup %.1f s\n", setup.nsecsElapsed() / 1e9);

    QWidget owner;
    owner.resize(1280, 800);
    auto model = std::make_shared<SettingsViewModel>(b.window->settings());
    SettingsWindow* window = SettingsWindow::create(&owner, model);
    window->show();
    QCoreApplication::processEvents();

    dialogs.messages.clear();
    dialogs.exportPath = exportPath;
    dialogs.importPath = packagePath;
    probe.reset();
    QElapsedTimer flows;
    flows.start();
    probe.begin("export: start to picker (other tabs saved)");
    runTask(b.controller->exportAsync(*model, dialogs));
    const double exportSeconds = flows.nsecsElapsed() / 1e9;
    probe.begin("import: start to picker (other tabs saved)");
    runTask(b.controller->importAsync(*model, dialogs));
    const qint64 flowsNs = flows.nsecsElapsed();
    // What the flows left to run on the event loop, such as a debounced save, counts too.
    probe.begin("the second after the flows");
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 1000)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    const double oursMs = probe.longestMs();
    std::printf("export %.2f s, import %.2f s; longest UI gap per step:\n", exportSeconds,
                flowsNs / 1e9 - exportSeconds);
    probe.print();

    // Checked outside the measured part: both flows did their work.
    const Settings imported = b.store.load();
    const bool exported = QFileInfo(exportPath).size() > 0;
    const bool applied = imported.connections.size() == connectionCount &&
                         imported.connections.front().host.startsWith(QStringLiteral("a-")) &&
                         b.keyring->getPassword(service, QStringLiteral("server-0007"), {}) ==
                             QStringLiteral("a-secret-7") &&
                         imported.sync.lastImportFile == packagePath;
    if (!exported || !applied || dialogs.messages.size() != 2 ||
        !dialogs.messages.last().startsWith(QStringLiteral("Changes applied: "))) {
        std::fprintf(stderr, "the flows did not finish as expected (file %d, import %d, preview rows %d)\n",
                     int(exported), int(applied), dialogs.previewRows);
        for (const QString& message : std::as_const(dialogs.messages))
            std::fprintf(stderr, "message: %s\n", qPrintable(message.left(200)));
        return 1;
    }

    // The peer: the same timer and window, nothing running, for as long.
    probe.reset();
    probe.begin("idle");
    QElapsedTimer idle;
    idle.start();
    while (idle.nsecsElapsed() < flowsNs)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    const double idleMs = probe.longestMs();
    delete window;

    std::printf("settings sync with %d connections, %d preview rows (%s): longest UI gap %.1f ms, idle event "
                "loop %.1f ms, ratio %.2f (goal under %.0f ms)\n",
                connectionCount, dialogs.previewRows, qPrintable(dialogs.messages.last()), oursMs, idleMs, oursMs / idleMs, goalMs);
    qb::bench::printLine("settings sync export + import of 5,000 entries: longest UI gap (10 ms timer)",
                         qb::bench::milliseconds(oursMs), qb::bench::milliseconds(idleMs) + " idle event loop",
                         qb::bench::number(oursMs / idleMs, 2), "under 50 ms", oursMs < goalMs);
    return 0;
}
