/*
 * Runs a private sshd out of a temporary folder. start() fills the folder with keys,
 * authorized_keys and the passwd and group files, then picks a port, writes the configuration and
 * launches the server, with a limited number of retries on fresh ports. launch() and
 * changeHostKey() reuse those files, so they need a start() that has already written them.
 * process_ holds the server between launch() and stop(), and the session and restart methods work
 * through it.
 */
#include "support/SshdServer.h"

#include "support/PeerProcesses.h"

#include <filesystem>
#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QThread>

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qb::test {

namespace {

using peer::accepting;
using peer::freePort;
using peer::readFile;
using peer::run;
using peer::writeFile;

const char* const sshdPath = "/usr/sbin/sshd";
// Preloaded into sshd by launch(), so that its user and group lookups read the files in the
// temporary folder.
const char* const nssWrapper = "/usr/lib/x86_64-linux-gnu/libnss_wrapper.so";
// crypt(3) SHA-512 hash of SshdServer::password.
const char* const passwordHash =
    "$6$qbsftptestsalt$"
    "l5hw77bUR914zUD1EKedYf48B6LYZQjCfAbjTobjLxwJCa08sUkK9AKULrEe6oHPcSeB5hW4k3QwXTRvfDUCl.";

// The old pair goes first because ssh-keygen asks before it overwrites a key, and changeHostKey()
// writes to a path already in use. An empty passphrase leaves the key unencrypted.
bool makeKey(const QString& path, const QString& type, const QString& passphrase, QString* error) {
    QFile::remove(path);
    QFile::remove(path + QStringLiteral(".pub"));
    QStringList arguments{QStringLiteral("-q"), QStringLiteral("-t"), type, QStringLiteral("-N"),
                          passphrase,           QStringLiteral("-f"), path};
    if (type == QLatin1String("rsa"))
        arguments << QStringLiteral("-b") << QStringLiteral("2048");
    return run(QStringLiteral("ssh-keygen"), arguments, error);
}

} // namespace

SshdServer::SshdServer() : directory_(QDir::tempPath() + QStringLiteral("/qb-sshd-XXXXXX")) {}

SshdServer::~SshdServer() {
    // The server keeps its log in the folder, so it has to end before the folder is removed.
    stop();
    // Tests put names on the server that are not valid UTF-8, and QTemporaryDir cannot
    // remove what it cannot decode: the folder goes by its bytes instead.
    std::error_code ignored;
    // The error_code overload reports a failed removal without throwing, which in a destructor
    // would end the test process.
    std::filesystem::remove_all(std::filesystem::path(QFile::encodeName(directory_.path()).toStdString()), ignored);
}

std::optional<QString> SshdServer::missingReason() {
    if (!QFile::exists(QString::fromLatin1(sshdPath)))
        return QStringLiteral("sshd (openssh-server) is not installed");
    if (QStandardPaths::findExecutable(QStringLiteral("ssh-keygen")).isEmpty())
        return QStringLiteral("ssh-keygen (openssh-client) is not installed");
    if (!QFile::exists(QString::fromLatin1(nssWrapper)))
        return QStringLiteral("libnss-wrapper is not installed");
    return std::nullopt;
}

bool SshdServer::start(QString* error) {
    if (!directory_.isValid()) {
        *error = QStringLiteral("no temporary directory");
        return false;
    }
    // sshd started as root refuses to run without its privilege separation directory,
    // which lives on /run and is gone after every reboot until the system's sshd starts
    if (::getuid() == 0 && ::mkdir("/run/sshd", 0755) != 0 && errno != EEXIST) {
        *error = QStringLiteral("cannot create /run/sshd");
        return false;
    }
    QDir root(directory_.path());
    root.mkpath(QStringLiteral("home"));
    root.mkpath(QStringLiteral("keys"));
    writeFile(knownHostsPath(), {});
    if (!makeKey(directory_.filePath(QStringLiteral("host_ed25519")), QStringLiteral("ed25519"), {}, error) ||
        !makeKey(keyPath(QStringLiteral("id_ed25519")), QStringLiteral("ed25519"), {}, error) ||
        !makeKey(keyPath(QStringLiteral("id_rsa")), QStringLiteral("rsa"), {}, error) ||
        !makeKey(keyPath(QStringLiteral("id_encrypted")), QStringLiteral("ed25519"),
                 QString::fromLatin1(keyPassphrase), error))
        return false;
    QByteArray authorized;
    // ssh-keygen ends each public key with a newline, so joining the files gives one key per line.
    for (const char* name : {"id_ed25519", "id_rsa", "id_encrypted"})
        authorized += readFile(keyPath(QString::fromLatin1(name)) + QStringLiteral(".pub"));
    writeFile(directory_.filePath(QStringLiteral("authorized_keys")), authorized);

    // The test user and everything sshd looks up (root, the privilege separation
    // user) in one passwd file for nss_wrapper.
    QByteArray passwd = readFile(QStringLiteral("/etc/passwd"));
    // Without the newline the test user would be glued to the last entry and not be found.
    if (!passwd.endsWith('\n'))
        passwd += '\n';
    // The name maps to the uid and gid of this process, so sessions can use the files the test
    // creates. Under root that is uid 0, which is why the configuration has PermitRootLogin yes.
    passwd += QStringLiteral("%1:%2:%3:%4:QuillBarrow test:%5:/bin/sh\n")
                  .arg(QString::fromLatin1(userName), QString::fromLatin1(passwordHash))
                  .arg(::getuid())
                  .arg(::getgid())
                  .arg(home())
                  .toUtf8();
    writeFile(directory_.filePath(QStringLiteral("passwd")), passwd);
    writeFile(directory_.filePath(QStringLiteral("group")), readFile(QStringLiteral("/etc/group")));
    // a parallel test can bind the picked port first: sshd then exits, and a fresh port is tried
    for (int attempt = 0;; ++attempt) {
        port_ = freePort();
        // Written again for each attempt, because the port is part of it.
        if (!writeConfiguration(error))
            return false;
        if (launch(error))
            return true;
        // Five attempts at most, numbered 0 to 4. A server that still counts as running but does
        // not accept ends the loop at once as a failure.
        if (!process_ || process_->state() != QProcess::NotRunning || attempt == 4)
            return false;
        stop();
    }
}

// StrictModes is off because sshd would otherwise check the modes of the folders above
// authorized_keys, and a temporary directory is commonly writable by everyone. The extra lines
// come last, and sshd keeps the first value it reads for most keywords, so they can add settings
// but rarely replace one given above. They are joined on after the arg() calls, so a percent sign
// in them stays as it is.
bool SshdServer::writeConfiguration(QString* error) {
    const QString config =
        QStringLiteral("ListenAddress 127.0.0.1\n"
                       "Port %1\n"
                       "HostKey %2\n"
                       "PidFile none\n"
                       "AuthorizedKeysFile %3\n"
                       "StrictModes no\n"
                       "UsePAM no\n"
                       "PermitRootLogin yes\n"
                       "PasswordAuthentication yes\n"
                       "PubkeyAuthentication yes\n"
                       "KbdInteractiveAuthentication no\n"
                       "AllowUsers %4\n"
                       "LogLevel DEBUG1\n"
                       "MaxStartups 100\n"
                       "Subsystem sftp %5\n")
            .arg(port_)
            .arg(directory_.filePath(QStringLiteral("host_ed25519")),
                 directory_.filePath(QStringLiteral("authorized_keys")), QString::fromLatin1(userName),
                 sftpSubsystem) +
        extraConfiguration;
    if (!writeFile(directory_.filePath(QStringLiteral("sshd_config")), config.toUtf8())) {
        *error = QStringLiteral("could not write sshd_config");
        return false;
    }
    return true;
}

// Uses the current port_ and the files already in the folder. confine() demands the main thread,
// so start() and changeHostKey() must be called there too. On failure process_ stays set until
// stop() or the next launch.
bool SshdServer::launch(QString* error) {
    process_ = std::make_unique<QProcess>();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LD_PRELOAD"), QString::fromLatin1(nssWrapper));
    environment.insert(QStringLiteral("NSS_WRAPPER_PASSWD"), directory_.filePath(QStringLiteral("passwd")));
    environment.insert(QStringLiteral("NSS_WRAPPER_GROUP"), directory_.filePath(QStringLiteral("group")));
    process_->setProcessEnvironment(environment);
    peer::confine(*process_);
    process_->setProcessChannelMode(QProcess::MergedChannels);
    // Catches what is printed outside the -E log, such as complaints of the dynamic loader about
    // the preloaded library.
    process_->setStandardOutputFile(directory_.filePath(QStringLiteral("sshd.out")));
    // With -D sshd stays in the foreground, so the pid of process_ is the listening server, whose
    // children killSessions() looks for.
    process_->start(QString::fromLatin1(sshdPath),
                    {QStringLiteral("-D"), QStringLiteral("-E"),
                     directory_.filePath(QStringLiteral("sshd.log")), QStringLiteral("-f"),
                     directory_.filePath(QStringLiteral("sshd_config"))});
    if (!process_->waitForStarted(10000)) {
        *error = QStringLiteral("sshd did not start: ") + process_->errorString();
        return false;
    }
    // A started process is not yet a listening one: polls up to 200 times, 25 ms apart, which is
    // about 5 seconds plus the time the checks take.
    for (int i = 0; i < 200; ++i) {
        if (accepting(port_))
            return true;
        if (process_->state() == QProcess::NotRunning)
            break;
        QThread::msleep(25);
    }
    *error = QStringLiteral("sshd is not listening: ") + logText() +
             QString::fromLocal8Bit(readFile(directory_.filePath(QStringLiteral("sshd.out"))));
    return false;
}

void SshdServer::stop() {
    if (!process_)
        return;
    // Sessions go first, while they are still children of the server; once it has ended they get
    // another parent and could not be found by its pid.
    killSessions();
    peer::stopConfined(*process_);
    process_.reset();
}

// sshd loads its host key at startup and the old server holds the port, so it is stopped before
// the key is replaced. If making the key fails, no server is left running. There is one launch and
// no retry on another port, since clients expect the same one.
bool SshdServer::changeHostKey(QString* error) {
    stop();
    return makeKey(directory_.filePath(QStringLiteral("host_ed25519")), QStringLiteral("ed25519"), {},
                   error) &&
           launch(error);
}

int SshdServer::killSessions() {
    return process_ ? peer::killChildrenOf(process_->processId()) : 0;
}

QString SshdServer::logText() const {
    return QString::fromLocal8Bit(readFile(directory_.filePath(QStringLiteral("sshd.log"))));
}

QString SshdServer::hostKeyFingerprint() const {
    QProcess process;
    process.start(QStringLiteral("ssh-keygen"), {QStringLiteral("-lf"), hostPublicKeyPath(),
                                                 QStringLiteral("-E"), QStringLiteral("sha256")});
    process.waitForFinished(30000);
    // "256 SHA256:<base64> comment (ED25519)"
    const QString line = QString::fromLocal8Bit(process.readAllStandardOutput());
    // The second field of "256 SHA256:abc comment (ED25519)" is "SHA256:abc", and dropping 7
    // characters leaves "abc". Without output from ssh-keygen the field is empty, and so is the
    // result.
    const QString field = line.section(QLatin1Char(' '), 1, 1);
    return field.startsWith(QLatin1String("SHA256:")) ? field.mid(7) : QString();
}

// The program inherits the environment of the test, not the one launch() builds, so the user added
// for sshd is not added for it. Waits up to two minutes and leaves standard error out of the
// result.
QString SshdServer::runProgram(const QString& program, const QStringList& arguments, int* exitCode) {
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(120000);
    if (exitCode)
        *exitCode = process.exitCode();
    return QString::fromLocal8Bit(process.readAllStandardOutput());
}

} // namespace qb::test
