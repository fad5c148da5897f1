#pragma once

// Small pieces every fuzz target shares.

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <ftw.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace qb::fuzz {

// A broken invariant is a crash libFuzzer reports with its input.
inline void require(bool condition) {
    if (!condition)
        __builtin_trap();
}

inline QByteArray bytesOf(const uint8_t* data, size_t size) {
    return QByteArray(reinterpret_cast<const char*>(data), qsizetype(size));
}

inline QString textOf(const uint8_t* data, size_t size) {
    return QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
}

// Qt's warnings about odd input would flood the fuzzer's output.
inline void silenceQtMessages() {
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& message) {
        if (type == QtFatalMsg) {
            fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
            __builtin_trap();
        }
    });
}

// A folder of this process's own below $TMPDIR for targets that write files: an input
// file and a target folder that extraction must not leave. It goes when the process
// ends normally; libFuzzer ends a run with exit(), so that includes -max_total_time.
// Where the process may have a mount namespace of its own (as root, or in a user
// namespace), the folder is a tmpfs seen by this process alone: on a disk that discards
// freed blocks, making and removing the files of each input was most of a run's time
// (the zip target managed 250 inputs a second), and the memory goes with the process
// however it ends. Elsewhere the folder stays on the disk. A target that writes files
// asks for the folder in LLVMFuzzerInitialize, while the process has its one thread:
// unshare moves only the calling thread, and takes a user namespace only then.
class Scratch {
public:
    static Scratch& instance() {
        static Scratch scratch;
        return scratch;
    }

    QByteArray base() const { return base_; }
    QByteArray inputPath() const { return base_ + "/input"; }
    QByteArray targetPath() const { return base_ + "/target"; }

    // An empty target folder and nothing else.
    void clear() {
        removeBelow(base_);
        require(::mkdir(targetPath().constData(), 0700) == 0);
    }
    // An empty target folder and the input file holding bytes.
    void reset(const QByteArray& bytes) {
        clear();
        FILE* file = std::fopen(inputPath().constData(), "wb");
        require(file != nullptr);
        require(std::fwrite(bytes.constData(), 1, size_t(bytes.size()), file) == size_t(bytes.size()));
        std::fclose(file);
    }

    // A free-space reserve for extraction that leaves it about allowed bytes to write:
    // the extraction's own guard against decompression bombs then ends a run that
    // would fill the disk, long before it does.
    qint64 reserveAllowing(qint64 allowed) const {
        struct statvfs info {};
        if (::statvfs(base_.constData(), &info) != 0)
            return 0;
        const qint64 free = qint64(info.f_bavail) * qint64(info.f_frsize);
        return free > allowed ? free - allowed : 0;
    }

    // Everything in the folder is the input, the target, or below the target, and
    // nothing below the target is a symbolic link.
    void requireConfined() const {
        current_ = this;
        require(::nftw(base_.constData(), &Scratch::checkEntry, 16, FTW_PHYS) == 0);
    }

private:
    Scratch() {
        // No single file may grow past 64 MiB: a write beyond fails with EFBIG.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{64 << 20, 64 << 20};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        const char* tmp = std::getenv("TMPDIR");
        QByteArray pattern = QByteArray(tmp && *tmp ? tmp : "/tmp") + "/qb-fuzz-XXXXXX";
        require(::mkdtemp(pattern.data()) != nullptr);
        base_ = pattern;
        inMemory_ = mountPrivateMemory(base_);
    }
    ~Scratch() {
        removeBelow(base_);
        if (inMemory_)
            ::umount2(base_.constData(), MNT_DETACH);
        ::rmdir(base_.constData());
    }

    static bool writeFile(const char* path, const QByteArray& text) {
        const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
        if (fd < 0)
            return false;
        const bool written = ::write(fd, text.constData(), size_t(text.size())) == text.size();
        ::close(fd);
        return written;
    }
    // A tmpfs on folder in a mount namespace of the process's own. Mounts are made
    // private first, so that nothing mounted here reaches the machine's namespace.
    static bool mountPrivateMemory(const QByteArray& folder) {
        if (::unshare(CLONE_NEWNS) != 0) {
            const QByteArray uid = QByteArray::number(::getuid());
            const QByteArray gid = QByteArray::number(::getgid());
            if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
                return false;
            if (!writeFile("/proc/self/setgroups", "deny") ||
                !writeFile("/proc/self/uid_map", uid + ' ' + uid + " 1") ||
                !writeFile("/proc/self/gid_map", gid + ' ' + gid + " 1"))
                return false;
        }
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return false;
        return ::mount("tmpfs", folder.constData(), "tmpfs", MS_NOSUID | MS_NODEV, "size=256m,mode=0700") ==
               0;
    }

    static void removeBelow(const QByteArray& root) {
        // Extracted folders may carry modes without search or write permission.
        ::nftw(root.constData(), &Scratch::openUp, 16, FTW_PHYS);
        ::nftw(root.constData(), &Scratch::removeEntry, 16, FTW_PHYS | FTW_DEPTH);
    }
    static int openUp(const char* path, const struct stat* info, int type, FTW*) {
        if (type == FTW_D || type == FTW_DNR)
            ::chmod(path, 0700);
        (void)info;
        return 0;
    }
    static int removeEntry(const char* path, const struct stat*, int, FTW* where) {
        if (where->level > 0)
            ::remove(path);
        return 0;
    }
    static int checkEntry(const char* path, const struct stat*, int type, FTW* where) {
        if (where->level == 0)
            return 0;
        const QByteArray entry(path);
        const QByteArray target = current_->targetPath();
        if (entry == current_->inputPath() || entry == target)
            return 0;
        if (!entry.startsWith(target + '/'))
            return 1;
        return type == FTW_SL || type == FTW_SLN ? 1 : 0;
    }

    QByteArray base_;
    bool inMemory_ = false;
    static inline const Scratch* current_ = nullptr;
};

} // namespace qb::fuzz
