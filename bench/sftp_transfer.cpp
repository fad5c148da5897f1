// SFTP upload and download throughput of SftpFileSystem; bench/sftp_transfer.sh runs
// it against OpenSSH's sftp and scp on the same server in the same run.
//   bench_sftp_transfer --upload <local> <remote>     (server from QB_BENCH_SFTP_* variables)
//   bench_sftp_transfer --download <remote> <local>
// Without arguments it runs the Google Benchmark cases (path handling only).

#include "network/PosixPath.h"
#include "network/sftp/SftpFileSystem.h"
#include "network/sftp/SshClientSftpConnection.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>

namespace {

void BM_NormalizeRemotePath(benchmark::State& state) {
    const QString path = QStringLiteral("/home/user/./projects//quill/../barrow/src/network/sftp/File.cpp");
    for (auto _ : state)
        benchmark::DoNotOptimize(qb::PosixPath::normalize(path));
}
BENCHMARK(BM_NormalizeRemotePath);

qb::SftpFileSystem makeFileSystem() {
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
    transfer.timeoutSeconds = 30;
    return qb::SftpFileSystem(settings, transfer, {}, qb::SshClientSftpConnection::factory(options));
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 4 && (std::strcmp(argv[1], "--upload") == 0 || std::strcmp(argv[1], "--download") == 0)) {
        qb::SftpFileSystem fs = makeFileSystem();
        const QString from = QString::fromLocal8Bit(argv[2]);
        const QString to = QString::fromLocal8Bit(argv[3]);
        try {
            fs.connect({});
            if (argv[1][2] == 'u')
                fs.uploadLocalFile(from, to, {}, {});
            else
                fs.downloadToLocalFile(from, to, {}, {});
        } catch (const std::exception& error) {
            std::fprintf(stderr, "%s\n", error.what());
            return 1;
        }
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
