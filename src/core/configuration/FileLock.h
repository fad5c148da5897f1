#pragma once

#include "core/Exception.h"

#include <QString>
#include <optional>

namespace qb {

// Another holder has the lock file.
class FileLockBusyException : public Exception {
public:
    explicit FileLockBusyException(const QString& path);
    QString typeName() const override { return QStringLiteral("FileLockBusyException"); }
};

// The lock could not be had within the wait; innerMessage tells the last attempt's failure.
class LockTimeoutException : public Exception {
public:
    LockTimeoutException(QString message, QString innerMessage);
    const QString& innerMessage() const noexcept { return innerMessage_; }
    QString typeName() const override { return QStringLiteral("TimeoutException"); }

private:
    QString innerMessage_;
};

// An exclusive, non-blocking flock on a lock file that is never deleted: deleting it
// would let a second writer lock a new file of the same name while the first still
// holds the old one. Every acquisition opens its own descriptor, so threads of one
// process exclude each other as well as other processes.
class FileLock {
public:
    class Handle {
    public:
        Handle(Handle&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
        Handle& operator=(Handle&& other) noexcept;
        Handle(const Handle&) = delete;
        Handle& operator=(const Handle&) = delete;
        ~Handle() { release(); }
        // Closing the descriptor releases the lock.
        void release();

    private:
        friend class FileLock;
        explicit Handle(int fd) : fd_(fd) {}
        int fd_ = -1;
    };

    // FileLockBusyException while another handle holds it; FileSystemException for
    // every other failure.
    static Handle acquire(const QString& path);
    // Creates the parent directory; nothing when another holder has the lock.
    static std::optional<Handle> tryAcquire(const QString& path);
};

} // namespace qb
