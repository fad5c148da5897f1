// The test sshd and FTP servers of tests/support for the window checks of remote
// panels: started on 127.0.0.1, described on standard output as key=value lines
// ending with "ready", and stopped (with every process they started) when standard
// input closes. Usage: qb_remote_test_servers [sftp] [ftp] [ftps]
#include "support/FtpTestServer.h"
#include "support/SshdServer.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTextStream>

#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

#include <csignal>
#include <unistd.h>
#include <sys/prctl.h>

using qb::test::FtpTestServer;
using qb::test::SshdServer;

namespace {

void print(const char* key, const QString& value) {
    std::cout << key << '=' << value.toStdString() << '\n';
}

} // namespace

int main(int argc, char** argv) {
    // SIGTERM interrupts the wait below instead of killing the process outright (no
    // SA_RESTART), so the servers' destructors still run.
    struct sigaction onTerminate {};
    onTerminate.sa_handler = [](int) {};
    sigemptyset(&onTerminate.sa_mask);
    ::sigaction(SIGTERM, &onTerminate, nullptr);
    // Goes with the script that started it.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    QCoreApplication application(argc, argv);
    QStringList wanted = application.arguments().mid(1);
    if (wanted.isEmpty())
        wanted = {QStringLiteral("sftp"), QStringLiteral("ftp")};
    QString error;
    std::unique_ptr<SshdServer> sshd;
    std::unique_ptr<FtpTestServer> ftp;
    std::unique_ptr<FtpTestServer> ftps;
    if (wanted.contains(QStringLiteral("sftp"))) {
        if (const auto missing = SshdServer::missingReason()) {
            std::cerr << "sshd cannot run: " << missing->toStdString() << '\n';
            return 77;
        }
        sshd = std::make_unique<SshdServer>();
        if (!sshd->start(&error)) {
            std::cerr << "sshd: " << error.toStdString() << '\n';
            return 1;
        }
        print("sftp_port", QString::number(sshd->port()));
        print("sftp_user", QString::fromLatin1(SshdServer::userName));
        print("sftp_password", QString::fromLatin1(SshdServer::password));
        print("sftp_home", sshd->home());
        print("sftp_host_pub", sshd->hostPublicKeyPath());
        print("sftp_log", QFileInfo(sshd->hostPublicKeyPath()).absolutePath() + QStringLiteral("/sshd.log"));
    }
    const auto startFtp = [&](FtpTestServer::Kind kind, std::unique_ptr<FtpTestServer>& server,
                              const char* prefix) {
        if (const auto missing = FtpTestServer::missingReason(kind)) {
            std::cerr << prefix << " cannot run: " << missing->toStdString() << '\n';
            return false;
        }
        server = std::make_unique<FtpTestServer>(kind);
        if (!server->start(&error)) {
            std::cerr << prefix << ": " << error.toStdString() << '\n';
            return false;
        }
        const std::string p(prefix);
        print((p + "_port").c_str(), QString::number(server->port()));
        print((p + "_user").c_str(), server->loginName());
        print((p + "_password").c_str(), server->loginPassword());
        print((p + "_root").c_str(), server->localRoot());
        print((p + "_remote_root").c_str(), server->remoteRoot());
        print((p + "_ca").c_str(), server->caFile());
        // The server writes server.out and server.log there.
        print((p + "_log_dir").c_str(), QFileInfo(server->caFile()).absolutePath());
        return true;
    };
    if (wanted.contains(QStringLiteral("ftp")) && !startFtp(FtpTestServer::Kind::Pyftpdlib, ftp, "ftp"))
        return 77;
    if (wanted.contains(QStringLiteral("ftps")) && !startFtp(FtpTestServer::Kind::Vsftpd, ftps, "ftps"))
        return 77;
    std::cout << "ready" << std::endl;
    // Runs until the script closes our input or ends our group with SIGTERM; either way
    // main returns, so the servers' folders are removed as well.
    char buffer[256];
    while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
    }
    return 0;
}
