/*
 * Builds a complete update setup in one temporary directory: key pairs, a small program, an
 * install root and a feed directory. Releases are published into the feed by the release script,
 * then served over loopback HTTP, while settings() hands the matching key, root and version to the
 * updater under test. Failures collect in error_, so ready() should be checked after construction.
 * feedBase() has a usable port only after startServer() has chosen one.
 */
#include "app/updates/UpdateFeedFixture.h"

#include "support/PeerProcesses.h"

#include <QDir>
#include <QFile>
#include <QThread>

#include <unistd.h>

namespace qb::test {

UpdateFeedFixture::UpdateFeedFixture() {
    if (!work_.isValid()) {
        error_ = QStringLiteral("no temporary directory");
        return;
    }
    // Only key.pem gets its public half exported. A signature made with other.pem is therefore
    // well formed but does not verify against publicKey().
    const QString key = work_.filePath(QStringLiteral("key.pem"));
    const QString other = work_.filePath(QStringLiteral("other.pem"));
    // The order matters, because the last command reads the key.pem written by the first. The
    // chain stops at the first failure.
    if (!peer::run(QStringLiteral("openssl"), {QStringLiteral("genpkey"), QStringLiteral("-algorithm"),
                                               QStringLiteral("ed25519"), QStringLiteral("-out"), key},
                   &error_) ||
        !peer::run(QStringLiteral("openssl"), {QStringLiteral("genpkey"), QStringLiteral("-algorithm"),
                                               QStringLiteral("ed25519"), QStringLiteral("-out"), other},
                   &error_) ||
        !peer::run(QStringLiteral("openssl"),
                   {QStringLiteral("pkey"), QStringLiteral("-in"), key, QStringLiteral("-pubout"),
                    QStringLiteral("-out"), work_.filePath(QStringLiteral("public.pem"))},
                   &error_))
        return;
    // The stand-in program of every release and of the running 0.1.0.
    peer::writeFile(work_.filePath(QStringLiteral("program")), "#!/bin/sh\nexit 0\n");
    // Set before the copy below, because QFile::copy carries the permissions over to the installed
    // program.
    QFile::setPermissions(work_.filePath(QStringLiteral("program")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // QFile::copy creates no directories, so the path is made first. The current link below has a
    // relative target, which resolves from the root directory that holds the link.
    const QString running = rootPath() + QStringLiteral("/versions/0.1.0/bin");
    QDir().mkpath(running);
    QFile::copy(work_.filePath(QStringLiteral("program")), running + QStringLiteral("/quillbarrow"));
    peer::writeFile(rootPath() + QStringLiteral("/versions/0.1.0/release.toml"),
                    "version = \"0.1.0\"\nchannel = \"linux-x64\"\n");
    ::symlink("versions/0.1.0", QFile::encodeName(rootPath() + QStringLiteral("/current")).constData());
    QDir().mkpath(channelDirectory());
}

// The body runs before the members are destroyed, so the server stops while the directory it
// serves still exists.
UpdateFeedFixture::~UpdateFeedFixture() {
    stopServer();
}

QString UpdateFeedFixture::sourceRoot() {
    return QStringLiteral(QB_SOURCE_ROOT);
}

// The returned path is composed here, not read from the script, so it must match the name the
// script gives the package. Version 0.2.0 gives quillbarrow-0.2.0-linux-x64.tar.xz in the channel
// directory.
QString UpdateFeedFixture::publish(const QString& version, const QString& program, int xzPreset) {
    QString output;
    const QStringList arguments{sourceRoot() + QStringLiteral("/scripts/make-release"),
                                QStringLiteral("--build-dir"), work_.path(),
                                QStringLiteral("--feed-dir"), work_.filePath(QStringLiteral("feed")),
                                QStringLiteral("--key"), work_.filePath(QStringLiteral("key.pem")),
                                QStringLiteral("--version"), version,
                                QStringLiteral("--channel"), QStringLiteral("linux-x64"),
                                QStringLiteral("--program"),
                                program.isEmpty() ? work_.filePath(QStringLiteral("program")) : program,
                                QStringLiteral("--xz-preset"), QString::number(xzPreset)};
    if (!peer::run(QStringLiteral("python3"), arguments, &error_))
        return {};
    return channelDirectory() + QStringLiteral("/quillbarrow-%1-linux-x64.tar.xz").arg(version);
}

// Replaces only releases.json.sig and leaves the listing as it is, so a test can edit the listing
// first and then sign it again.
bool UpdateFeedFixture::sign(bool otherKey) {
    const QString listing = channelDirectory() + QStringLiteral("/releases.json");
    return peer::run(QStringLiteral("openssl"),
                     {QStringLiteral("pkeyutl"), QStringLiteral("-sign"), QStringLiteral("-rawin"),
                      QStringLiteral("-inkey"),
                      work_.filePath(otherKey ? QStringLiteral("other.pem") : QStringLiteral("key.pem")),
                      QStringLiteral("-in"), listing, QStringLiteral("-out"), listing + QStringLiteral(".sig")},
                     &error_);
}

bool UpdateFeedFixture::startServer() {
    port_ = peer::freePort();
    // http.server logs requests to standard error, which requestLog() reads back from this file.
    // Standard output truncates the file, so each start begins a new log.
    server_.setStandardOutputFile(work_.filePath(QStringLiteral("server.log")));
    server_.setStandardErrorFile(work_.filePath(QStringLiteral("server.log")), QIODevice::Append);
    server_.setProgram(QStringLiteral("python3"));
    server_.setArguments({QStringLiteral("-m"), QStringLiteral("http.server"), QStringLiteral("--bind"),
                          QStringLiteral("127.0.0.1"), QStringLiteral("--directory"),
                          work_.filePath(QStringLiteral("feed")), QString::number(port_)});
    peer::confine(server_);
    server_.start();
    // Returns as soon as the port accepts a connection, so that a first request is not refused.
    // The sleeps add up to 200 × 25 ms, or 5 seconds, before it gives up.
    for (int i = 0; i < 200; ++i) {
        if (peer::accepting(port_))
            return true;
        QThread::msleep(25);
    }
    error_ = QStringLiteral("http.server did not start");
    return false;
}

void UpdateFeedFixture::stopServer() {
    peer::stopConfined(server_, 2000);
}

QString UpdateFeedFixture::feedBase() const {
    return QStringLiteral("http://127.0.0.1:%1/").arg(port_);
}

QString UpdateFeedFixture::runningProgram() const {
    return rootPath() + QStringLiteral("/versions/0.1.0/bin/quillbarrow");
}

// http.server puts the request line in quotes, so the leading quote in the pattern keeps requests
// and drops the startup banner and error messages.
QStringList UpdateFeedFixture::requestLog() const {
    QStringList requests;
    for (const QString& line :
         QString::fromUtf8(peer::readFile(work_.filePath(QStringLiteral("server.log")))).split(QLatin1Char('\n')))
        if (line.contains(QLatin1String("\"GET ")) || line.contains(QLatin1String("\"HEAD ")))
            requests.append(line);
    return requests;
}

QByteArray UpdateFeedFixture::publicKey() const {
    return peer::readFile(work_.filePath(QStringLiteral("public.pem")));
}

// The channel and version must agree with the release.toml and the versions/0.1.0 directory made
// by the constructor.
ReleaseFeedSettings UpdateFeedFixture::settings() {
    ReleaseFeedSettings settings;
    settings.channel = QStringLiteral("linux-x64");
    settings.publicKeyPem = publicKey();
    settings.installRoot = rootPath();
    settings.runningVersion = QStringLiteral("0.1.0");
    settings.runningExecutable = runningProgram();
    // The callback shares ownership of the counters and does not refer to the fixture. Its
    // captures live in the lambda object, not in the coroutine frame, so settings.restart must
    // outlive the task it returns.
    auto count = restarts_;
    auto programs = restartPrograms_;
    settings.restart = [count, programs](QString program) -> qb::Task<bool> {
        ++*count;
        programs->append(program);
        co_return true;
    };
    return settings;
}

} // namespace qb::test
