#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>
#include <optional>

namespace qb::test {

// A real FTP server for one test, on 127.0.0.1 and a free port, serving a fresh
// temporary directory:
// - Pyftpdlib: `python3 -m pyftpdlib`, plain FTP, user "qbftp" with a password;
// - Vsftpd: explicit TLS required on control and data connections with session reuse
//   (ssl_enable, force_local_data_ssl, require_ssl_reuse), anonymous login;
// - PureFtpd: `pure-ftpd -Y 2` (TLS required), a virtual user from its own password
//   database, chrooted into the directory.
// The TLS servers use a certificate for "localhost" and 127.0.0.1 signed by a test CA
// made here with openssl; clients trust it only through caFile().
class FtpTestServer {
public:
    enum class Kind { Pyftpdlib, Vsftpd, PureFtpd };

    static constexpr const char* userName = "qbftp";
    static constexpr const char* password = "qb-ftp-Secret-7";

    explicit FtpTestServer(Kind kind);
    ~FtpTestServer();
    FtpTestServer(const FtpTestServer&) = delete;
    FtpTestServer& operator=(const FtpTestServer&) = delete;

    // Why this kind cannot run here (its program or openssl absent), or nothing.
    static std::optional<QString> missingReason(Kind kind);
    static QString kindName(Kind kind);

    // Pyftpdlib only: runs this Python source instead of `python3 -m pyftpdlib`, with
    // the arguments port, directory, user and password; it must serve them itself
    // (tests use it to put in handlers that stall or corrupt).
    void setScript(const QString& pythonSource) { script_ = pythonSource; }
    // Pure-ftpd only: more command-line options, e.g. "-x" to refuse writing dot files
    // (it then answers 553 to an upload or rename onto such a name).
    void setExtraArguments(const QStringList& arguments) { extraArguments_ = arguments; }

    bool start(QString* error);
    void stop();
    // Kills every per-connection process: sessions drop, the server keeps listening.
    int killSessions();

    Kind kind() const { return kind_; }
    bool usesTls() const { return kind_ != Kind::Pyftpdlib; }
    int port() const { return port_; }
    // The user name to log in with; empty for anonymous.
    QString loginName() const;
    QString loginPassword() const;
    // The served directory on this machine.
    QString localRoot() const { return directory_.filePath(QStringLiteral("root")); }
    // The same directory as the server shows it after login.
    QString remoteRoot() const;
    QString caFile() const { return directory_.filePath(QStringLiteral("ca.pem")); }
    // A second CA the server's certificate does not chain to.
    QString otherCaFile() const { return directory_.filePath(QStringLiteral("other-ca.pem")); }
    // Makes a local file or directory below localRoot() usable by the server's user.
    void handOver(const QString& localPath) const;
    QString logText() const;

private:
    bool makeCertificates(QString* error);
    bool writeConfiguration(QString* error);
    bool launch(QString* error);

    Kind kind_;
    QTemporaryDir directory_;
    std::unique_ptr<QProcess> process_;
    int port_ = 0;
    QString script_;
    QStringList extraArguments_;
};

} // namespace qb::test
