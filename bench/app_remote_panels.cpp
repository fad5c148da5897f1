// Remote panels against OpenSSH's sftp on one throw-away sshd (set up by
// bench/app_remote_panels.sh, which passes it in QB_BENCH_SFTP_* variables):
//   connect   from choosing the saved connection (the window's connect command) to the
//             listed home directory in the panel, against `sftp -b` running `ls` on the
//             same server; medians of RUNS runs each (default 20), interleaved.
//             Goal: at most 1.3 x sftp -b.
//   session   a download of FILE_MIB (default 128; 1024 with QB_BENCH_FULL=1) in a
//             separate session, against `sftp -b get`, interleaved, medians of 3; the
//             panel meanwhile lists a directory of the same server every 300 ms over
//             its own connection. Goals: at least 0.9 x the throughput of sftp -b; the
//             median listing under 200 ms.
// Run directly without those variables it says so and ends.
#include "app/controllers/ConnectionController.h"
#include "app/controllers/IConnectionDialogs.h"
#include "app/controllers/IFileOperationDialogs.h"
#include "app/controllers/ITransferDialogs.h"
#include "app/viewmodels/Command.h"
#include "app/viewmodels/CommandRegistry.h"
#include "app/viewmodels/FilePanelViewModel.h"
#include "app/viewmodels/FlowControllers.h"
#include "app/viewmodels/MainWindowViewModel.h"
#include "app/viewmodels/MainWindowViewModelParts.h"
#include "app/viewmodels/RemoteOperationSessionViewModel.h"
#include "app/viewmodels/RemotePanels.h"
#include "app/viewmodels/StartupRestore.h"
#include "core/filesystems/LocalFileSystem.h"
#include "core/filesystems/RemoteFileSystems.h"
#include "core/scheduling/DispatcherDelayScheduler.h"
#include "network/credentials/MemoryCredentialStore.h"

#include "BenchLine.h"
#include "BenchWindow.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <qcoro/qcorotimer.h>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace qb;
using namespace std::chrono_literals;

namespace {

using bench::runTask;

// Takes the list by value, so sorting it leaves the caller's run order alone. The list must hold
// at least one value. An odd count gives the middle value, an even one the mean of the two in the
// middle: 4, 1, 3, 2 sorts to 1, 2, 3, 4 and gives (2 + 3) / 2 = 2.5.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// An unset variable comes back as an empty string, which is what main tests for to detect a direct
// run.
QString env(const char* name) {
    return qEnvironmentVariable(name);
}

// Keeps the peer independent of the machine's own ssh setup: no configuration file, no global
// known hosts, only the given key. BatchMode makes a login that lacks something fail instead of
// waiting at a prompt. The port option is a capital P, since sftp uses the small one for something
// else.
QStringList sshOptions() {
    return {QStringLiteral("-o"), QStringLiteral("BatchMode=yes"),
            QStringLiteral("-o"), QStringLiteral("UserKnownHostsFile=") + env("QB_BENCH_SFTP_KNOWN_HOSTS"),
            QStringLiteral("-o"), QStringLiteral("GlobalKnownHostsFile=/dev/null"),
            QStringLiteral("-o"), QStringLiteral("IdentitiesOnly=yes"),
            QStringLiteral("-i"), env("QB_BENCH_SFTP_KEY"),
            QStringLiteral("-F"), QStringLiteral("/dev/null"),
            QStringLiteral("-P"), env("QB_BENCH_SFTP_PORT")};
}

// One `sftp -b` run of the batch file; its wall time in ms.
double sftpBatch(const QString& batch) {
    QProcess sftp;
    QStringList arguments = sshOptions();
    arguments << QStringLiteral("-b") << batch << env("QB_BENCH_SFTP_USER") + QStringLiteral("@127.0.0.1");
    QElapsedTimer clock;
    // Started before the process, so the time covers program start, connection, login, the batch
    // and the exit. Each call is a fresh connection.
    clock.start();
    sftp.start(QStringLiteral("sftp"), arguments);
    sftp.waitForFinished(600000);
    const double ms = clock.nsecsElapsed() / 1e6;
    // A failure is only reported; the time is still returned and enters the median, so a message
    // here means the peer's figure cannot be relied on.
    if (sftp.exitCode() != 0)
        std::fprintf(stderr, "sftp -b failed: %s\n", sftp.readAllStandardError().constData());
    return ms;
}

} // namespace

int main(int argc, char** argv) {
    if (env("QB_BENCH_SFTP_PORT").isEmpty()) {
        std::printf("run through bench/app_remote_panels.sh, which starts the server\n");
        return 0;
    }
    // Must come before the QApplication, which picks its platform plugin while it is constructed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    const int connectRuns = qEnvironmentVariableIsSet("RUNS") ? qEnvironmentVariableIntValue("RUNS") : 20;
    const bool full = qEnvironmentVariableIntValue("QB_BENCH_FULL") == 1;
    // FILE_MIB wins over QB_BENCH_FULL, which only changes the default.
    const int fileMib = qEnvironmentVariableIsSet("FILE_MIB") ? qEnvironmentVariableIntValue("FILE_MIB")
                                                              : (full ? 1024 : 128);
    // The server runs on this machine, so this path is used both as a remote path and, further
    // down, directly on the local disk to prepare test files.
    const QString remoteHome = env("QB_BENCH_SFTP_HOME");
    QTemporaryDir local;

    Settings settings = Settings::defaults();
    settings.general.language = QStringLiteral("en");
    settings.general.showFtpConversationLog = true;
    settings.panels.leftPath = local.path();
    settings.panels.rightPath = local.path();
    FtpConnectionInfo lab;
    lab.name = QStringLiteral("lab");
    lab.host = QStringLiteral("127.0.0.1");
    lab.port = env("QB_BENCH_SFTP_PORT").toInt();
    lab.username = env("QB_BENCH_SFTP_USER");
    lab.protocol = ConnectionProtocol::Sftp;
    lab.sshKeyPath = env("QB_BENCH_SFTP_KEY");
    lab.passwordLoaded = true;
    // The only saved connection, hence the 0 passed to connect_saved below.
    settings.connections = {lab};
    MainWindowViewModel window(settings, nullptr, std::make_shared<DispatcherDelayScheduler>(),
                               std::make_shared<LocalFileSystem>(), local.path());
    runTask(window.parts().startup->restoreAsync());
    bench::QuietWindowDialogs dialogs;
    window.parts().controllers->attachTransfers(&dialogs, &dialogs);
    // Credentials stay in memory, so the run does not touch the user's keychain.
    window.parts().remotes->attach(&dialogs, std::make_shared<MemoryCredentialStore>());
    FilePanelViewModel* panel = window.leftPanel();

    // --- connect ------------------------------------------------------------------
    QTemporaryDir batches;
    const QString lsBatch = batches.filePath(QStringLiteral("ls"));
    {
        // The inner scope closes the file, which flushes it to disk before sftp reads it.
        QFile file(lsBatch);
        file.open(QIODevice::WriteOnly);
        file.write("ls\n");
    }
    std::vector<double> ours;
    std::vector<double> theirs;
    // Taking turns spreads a slow change in machine load over both sides instead of charging it to
    // one.
    for (int run = 0; run < connectRuns; ++run) {
        QElapsedTimer clock;
        clock.start();
        window.commands().command(QStringLiteral("connect_saved"))->execute(0);
        // The command returns before the panel is connected, so the event loop is turned here
        // until the panel is remote, has finished loading and shows the home directory. The calls
        // do not sleep when no event is pending, so the end is noticed without a delay that would
        // count as connect time.
        while (!(RemoteFileSystems::isRemote(panel->fileSystem()) && !panel->isLoading() &&
                 panel->path() == remoteHome))
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        ours.push_back(clock.nsecsElapsed() / 1e6);
        // Runs after the time is taken, so closing is not measured. It is waited for because a
        // panel that was still remote would satisfy the loop above at once in the next round.
        runTask(window.parts().remotes->disconnectPanelAsync(panel));
        theirs.push_back(sftpBatch(lsBatch));
    }
    const double connectOurs = median(ours);
    const double connectPeer = median(theirs);
    const double connectRatio = connectOurs / connectPeer;
    std::printf("connect: ours %.1f ms, sftp -b ls %.1f ms (medians of %d)\n", connectOurs, connectPeer,
                connectRuns);
    bench::printLine("remote panel: connect to listed home", bench::milliseconds(connectOurs),
                     bench::milliseconds(connectPeer) + " sftp -b ls", bench::number(connectRatio, 2),
                     "<= 1.3 x sftp -b, median of " + std::to_string(connectRuns), connectRatio <= 1.3);

    // --- download in a separate session while the panel lists -------------------------
    const QString remoteFile = remoteHome + QStringLiteral("/session.bin");
    {
        // Written straight into the server's directory, outside any measurement. Random bytes keep
        // compression from flattering either side.
        QProcess dd;
        dd.start(QStringLiteral("dd"), {QStringLiteral("if=/dev/urandom"), QStringLiteral("of=") + remoteFile,
                                        QStringLiteral("bs=1M"), QStringLiteral("count=%1").arg(fileMib),
                                        QStringLiteral("status=none")});
        dd.waitForFinished(600000);
    }
    QDir(remoteHome).mkpath(QStringLiteral("listed"));
    // Each temporary QFile creates an empty file and closes it at the end of the statement. The
    // 200 entries give the listings something to read.
    for (int i = 0; i < 200; ++i)
        QFile(remoteHome + QStringLiteral("/listed/f%1").arg(i)).open(QIODevice::WriteOnly);
    // The last connect round left the panel disconnected, so it connects again, this time without
    // a clock.
    window.commands().command(QStringLiteral("connect_saved"))->execute(0);
    while (!(RemoteFileSystems::isRemote(panel->fileSystem()) && !panel->isLoading() &&
             panel->path() == remoteHome))
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    // The lister refreshes whatever directory the panel shows, so this decides what is listed
    // during the downloads.
    runTask(panel->navigateToAsync(remoteHome + QStringLiteral("/listed")));
    const QString getBatch = batches.filePath(QStringLiteral("get"));
    {
        QFile file(getBatch);
        file.open(QIODevice::WriteOnly);
        // The peer writes to the same local directory under another name, so both downloads meet
        // the same disk. The paths are not quoted, so they must not contain spaces.
        file.write(QStringLiteral("get %1 %2\n")
                       .arg(remoteFile, local.filePath(QStringLiteral("peer.bin")))
                       .toUtf8());
    }
    std::vector<double> sessionMs;
    std::vector<double> peerMs;
    std::vector<double> listings;
    for (int run = 0; run < 3; ++run) {
        // Without this the second run would meet the first run's file, and the size check could
        // pass on an old copy.
        QFile::remove(local.filePath(QStringLiteral("session.bin")));
        TransferRequest request;
        request.operation = TransferOperation::Copy;
        request.sourceFileSystem = panel->fileSystem();
        // The stat finishes before the clock starts and is not part of the download time.
        request.entries = {panel->fileSystem()->stat(remoteFile, {})};
        request.targetFileSystem = window.localFileSystem();
        request.targetDirectory = local.path();
        auto session = RemoteOperationSessionViewModel::forTransfer(request, window.settings().general,
                                                                    window.scheduler());
        bool finished = false;
        // Named, so that its captures outlive the suspended coroutine.
        auto listerBody = [&]() -> qb::Task<void> {
            while (!finished) {
                QElapsedTimer clock;
                clock.start();
                auto refreshing = panel->refreshAsync();
                co_await std::move(refreshing);
                listings.push_back(clock.nsecsElapsed() / 1e6);
                // The pause begins after a listing ends, so a listing of 100 ms makes the next one
                // start 400 ms after it did.
                co_await QCoro::sleepFor(300ms);
            }
        };
        // The call already runs the body up to its first suspension, so a listing is under way
        // when the download starts.
        auto lister = listerBody();
        QElapsedTimer clock;
        clock.start();
        runTask(session->runAsync(&dialogs));
        sessionMs.push_back(clock.nsecsElapsed() / 1e6);
        // Set after the time is taken and before the lister is awaited: the lister leaves its loop
        // only when it sees this flag, and may first finish a listing or a pause.
        finished = true;
        // The lister may be suspended in a refresh; its frame and captures must outlive it.
        runTask(std::move(lister));
        // Widened to 64 bits before multiplying, since 2048 MiB would overflow an int. For 128 MiB
        // the expected size is 134,217,728 bytes.
        if (QFileInfo(local.filePath(QStringLiteral("session.bin"))).size() != qint64(fileMib) * 1024 * 1024)
            std::fprintf(stderr, "the session's copy has the wrong size: %s\n",
                         qPrintable(session->statusText()));
        // The lister has ended by now, so the peer downloads without listings beside it.
        peerMs.push_back(sftpBatch(getBatch));
    }
    // MiB over seconds: 128 MiB in a median of 2000 ms is 64 MiB/s.
    const double sessionRate = fileMib / (median(sessionMs) / 1000.0);
    const double peerRate = fileMib / (median(peerMs) / 1000.0);
    // Higher is better here, unlike the connect ratio: 60 against 64 MiB/s gives 0.94 and meets
    // the goal.
    const double rateRatio = sessionRate / peerRate;
    // Listings of all three runs are pooled, so a longer download contributes more of them.
    const double listing = median(listings);
    std::printf(
        "session download %d MiB: ours %.1f MiB/s, sftp -b get %.1f MiB/s; listings %zu, median %.1f ms\n",
        fileMib, sessionRate, peerRate, listings.size(), listing);
    bench::printLine("separate session: download " + std::to_string(fileMib) + " MiB",
                     bench::number(sessionRate, 1) + " MiB/s",
                     bench::number(peerRate, 1) + " MiB/s sftp -b get", bench::number(rateRatio, 2),
                     ">= 0.9 x sftp -b, median of 3", rateRatio >= 0.9);
    // Has no peer, hence the dashes; the goal is an absolute time.
    bench::printLine("separate session: panel listing meanwhile", bench::milliseconds(listing), "-", "-",
                     "< 200 ms median", listing < 200);
    // The disconnect works through the window's parts, so it has to finish before dispose.
    runTask(window.parts().remotes->disconnectPanelAsync(panel));
    window.dispose();
    return 0;
}
