#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <memory>
#include <optional>

namespace qb::test {

// A real OpenSSH server for one test: its own host key, configuration, log and user,
// listening on 127.0.0.1 on a free port. The user ("qbsftp") exists only for this
// server, through nss_wrapper, with a known password and three keys (ed25519, RSA,
// and an ed25519 key encrypted with a passphrase) in a temporary authorized_keys;
// its home is a fresh temporary directory. Nothing of the system's configuration is
// read or changed.
class SshdServer {
public:
    static constexpr const char* userName = "qbsftp";
    static constexpr const char* password = "qb-test-secret";
    static constexpr const char* keyPassphrase = "key-passphrase";

    SshdServer();
    // Lines added to sshd_config before start ("ForceCommand internal-sftp").
    QString extraConfiguration;
    // The command of the sftp subsystem, run by the user's shell for anything but
    // internal-sftp ("/usr/lib/openssh/sftp-server -e -l INFO 2>>FILE" logs every request).
    QString sftpSubsystem = QStringLiteral("internal-sftp");
    ~SshdServer();

    // Why the server cannot run here (sshd, ssh-keygen or nss_wrapper absent), or
    // nothing when it can.
    static std::optional<QString> missingReason();

    // Starts sshd; on failure the reason is in error.
    bool start(QString* error);
    void stop();
    // A new host key, and sshd started again on the same port.
    bool changeHostKey(QString* error);
    // Ends every per-connection sshd process: the connections drop, the server stays.
    int killSessions();

    int port() const { return port_; }
    QString home() const { return directory_.filePath(QStringLiteral("home")); }
    QString hostPublicKeyPath() const { return directory_.filePath(QStringLiteral("host_ed25519.pub")); }
    QString keyPath(const QString& name) const { return directory_.filePath(QStringLiteral("keys/") + name); }
    // The known_hosts file a client under test should use; empty at first.
    QString knownHostsPath() const { return directory_.filePath(QStringLiteral("known_hosts")); }
    QString logText() const;
    // A file in the server's own folder (for the logs of a subsystem command).
    QString filePath(const QString& name) const { return directory_.filePath(name); }
    // The SHA256 fingerprint of the host key as ssh-keygen -l prints it, after "SHA256:".
    QString hostKeyFingerprint() const;
    // Runs a program on this machine (the server side); returns its standard output.
    static QString runProgram(const QString& program, const QStringList& arguments, int* exitCode = nullptr);

private:
    bool writeConfiguration(QString* error);
    bool launch(QString* error);

    QTemporaryDir directory_;
    std::unique_ptr<QProcess> process_;
    int port_ = 0;
};

} // namespace qb::test
