#pragma once

#include "app/viewmodels/FilePanelViewModel.h"
#include "core/filesystems/IRemoteFileSystem.h"
#include "support/ManualDelayScheduler.h"
#include "support/MemoryFileSystem.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include "app/viewmodels/Task.h"

#include <condition_variable>
#include <functional>
#include <mutex>

namespace qb::test {

// The panel tests share the one offscreen application of the app tests (widget tests
// need a QApplication, so none of these may make a plain QCoreApplication).
inline void ensurePanelModelApplication() {
    if (!QCoreApplication::instance()) {
        static int argc = 1;
        static char name[] = "qb_app_tests";
        static char* argv[] = {name, nullptr};
        new QApplication(argc, argv);
    }
}

// Pumps events until done() holds or the time is up; returns done().
inline bool pumpEventsUntil(const std::function<bool()>& done, int milliseconds = 10000) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < milliseconds) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return done();
}

// Starts a coroutine and keeps its outcome, so that a test can let several run side
// by side and look at each one when it has finished.
template <typename T> struct StartedTask {
    std::shared_ptr<std::optional<T>> result = std::make_shared<std::optional<T>>();

    bool done() const { return result->has_value(); }
    T wait() {
        EXPECT_TRUE(pumpEventsUntil([this] { return done(); })) << "the task did not finish";
        return result->value_or(T{});
    }
};

template <typename T> StartedTask<T> start(qb::Task<T> task) {
    StartedTask<T> started;
    [](qb::Task<T> inner, std::shared_ptr<std::optional<T>> result) -> qb::Task<void> {
        *result = co_await std::move(inner);
    }(std::move(task), started.result);
    return started;
}

inline void finish(qb::Task<void> task) {
    auto done = std::make_shared<bool>(false);
    [](qb::Task<void> inner, std::shared_ptr<bool> flag) -> qb::Task<void> {
        co_await std::move(inner);
        *flag = true;
    }(std::move(task), done);
    EXPECT_TRUE(pumpEventsUntil([done] { return *done; }));
}

// A memory file system whose listings of chosen paths wait until the test opens
// their gate, so that loads can be overtaken, and that remembers the tokens it got.
class GatedFileSystem : public MemoryFileSystem {
public:
    using IFileSystem::list;

    void closeGate(const QString& path) {
        std::lock_guard lock(mutex_);
        closed_.insert(path);
    }
    void openGate(const QString& path) {
        {
            std::lock_guard lock(mutex_);
            closed_.remove(path);
        }
        changed_.notify_all();
    }
    // True once a listing of path is waiting at its gate.
    bool isWaiting(const QString& path) {
        std::lock_guard lock(mutex_);
        return waiting_.contains(path);
    }
    std::optional<CancellationToken> tokenOf(const QString& path) {
        std::lock_guard lock(mutex_);
        const auto it = tokens_.constFind(path);
        return it == tokens_.cend() ? std::nullopt : std::optional<CancellationToken>(*it);
    }

    QList<FileEntry> list(const QString& path, bool showHidden, const CancellationToken& token) override {
        {
            std::unique_lock lock(mutex_);
            tokens_.insert(path, token);
            waiting_.insert(path);
            changed_.wait(lock, [&] { return !closed_.contains(path); });
            waiting_.remove(path);
        }
        std::lock_guard lock(listMutex_);
        return MemoryFileSystem::list(path, showHidden, CancellationToken::none());
    }

private:
    std::mutex mutex_;
    std::mutex listMutex_;
    std::condition_variable changed_;
    QSet<QString> closed_;
    QSet<QString> waiting_;
    QHash<QString, CancellationToken> tokens_;
};

// A gated memory file system behind IRemoteFileSystem, so that the panel takes it for
// a server (SFTP, say).
class RemoteGatedFileSystem : public IRemoteFileSystem {
public:
    using IFileSystem::list;

    GatedFileSystem inner;

    RemoteProtocol remoteProtocol() const override { return RemoteProtocol::Sftp; }
    QString host() const override { return QStringLiteral("127.0.0.1"); }
    int port() const override { return 22; }
    bool matchesConnection(const IRemoteFileSystem& other) const override { return &other == this; }

    QChar separator() const override { return inner.separator(); }
    FileSystemCapabilities capabilities() const override { return inner.capabilities(); }
    QList<FileEntry> list(const QString& path, bool showHidden, const CancellationToken& token) override {
        return inner.list(path, showHidden, token);
    }
    FileEntry stat(const QString& path, const CancellationToken& token) override {
        return inner.stat(path, token);
    }
    void createDirectory(const QString& path, const CancellationToken& token) override {
        inner.createDirectory(path, token);
    }
    void deletePath(const QString& path, const CancellationToken& token) override {
        inner.deletePath(path, token);
    }
    void rename(const QString& from, const QString& to, const CancellationToken& token) override {
        inner.rename(from, to, token);
    }
    void copy(const QString& source, const std::shared_ptr<IFileSystem>& destination, const QString& target,
              const ProgressSink<BytesProgress>& progress, const CancellationToken& token) override {
        inner.copy(source, destination, target, progress, token);
    }
    QByteArray readFile(const QString& path, const ProgressSink<BytesProgress>& progress,
                        const CancellationToken& token) override {
        return inner.readFile(path, progress, token);
    }
    QByteArray readFileRange(const QString& path, qint64 offset, qint32 count,
                             const CancellationToken& token) override {
        return inner.readFileRange(path, offset, count, token);
    }
    void writeFile(const QString& path, const QByteArray& data, const ProgressSink<BytesProgress>& progress,
                   const CancellationToken& token) override {
        inner.writeFile(path, data, progress, token);
    }
    void setModifiedTime(const QString& path, const QDateTime& time,
                         const CancellationToken& token) override {
        inner.setModifiedTime(path, time, token);
    }
    bool exists(const QString& path, const CancellationToken& token) override {
        return inner.exists(path, token);
    }
    bool isDirectory(const QString& path, const CancellationToken& token) override {
        return inner.isDirectory(path, token);
    }
    QString parent(const QString& path) const override { return inner.parent(path); }
    QString join(const QString& base, const QStringList& names) const override {
        return inner.join(base, names);
    }
};

} // namespace qb::test
