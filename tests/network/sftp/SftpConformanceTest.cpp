// The IFileSystem conformance suite on SftpFileSystem against a real sshd.

#include "network/sftp/SftpTestServer.h"
#include "support/FileSystemConformance.h"

#include <QDir>
#include <QFile>
#include <QUuid>

#include <sys/socket.h>
#include <sys/un.h>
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
    ~SftpConformanceFixture() override { QDir(root_).removeRecursively(); }

    std::shared_ptr<IFileSystem> fileSystem() override { return fs_; }
    QString root() override { return root_; }
    // The server is this machine, so entries of kinds SFTP cannot create are made on
    // its disk directly.
    bool makeSocket(const QString& path) override {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray bytes = QFile::encodeName(path);
        if (fd < 0 || size_t(bytes.size()) >= sizeof address.sun_path)
            return false;
        std::memcpy(address.sun_path, bytes.constData(), size_t(bytes.size()));
        const bool made = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
        return made;
    }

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
