// The IFileSystem conformance suite on SftpFileSystem against a real sshd.

#include "network/sftp/SftpTestServer.h"
#include "support/FileSystemConformance.h"

#include <QDir>
#include <QFile>
#include <QUuid>

#include <sys/stat.h>
#include <unistd.h>

namespace qb::test {
namespace {

// One server for the whole suite: starting sshd with fresh keys per test would cost
// more than the tests themselves.
// It goes at exit, which stops sshd and removes its folders.
SftpTestServer* sharedServer(QString* reason) {
    static std::unique_ptr<SftpTestServer> server;
    static QString failure;
    if (!server && failure.isEmpty()) {
        auto started = std::make_unique<SftpTestServer>();
        if (started->start(&failure))
            server = std::move(started);
    }
    *reason = failure;
    return server.get();
}

class SftpConformanceFixture : public FileSystemConformanceFixture {
public:
    SftpConformanceFixture() {
        QString reason;
        server_ = sharedServer(&reason);
        if (!server_) {
            if (SshdServer::missingReason())
                throw std::runtime_error(reason.toStdString());
            throw std::runtime_error("sshd did not start: " + reason.toStdString());
        }
        root_ = server_->sshd.home() + QStringLiteral("/conformance-") +
                QUuid::createUuid().toString(QUuid::Id128);
        QDir().mkpath(root_);
        fs_ = server_->fileSystem();
    }
    ~SftpConformanceFixture() override {
        // A test may leave a directory without permissions behind.
        ::chmod(QFile::encodeName(root_ + QStringLiteral("/locked")).constData(), 0755);
        QDir(root_).removeRecursively();
    }

    std::shared_ptr<IFileSystem> fileSystem() override { return fs_; }
    QString root() override { return root_; }
    // The server is this machine and shows its disk's paths as they are, so what SFTP
    // cannot create (links, FIFOs, sockets, modes) is made on that disk directly.
    bool makeSymlink(const QString& path, const QString& target) override {
        return ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(path).constData()) == 0;
    }
    bool makeFifo(const QString& path) override {
        return ::mkfifo(QFile::encodeName(path).constData(), 0644) == 0;
    }
    bool setMode(const QString& path, int mode) override {
        return ::chmod(QFile::encodeName(path).constData(), mode_t(mode)) == 0;
    }
    // The server runs as this process's user.
    bool permissionsIgnored() override { return ::geteuid() == 0; }
    Protocol protocol() override {
        Protocol protocol;
        protocol.linksAsStored = true;
        // OpenSSH's server opens a FIFO and waits for a writer.
        protocol.fifoBlocksTheServer = true;
        protocol.unreadableDirectoryFails = FileSystemExceptionKind::AccessDenied;
        // OpenSSH's server leaves out every entry it cannot lstat.
        protocol.unsearchableDirectoryListsEmpty = true;
        return protocol;
    }
    bool makeSocket(const QString& path) override { return bindUnixSocket(QFile::encodeName(path)); }

private:
    SftpTestServer* server_ = nullptr;
    QString root_;
    std::shared_ptr<SftpFileSystem> fs_;
};

const bool registered = registerFileSystemConformance(
    {"Sftp", [] {
         return std::unique_ptr<FileSystemConformanceFixture>(std::make_unique<SftpConformanceFixture>());
     }});

} // namespace
} // namespace qb::test
