// FTP and FTPS upload and download throughput of FtpFileSystem; bench/ftp_transfer.sh
// runs it against curl -T and curl -o on the same vsftpd in the same run.
//   bench_ftp_transfer --upload <local> <remote>     (server from QB_BENCH_FTP_* variables)
//   bench_ftp_transfer --download <remote> <local>
// Without arguments it runs the Google Benchmark cases (listing parser only).

#include "network/ftp/FtpFileSystem.h"
#include "network/ftp/FtpListParser.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>

namespace {

void BM_ParseListingLine(benchmark::State& state) {
    const QString line =
        QStringLiteral("-rw-r--r--    1 1000     1000      1048576 Mar 03 10:15 holiday photo.jpg");
    const QString parent = QStringLiteral("/srv/ftp/pictures");
    for (auto _ : state)
        benchmark::DoNotOptimize(qb::FtpListParser::parseLine(line, parent));
}
BENCHMARK(BM_ParseListingLine);

} // namespace

int main(int argc, char** argv) {
    if (argc == 4 && (std::strcmp(argv[1], "--upload") == 0 || std::strcmp(argv[1], "--download") == 0)) {
        qb::FtpConnectionSettings settings;
        settings.host = QStringLiteral("127.0.0.1");
        settings.port = qEnvironmentVariableIntValue("QB_BENCH_FTP_PORT");
        settings.useTls = qEnvironmentVariableIntValue("QB_BENCH_FTP_TLS") != 0;
        qb::RemoteTransferOptions transfer;
        transfer.timeoutSeconds = 30;
        qb::FtpFileSystem fs(settings, transfer);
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
