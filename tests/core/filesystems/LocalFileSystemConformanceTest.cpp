/*
 * Runs the shared conformance tests against real directories on the local disk. The fixture hands
 * out one LocalFileSystem and a temporary root, and makes links, pipes, sockets and modes with
 * direct system calls, so the setup does not rest on the code under test. A second volume is
 * created only when asked for. On destruction the permissions are restored first, and then the
 * temporary directories go.
 */
#include "support/FileSystemConformance.h"

#include "core/filesystems/LocalFileSystem.h"
#include "core/filesystems/LocalPath.h"
#include "core/mounts/MountTable.h"

#include <QDir>
#include <QTemporaryDir>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace qb::test {
namespace {

class LocalConformanceFixture : public FileSystemConformanceFixture {
public:
    LocalConformanceFixture() : directory_(QDir::tempPath() + QStringLiteral("/qb-local-fs-XXXXXX")) {}
    ~LocalConformanceFixture() override {
        // A test may leave a directory without permissions behind.
        restore(directory_.path());
        if (shm_)
            restore(shm_->path());
    }

    std::shared_ptr<IFileSystem> fileSystem() override { return fs_; }
    QString root() override { return directory_.path(); }

    bool makeSymlink(const QString& path, const QString& target) override {
        // The target is stored as given and need not exist, so dangling links can be made too.
        return ::symlink(LocalPath::encode(target).constData(), LocalPath::encode(path).constData()) == 0;
    }
    bool makeFifo(const QString& path) override {
        return ::mkfifo(LocalPath::encode(path).constData(), 0644) == 0;
    }
    bool makeSocket(const QString& path) override {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (fd < 0)
            return false;
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray bytes = LocalPath::encode(path);
        // The address holds a fixed array, and a path that fills it would leave no room for the
        // closing zero. With 108 bytes, as on Linux, 107 fit and 108 are refused.
        if (size_t(bytes.size()) >= sizeof address.sun_path) {
            ::close(fd);
            return false;
        }
        std::memcpy(address.sun_path, bytes.constData(), size_t(bytes.size()));
        // bind creates the socket's entry in the file system, and that entry stays after the
        // descriptor is closed.
        const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
        return bound;
    }
    bool setMode(const QString& path, int mode) override {
        return ::chmod(LocalPath::encode(path).constData(), mode_t(mode)) == 0;
    }
    std::optional<QString> otherVolumeRoot() override {
        // /dev/shm is a tmpfs of its own wherever it exists.
        const auto here = MountTable::shared().mountPointOf(directory_.path());
        const auto there = MountTable::shared().mountPointOf(QStringLiteral("/dev/shm"));
        // Without two known and different mount points there is no second volume to offer.
        if (!here || !there || *here == *there)
            return std::nullopt;
        // A further call replaces this directory and removes the earlier one, so a root returned
        // before is then gone.
        shm_ = std::make_unique<QTemporaryDir>(QStringLiteral("/dev/shm/qb-local-fs-XXXXXX"));
        if (!shm_->isValid())
            return std::nullopt;
        return shm_->path();
    }
    // Root passes over permission bits, so a mode that should refuse access would not.
    bool permissionsIgnored() override { return ::geteuid() == 0; }

private:
    static void restore(const QString& path) {
        // Give every directory back its search and read rights so that removal succeeds.
        const QByteArray bytes = LocalPath::encode(path);
        ::chmod(bytes.constData(), 0755);
        QList<QString> pending{path};
        while (!pending.isEmpty()) {
            // A directory gets its rights back before it is listed, since its children cannot be
            // read otherwise.
            const QString current = pending.takeLast();
            ::chmod(LocalPath::encode(current).constData(), 0755);
            LocalFileSystem fs;
            for (const FileEntry& entry : fs.list(current, true, CancellationToken::none())) {
                // Asking for the type instead of isDir() leaves out links to directories, so the
                // walk stays inside the tree and cannot circle.
                if (entry.fileType == FileType::Directory)
                    pending.append(entry.path);
            }
        }
    }

    // Members are destroyed after the destructor's body, so both trees are removed with their
    // rights restored.
    QTemporaryDir directory_;
    std::unique_ptr<QTemporaryDir> shm_;
    std::shared_ptr<LocalFileSystem> fs_ = std::make_shared<LocalFileSystem>();
};

// Initialising this constant is what registers the fixture, and each call of the factory makes a
// new one with its own directory.
const bool registered =
    registerFileSystemConformance({"Local", [] { return std::make_unique<LocalConformanceFixture>(); }});

} // namespace
} // namespace qb::test
