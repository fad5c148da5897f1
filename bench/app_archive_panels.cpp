// An archive on an SFTP server opened into a main window's panel and left again after
// one changed file; bench/app_archive_panels.sh runs it against sftp -b with unzip -q
// and zip -r -q -6 with an sftp put, on the same server in the same run.
//   bench_app_archive_panels --open-leave <remote directory> <archive name>
//       (server from the QB_BENCH_SFTP_* variables) prints
//       "open_ms <ms> leave_ms <ms> stall_ms <longest UI-thread gap>", and on standard
//       error when that gap ended, to tell an opening stall from a leaving one
// Without arguments it runs the Google Benchmark cases (the archive chain walk only).

#include "app/viewmodels/FilePanelViewModel.h"
#include "app/viewmodels/MainWindowViewModel.h"
#include "app/viewmodels/MainWindowViewModelParts.h"
#include "app/viewmodels/PanelArchives.h"
#include "core/archives/ArchiveFileSystem.h"
#include "core/configuration/Settings.h"
#include "core/filesystems/LocalFileSystem.h"
#include "core/scheduling/DispatcherDelayScheduler.h"
#include "network/sftp/SftpFileSystem.h"
#include "network/sftp/SshClientSftpConnection.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <cstdio>
#include <cstring>

namespace {

void BM_ArchiveChainOfAPlainFileSystem(benchmark::State& state) {
    const qb::FileSystemPtr local = std::make_shared<qb::LocalFileSystem>();
    for (auto _ : state)
        benchmark::DoNotOptimize(qb::PanelArchives::chainOf(local));
}
BENCHMARK(BM_ArchiveChainOfAPlainFileSystem);

std::shared_ptr<qb::SftpFileSystem> makeFileSystem() {
    qb::SftpConnectionSettings settings;
    settings.host = QStringLiteral("127.0.0.1");
    settings.port = qEnvironmentVariableIntValue("QB_BENCH_SFTP_PORT");
    settings.username = qEnvironmentVariable("QB_BENCH_SFTP_USER");
    settings.privateKeyPath = qEnvironmentVariable("QB_BENCH_SFTP_KEY");
    qb::SshClientOptions options;
    options.knownHostsPath = qEnvironmentVariable("QB_BENCH_SFTP_KNOWN_HOSTS");
    // The script's own throw-away server on loopback.
    options.confirmHostKey = [](const qb::SftpHostKey&, bool changed) { return !changed; };
    qb::RemoteTransferOptions transfer;
    transfer.timeoutSeconds = 60;
    return std::make_shared<qb::SftpFileSystem>(settings, transfer, qb::SftpFileSystem::LogCallback{},
                                                qb::SshClientSftpConnection::factory(options));
}

// Waits for a task while the event loop runs, so the probe timer keeps ticking.
template <typename T> T await(qb::Task<T> task) {
    std::optional<T> result;
    auto runner = [](qb::Task<T> inner, std::optional<T>* out) -> qb::Task<void> {
        *out = co_await std::move(inner);
    }(std::move(task), &result);
    while (!result)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    return std::move(*result);
}

int openAndLeave(const QString& directory, const QString& name) {
    auto remote = makeFileSystem();
    qb::Settings settings = qb::Settings::defaults();
    settings.general.language = QStringLiteral("en");
    auto scheduler = std::make_shared<qb::DispatcherDelayScheduler>();
    qb::MainWindowViewModel window(settings, nullptr, scheduler, std::make_shared<qb::LocalFileSystem>());
    qb::FilePanelViewModel* panel = window.leftPanel();
    if (!await(panel->setFileSystemAsync(remote, directory))) {
        std::fprintf(stderr, "cannot list %s\n", qPrintable(directory));
        return 1;
    }
    const qb::FileEntry entry = remote->stat(remote->join(directory, {name}), qb::CancellationToken::none());

    // The UI thread's longest gap between two ticks of a 5 ms timer.
    qint64 longest = 0;
    qint64 longestAt = 0;
    QElapsedTimer since;
    since.start();
    QElapsedTimer gap;
    QTimer probe;
    probe.setInterval(5);
    probe.setTimerType(Qt::PreciseTimer);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const qint64 g = gap.restart();
        if (g > longest) {
            longest = g;
            longestAt = since.elapsed();
        }
    });
    gap.start();
    probe.start();

    QElapsedTimer clock;
    clock.start();
    const bool opened = await(window.parts().archives->openArchiveEntryAsync(panel, entry));
    const qint64 openMs = clock.elapsed();
    auto* archive = dynamic_cast<qb::ArchiveFileSystem*>(panel->fileSystem().get());
    if (!opened || !archive) {
        std::fprintf(stderr, "the archive did not open\n");
        return 1;
    }
    // One changed file: the whole archive is packed and uploaded again.
    archive->writeFile(QStringLiteral("/changed-by-bench.txt"), QByteArray("changed"), {},
                       qb::CancellationToken::none());
    clock.restart();
    const bool left = await(window.parts().archives->exitArchivePanelAsync(panel));
    const qint64 leaveMs = clock.elapsed();
    probe.stop();
    if (!left) {
        std::fprintf(stderr, "the archive was not saved\n");
        return 1;
    }
    std::fprintf(stderr, "longest gap %lld ms ended at %lld ms (open ended at %lld ms)\n",
                 static_cast<long long>(longest), static_cast<long long>(longestAt),
                 static_cast<long long>(openMs));
    std::printf("open_ms %lld leave_ms %lld stall_ms %lld\n", static_cast<long long>(openMs),
                static_cast<long long>(leaveMs), static_cast<long long>(longest));
    window.dispose();
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--open-leave") == 0) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        QApplication application(argc, argv);
        return openAndLeave(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
