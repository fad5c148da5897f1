#pragma once

#include "core/filesystems/FileSystemException.h"
#include "support/MemoryFileSystem.h"

#include <QStringList>
#include <mutex>

namespace qb::test {

// A memory file system that remembers the order of its file writes and refuses them
// while told to, as a read-only place or a server gone for good would.
class RefusingWritesFileSystem : public MemoryFileSystem {
public:
    void writeFile(const QString& path, const QByteArray& data, const ProgressSink<BytesProgress>& progress,
                   const CancellationToken& token) override {
        {
            std::lock_guard lock(mutex_);
            writes_.append(path);
            if (refuse_)
                throw FileSystemException(FileSystemExceptionKind::AccessDenied, path,
                                          QStringLiteral("read-only place"));
        }
        MemoryFileSystem::writeFile(path, data, progress, token);
    }
    void setRefuse(bool refuse) {
        std::lock_guard lock(mutex_);
        refuse_ = refuse;
    }
    QStringList writes() const {
        std::lock_guard lock(mutex_);
        return writes_;
    }

private:
    mutable std::mutex mutex_;
    QStringList writes_;
    bool refuse_ = false;
};

} // namespace qb::test
