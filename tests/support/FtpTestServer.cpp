#include "FtpTestServer.h"

#include "support/PeerProcesses.h"

#include <filesystem>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qb::test {

namespace {

using peer::accepting;
using peer::freePort;
using peer::readFile;
using peer::run;
using peer::writeFile;

// Where scripts/install-deps unpacks vsftpd, which Debian will not install beside
// pure-ftpd (both provide ftp-server).
const char* const vsftpdFallback = "/usr/local/lib/quillbarrow-test-peers/vsftpd/usr/sbin/vsftpd";

// Declared ahead of its definition because useQuickPasswordHash() below already calls it.
QString findProgram(const QString& name);

// pure-pw stores an argon2 hash that takes a good part of a second to check; on a loaded
// machine a login then takes seconds, and a test that logs in again (to remove a
// cancelled upload, say) runs into the client's time limit. pure-ftpd checks any crypt()
// hash, and a SHA-512 one of the same password is checked at once.
bool useQuickPasswordHash(const QString& passwdFile, const QString& databaseFile, const char* password,
                          QString* error) {
    // The password goes in through standard input, so it does not show in the process list;
    // closing the write channel tells openssl that no more input follows.
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"), {QStringLiteral("passwd"), QStringLiteral("-6"), QStringLiteral("-stdin")});
    openssl.write(QByteArray(password) + "\n");
    openssl.closeWriteChannel();
    if (!openssl.waitForFinished(10000) || openssl.exitCode() != 0) {
        *error = QStringLiteral("openssl passwd failed: ") + QString::fromLocal8Bit(openssl.readAllStandardError());
        return false;
    }
    // The output ends in a newline, which has to go: left in, it would split the account's line in
    // two once it is joined back together.
    const QByteArray hash = openssl.readAllStandardOutput().trimmed();
    QByteArrayList lines = readFile(passwdFile).split('\n');
    // An entry is colon-separated with the name first and the hash second, so
    // "qbftp:OLD:uid:gid:..." becomes "qbftp:NEW:uid:gid:...". The empty piece after the last
    // newline has a single field and stays as it is. Each entry gets the same hash, which suits a
    // file holding just the one test user.
    for (QByteArray& line : lines) {
        QByteArrayList fields = line.split(':');
        if (fields.size() > 2) {
            fields[1] = hash;
            line = fields.join(':');
        }
    }
    if (!writeFile(passwdFile, lines.join('\n'))) {
        *error = QStringLiteral("cannot write ") + passwdFile;
        return false;
    }
    // The server looks users up in the binary database, not in the text file, so the new hash
    // counts only after mkdb has rebuilt it.
    return run(findProgram(QStringLiteral("pure-pw")),
               {QStringLiteral("mkdb"), databaseFile, QStringLiteral("-f"), passwdFile}, error);
}

// PATH wins, then the sbin directories, which ordinary users often lack on their PATH, and for
// vsftpd alone the unpacked copy. The result is empty when nothing executable turns up, and
// missingReason() relies on that.
QString findProgram(const QString& name) {
    QString found = QStandardPaths::findExecutable(name);
    if (found.isEmpty())
        found = QStandardPaths::findExecutable(name, {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")});
    if (found.isEmpty() && name == QLatin1String("vsftpd") &&
        QFileInfo(QString::fromLatin1(vsftpdFallback)).isExecutable())
        found = QString::fromLatin1(vsftpdFallback);
    return found;
}

// The system's python3 first: a python3 of a user's own installation earlier on PATH
// does not see the Debian package.
QString pythonWithPyftpdlib() {
    QStringList candidates = {QStringLiteral("/usr/bin/python3")};
    const QString onPath = QStandardPaths::findExecutable(QStringLiteral("python3"));
    if (!onPath.isEmpty())
        candidates.append(onPath);
    for (const QString& python : candidates) {
        // Only a real import shows that the module is there for this interpreter. An interpreter
        // that cannot start, crashes, exits with an error or takes over 30 seconds is passed over.
        // The answer is not kept, so missingReason() and each launch() of this kind probe again.
        QProcess probe;
        probe.start(python, {QStringLiteral("-c"), QStringLiteral("import pyftpdlib")});
        if (probe.waitForFinished(30000) && probe.exitStatus() == QProcess::NormalExit &&
            probe.exitCode() == 0)
            return python;
    }
    return {};
}

bool isRoot() {
    return ::geteuid() == 0;
}

} // namespace

// Creates the temporary directory at once but starts nothing; the port, certificates and
// configuration come with start().
FtpTestServer::FtpTestServer(Kind kind)
    : kind_(kind), directory_(QDir::tempPath() + QStringLiteral("/qb-ftp-XXXXXX")) {}

FtpTestServer::~FtpTestServer() {
    // The server goes first, so that it is not still writing into the folder while the folder is
    // being removed.
    stop();
    // Tests put names on the server that are not valid UTF-8, and QTemporaryDir cannot
    // remove what it cannot decode: the folder goes by its bytes instead.
    std::error_code ignored;
    // The error_code overload reports a failed removal through its argument instead of throwing,
    // as an exception must not leave a destructor. directory_ is destroyed after this body and
    // normally finds nothing left to do.
    std::filesystem::remove_all(std::filesystem::path(QFile::encodeName(directory_.path()).toStdString()), ignored);
}

QString FtpTestServer::kindName(Kind kind) {
    switch (kind) {
    case Kind::Pyftpdlib:
        return QStringLiteral("pyftpdlib");
    case Kind::Vsftpd:
        return QStringLiteral("vsftpd");
    case Kind::PureFtpd:
        return QStringLiteral("pure-ftpd");
    }
    return {};
}

// Pyftpdlib is settled first because it runs without TLS and so needs no openssl. The other two
// need openssl for their certificates, and pure-ftpd also for its password hash. A missing pure-pw
// counts as a missing pure-ftpd, since the virtual user cannot be made without it.
std::optional<QString> FtpTestServer::missingReason(Kind kind) {
    if (kind == Kind::Pyftpdlib) {
        if (pythonWithPyftpdlib().isEmpty())
            return QStringLiteral("python3 with pyftpdlib (python3-pyftpdlib) is not installed");
        return std::nullopt;
    }
    if (findProgram(QStringLiteral("openssl")).isEmpty())
        return QStringLiteral("openssl is not installed");
    if (kind == Kind::Vsftpd && findProgram(QStringLiteral("vsftpd")).isEmpty())
        return QStringLiteral("vsftpd is not installed");
    if (kind == Kind::PureFtpd && (findProgram(QStringLiteral("pure-ftpd")).isEmpty() ||
                                   findProgram(QStringLiteral("pure-pw")).isEmpty()))
        return QStringLiteral("pure-ftpd is not installed");
    return std::nullopt;
}

QString FtpTestServer::loginName() const {
    return kind_ == Kind::Vsftpd ? QString(QLatin1String("")) : QString::fromLatin1(userName);
}

QString FtpTestServer::loginPassword() const {
    return kind_ == Kind::Vsftpd ? QString(QLatin1String("")) : QString::fromLatin1(password);
}

QString FtpTestServer::remoteRoot() const {
    // pure-ftpd chroots its users; vsftpd (run as the launching user) and pyftpdlib
    // show real paths.
    if (kind_ == Kind::PureFtpd)
        return QStringLiteral("/");
    return kind_ == Kind::Vsftpd ? localRoot() : QStringLiteral("/");
}

// Matters only for pure-ftpd under root: its virtual user is mapped to nobody, who could not write
// to what a root test process creates. In the other cases it does nothing. Files that a test adds
// after start() need their own call.
void FtpTestServer::handOver(const QString& localPath) const {
    if (kind_ != Kind::PureFtpd || !isRoot())
        return;
    const passwd* nobody = ::getpwnam("nobody");
    if (!nobody)
        return;
    const QByteArray top = QFile::encodeName(localPath);
    if (::chown(top.constData(), nobody->pw_uid, nobody->pw_gid) != 0)
        return;
    // Without the FollowSymlinks flag the iterator does not descend into linked directories, so
    // the walk stays below localPath. For a plain file it yields nothing, and the chown above has
    // done the work.
    QDirIterator it(localPath, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        // lchown changes a link itself rather than its target, which may lie outside the served
        // tree or not exist. An entry that cannot be changed is skipped and the rest still get
        // their turn.
        const QByteArray path = QFile::encodeName(it.next());
        if (::lchown(path.constData(), nobody->pw_uid, nobody->pw_gid) != 0)
            continue;
    }
}

// Makes two self-signed CAs, then a server key and request which the first CA signs. The order
// matters, because signing reads ca.pem, ca.key and server.csr. The first command that fails ends
// the chain, with its message in error.
bool FtpTestServer::makeCertificates(QString* error) {
    const QString openssl = findProgram(QStringLiteral("openssl"));
    const auto file = [&](const char* name) { return directory_.filePath(QString::fromLatin1(name)); };
    const QStringList caExtensions = {
        QStringLiteral("-addext"), QStringLiteral("basicConstraints=critical,CA:TRUE"),
        QStringLiteral("-addext"), QStringLiteral("keyUsage=critical,keyCertSign,cRLSign")};
    if (!run(openssl,
             QStringList{QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                         QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-keyout"),
                         file("ca.key"), QStringLiteral("-out"), file("ca.pem"), QStringLiteral("-days"),
                         QStringLiteral("2"), QStringLiteral("-subj"),
                         QStringLiteral("/CN=QuillBarrow Test CA")} +
                 caExtensions,
             error) ||
        !run(openssl,
             QStringList{QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                         QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-keyout"),
                         file("other-ca.key"), QStringLiteral("-out"), file("other-ca.pem"),
                         QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                         QStringLiteral("/CN=Unrelated Test CA")} +
                 caExtensions,
             error) ||
        !run(openssl,
             {QStringLiteral("req"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
              QStringLiteral("-nodes"), QStringLiteral("-keyout"), file("server.key"), QStringLiteral("-out"),
              file("server.csr"), QStringLiteral("-subj"), QStringLiteral("/CN=localhost")},
             error))
        return false;
    if (!writeFile(file("server.ext"),
                   "subjectAltName=DNS:localhost,IP:127.0.0.1\nbasicConstraints=CA:FALSE\n"
                   "extendedKeyUsage=serverAuth\n"))
        return false;
    if (!run(openssl,
             {QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), file("server.csr"),
              QStringLiteral("-CA"), file("ca.pem"), QStringLiteral("-CAkey"), file("ca.key"),
              QStringLiteral("-CAcreateserial"), QStringLiteral("-out"), file("server.pem"),
              QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-extfile"), file("server.ext")},
             error))
        return false;
    // pure-ftpd is given a single file through its -2 option, so key and certificate are joined
    // here; vsftpd gets the two separately.
    return writeFile(file("pure-ftpd.pem"), readFile(file("server.key")) + readFile(file("server.pem")));
}

bool FtpTestServer::writeConfiguration(QString* error) {
    if (kind_ == Kind::Vsftpd) {
        // Serves as secure_chroot_dir, which vsftpd expects to be an existing empty directory.
        QDir().mkpath(directory_.filePath(QStringLiteral("empty")));
        // background=NO keeps vsftpd the very process that QProcess started, so its state and
        // process id stay meaningful. The first arg() fills %1 with the port; the second fills %2
        // to %6 in one pass, so a percent sign followed by a digit in a path is not taken for
        // another marker. The log goes to server.log, where logText() looks for it.
        const QByteArray config =
            QStringLiteral("listen=YES\nlisten_address=127.0.0.1\nlisten_port=%1\nbackground=NO\n"
                           "run_as_launching_user=YES\nanonymous_enable=YES\nlocal_enable=NO\n"
                           "anon_root=%2\nwrite_enable=YES\nanon_upload_enable=YES\n"
                           "anon_mkdir_write_enable=YES\nanon_other_write_enable=YES\nanon_umask=022\n"
                           "allow_anon_ssl=YES\nssl_enable=YES\nforce_local_data_ssl=YES\n"
                           "force_local_logins_ssl=YES\nforce_anon_data_ssl=YES\n"
                           "force_anon_logins_ssl=YES\nrequire_ssl_reuse=YES\n"
                           "rsa_cert_file=%3\nrsa_private_key_file=%4\nsecure_chroot_dir=%5\n"
                           "ftp_username=nobody\nnopriv_user=nobody\nseccomp_sandbox=NO\n"
                           "xferlog_enable=NO\nvsftpd_log_file=%6\ndual_log_enable=NO\nlog_ftp_protocol=YES\n"
                           "pasv_enable=YES\nport_enable=YES\nmdtm_write=YES\n")
                .arg(port_)
                .arg(localRoot(), directory_.filePath(QStringLiteral("server.pem")),
                     directory_.filePath(QStringLiteral("server.key")),
                     directory_.filePath(QStringLiteral("empty")),
                     directory_.filePath(QStringLiteral("server.log")))
                .toUtf8();
        if (!writeFile(directory_.filePath(QStringLiteral("vsftpd.conf")), config)) {
            *error = QStringLiteral("cannot write vsftpd.conf");
            return false;
        }
    }
    if (kind_ == Kind::PureFtpd) {
        // pure-pw asks for the password and then for its repetition, hence the two identical
        // lines.
        const QByteArray secret = QByteArray(password) + "\n" + QByteArray(password) + "\n";
        if (!run(findProgram(QStringLiteral("pure-pw")),
                 {QStringLiteral("useradd"), QString::fromLatin1(userName), QStringLiteral("-u"),
                  QStringLiteral("nobody"), QStringLiteral("-g"), QStringLiteral("nogroup"),
                  QStringLiteral("-d"), localRoot(), QStringLiteral("-f"),
                  directory_.filePath(QStringLiteral("pureftpd.passwd")), QStringLiteral("-m"),
                  QStringLiteral("-F"), directory_.filePath(QStringLiteral("pureftpd.pdb"))},
                 error, secret))
            return false;
        // Has to follow useradd, which creates the password file that this call edits.
        if (!useQuickPasswordHash(directory_.filePath(QStringLiteral("pureftpd.passwd")),
                                  directory_.filePath(QStringLiteral("pureftpd.pdb")), password, error))
            return false;
        handOver(localRoot());
    }
    return true;
}

bool FtpTestServer::start(QString* error) {
    if (!directory_.isValid()) {
        *error = QStringLiteral("no temporary directory");
        return false;
    }
    // Comes to mode 0755. QTemporaryDir creates its folder for the owner alone, and a session
    // running under another account, such as nobody, could not pass through it to the served
    // directory.
    QFile::setPermissions(directory_.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                 QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                                 QFileDevice::ExeOther | QFileDevice::ReadGroup |
                                                 QFileDevice::ExeGroup);
    // The served directory must exist before the configuration step, which may hand it over to
    // nobody.
    QDir().mkpath(localRoot());
    if (usesTls() && !makeCertificates(error))
        return false;
    // Another test can still bind the picked port first; the server then exits at once
    // with "address already in use", and a fresh port is tried.
    for (int attempt = 0;; ++attempt) {
        port_ = freePort();
        // Of the configuration files only vsftpd.conf contains the port, so only that one is
        // written anew for each attempt. The others get the port on the command line, and the
        // pure-ftpd user is created just once.
        if ((attempt == 0 || kind_ == Kind::Vsftpd) && !writeConfiguration(error))
            return false;
        if (launch(error))
            return true;
        // vsftpd says only "could not bind"; any server that died before listening is retried
        const bool portTaken = (process_ && process_->state() == QProcess::NotRunning) ||
                               logText().contains(QStringLiteral("in use"), Qt::CaseInsensitive);
        // Attempts count from 0 to 4, so five ports are tried at most. A server that is still
        // running but never listens, with no "in use" in its log, gives up after the first. After
        // a final failure process_ stays set until stop() or the destructor.
        if (!portTaken || attempt == 4)
            return false;
        stop();
    }
}

bool FtpTestServer::launch(QString* error) {
    process_ = std::make_unique<QProcess>();
    peer::confine(*process_);
    // Standard error joins standard output in server.out, so logText() sees both and the server
    // cannot block on a pipe that nobody reads. As with all QProcess settings, this has to be in
    // place before start().
    process_->setProcessChannelMode(QProcess::MergedChannels);
    process_->setStandardOutputFile(directory_.filePath(QStringLiteral("server.out")));
    process_->setWorkingDirectory(directory_.path());
    switch (kind_) {
    case Kind::Pyftpdlib:
        if (!script_.isEmpty()) {
            // With "-c" the script finds port, directory, user and password in sys.argv[1] to
            // sys.argv[4].
            process_->start(pythonWithPyftpdlib(),
                            {QStringLiteral("-c"), script_, QString::number(port_), localRoot(),
                             QString::fromLatin1(userName), QString::fromLatin1(password)});
            break;
        }
        process_->start(pythonWithPyftpdlib(),
                        {QStringLiteral("-m"), QStringLiteral("pyftpdlib"), QStringLiteral("-i"),
                         QStringLiteral("127.0.0.1"), QStringLiteral("-p"), QString::number(port_),
                         QStringLiteral("-d"), localRoot(), QStringLiteral("-u"),
                         QString::fromLatin1(userName), QStringLiteral("-P"), QString::fromLatin1(password),
                         QStringLiteral("-w")});
        break;
    case Kind::Vsftpd:
        process_->start(findProgram(QStringLiteral("vsftpd")),
                        {directory_.filePath(QStringLiteral("vsftpd.conf"))});
        break;
    case Kind::PureFtpd:
        process_->start(
            findProgram(QStringLiteral("pure-ftpd")),
            QStringList{QStringLiteral("-S"), QStringLiteral("127.0.0.1,%1").arg(port_), QStringLiteral("-l"),
                        QStringLiteral("puredb:") + directory_.filePath(QStringLiteral("pureftpd.pdb")),
                        QStringLiteral("-Y"), QStringLiteral("2"), QStringLiteral("-2"),
                        directory_.filePath(QStringLiteral("pure-ftpd.pem")), QStringLiteral("-E"),
                        QStringLiteral("-A"), QStringLiteral("-H")} +
                extraArguments_);
        break;
    }
    if (!process_->waitForStarted(10000)) {
        *error = kindName(kind_) + QStringLiteral(" did not start: ") + process_->errorString();
        return false;
    }
    // A started process is not yet a listening one, so the port is tried up to 400 times with 25
    // ms between, about 10 seconds in all. An early exit breaks off the wait, so that start() can
    // move on to another port without delay.
    for (int i = 0; i < 400; ++i) {
        if (accepting(port_))
            return true;
        if (process_->state() == QProcess::NotRunning)
            break;
        QThread::msleep(25);
    }
    *error = kindName(kind_) + QStringLiteral(" is not listening: ") + logText();
    return false;
}

// Can be called repeatedly, as process_ is reset at the end. Sessions are found through the
// server's process id, so they go first, while the server is still their parent.
void FtpTestServer::stop() {
    if (!process_)
        return;
    killSessions();
    peer::stopConfined(*process_);
    process_.reset();
}

int FtpTestServer::killSessions() {
    return process_ ? peer::killChildrenOf(process_->processId()) : 0;
}

// Joins the captured output with vsftpd's own log. start() searches this text for "in use", and
// launch() puts it into its error message.
QString FtpTestServer::logText() const {
    return QString::fromLocal8Bit(readFile(directory_.filePath(QStringLiteral("server.out"))) +
                                  readFile(directory_.filePath(QStringLiteral("server.log"))));
}

} // namespace qb::test
