// The program side of bench/server_copy.sh: one file copied by the transfer engine from
// an SFTP server to an FTP server, as F5 between an SFTP panel and an FTP panel does.
//   server_copy_driver SOURCE TARGET
// SOURCE is a path on the SFTP server of the QB_BENCH_SFTP_* variables (port, user,
// key, known_hosts); TARGET a path on the anonymous FTP server on 127.0.0.1 at
// QB_BENCH_FTP_PORT. Prints "seconds S"; the transfer log goes to the temporary folder.
#include "core/logging/TransferLog.h"
#include "core/transfers/TransferExecutor.h"
#include "network/ftp/FtpFileSystem.h"
#include "network/sftp/SftpFileSystem.h"
#include "network/sftp/SshClientSftpConnection.h"

#include <QDir>

#include <chrono>
#include <cstdio>

int main(int argc, char** argv) {
    using namespace qb;
    if (argc != 3) {
        std::fprintf(stderr, "usage: server_copy_driver SOURCE TARGET\n");
        return 2;
    }
    const QString sourcePath = QString::fromLocal8Bit(argv[1]);
    const QString targetPath = QString::fromLocal8Bit(argv[2]);

    const auto log = std::make_shared<TransferLog>(QDir::temp().filePath(QStringLiteral("transfers.log")));
    RemoteTransferOptions transfer;
    transfer.timeoutSeconds = 30;
    SftpConnectionSettings sftp;
    sftp.host = QStringLiteral("127.0.0.1");
    sftp.port = qEnvironmentVariableIntValue("QB_BENCH_SFTP_PORT");
    sftp.username = qEnvironmentVariable("QB_BENCH_SFTP_USER");
    sftp.privateKeyPath = qEnvironmentVariable("QB_BENCH_SFTP_KEY");
    SshClientOptions client;
    client.knownHostsPath = qEnvironmentVariable("QB_BENCH_SFTP_KNOWN_HOSTS");
    // The script's own throw-away server on loopback.
    client.confirmHostKey = [](const SftpHostKey&, bool changed) { return !changed; };
    const auto source = std::make_shared<SftpFileSystem>(sftp, transfer, SftpFileSystem::LogCallback(),
                                                         SshClientSftpConnection::factory(client), log.get());

    FtpConnectionSettings ftp;
    ftp.host = QStringLiteral("127.0.0.1");
    ftp.port = qEnvironmentVariableIntValue("QB_BENCH_FTP_PORT");
    const auto target = std::make_shared<FtpFileSystem>(ftp, transfer, nullptr,
                                                        FtpFileSystem::ConnectionFactory(), log.get());

    TransferOptions options;
    options.strategy = CopyConflictStrategy::OverwriteAll;
    options.preserveModifiedTime = true;
    options.log = log;
    const auto started = std::chrono::steady_clock::now();
    try {
        const CancellationToken none;
        const TransferItem item{source->stat(sourcePath, none), targetPath};
        const CopyExecutionResult result =
            TransferExecutor::execute(TransferOperation::Copy, source, {item}, target, options, {}, none);
        if (!result.failedFiles.isEmpty() || result.copiedFiles != 1) {
            std::fprintf(stderr, "copy failed: %s\n",
                         result.failedFiles.value(0).error.toLocal8Bit().constData());
            return 1;
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;
    std::printf("seconds %.3f\n", elapsed.count());
    return 0;
}
