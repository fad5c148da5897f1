#pragma once

#include "core/CancellationToken.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include "app/viewmodels/Task.h"

#include <exception>
#include <functional>
#include <memory>

namespace qb {

class OperationScope;
class TransferLog;

// The one owner of the application's long operations and of the tasks windows start
// without awaiting them. A window never owns running work: it only observes it here.
//
// - keep() holds a started task to its end. A failure of it (a cancellation is none)
//   goes to one handler: one line in the transfer log, category "error", and failed()
//   with the flow's own error title, which the owning window shows as its box.
// - begin() registers a long operation (transfer, delete, trash, new folder,
//   statistics, and every later flow that does long work) from that line until the
//   returned scope ends: its cancellation source, its progress model, its owner.
//   Closing the owner asks first while any of its operations runs; quitting cancels
//   them all and waits until they have ended.
//
// UI thread only. Tasks that resume after the host has gone touch nothing of it.
class OperationHost final : public QObject {
    Q_OBJECT

public:
    explicit OperationHost(QObject* parent = nullptr);
    ~OperationHost() override;

    // Error lines go to this log; the process-wide transfer log when none is set.
    void setLog(TransferLog* log);

    // Holds the task until it has ended; errorTitleKey is the catalog key of the
    // title the flow's own error box would carry.
    void keep(QObject* owner, Task<void>&& task,
              const QString& errorTitleKey = QStringLiteral("error.generic"));
    // The one error handler: logs the failure and raises failed(). A cancellation is
    // no failure and is dropped.
    void reportError(QObject* owner, const QString& errorTitleKey, const std::exception_ptr& error);

    // Registers a long operation of the owner until the scope ends. While the host
    // shuts down, the new operation starts cancelled.
    OperationScope begin(QObject* owner, const QString& kind);
    // The same with a host that may be missing: then a scope of its own, cancellable
    // but registered nowhere (controllers built without a window).
    static OperationScope begin(OperationHost* host, QObject* owner, const QString& kind);

    // Long operations of the owner that are still running (of every owner when null).
    int runningCount(const QObject* owner = nullptr) const;
    bool hasRunning(const QObject* owner = nullptr) const { return runningCount(owner) > 0; }
    QStringList runningKinds(const QObject* owner = nullptr) const;
    // Kept tasks of the owner (of every owner when null) that have not ended yet.
    int keptCount(const QObject* owner = nullptr) const;

    // Cancels the owner's long operations (every one when null): their progress
    // windows show that they are stopping, and their tokens are cancelled.
    void cancel(const QObject* owner);
    // Quitting: cancels everything now and every operation begun from now on.
    void beginShutdown();
    bool isShuttingDown() const { return shuttingDown_; }

Q_SIGNALS:
    // A long operation began or ended; owner may already be gone (then null).
    void runningChanged(QObject* owner);
    // A kept task or a flow failed: title and message as the flow would show them.
    void failed(QObject* owner, const QString& title, const QString& message);

private:
    friend class OperationScope;
    struct Running;
    struct Kept {
        QPointer<QObject> owner;
        QString errorTitleKey;
    };

    // Unowned: it must see the end of the task whatever happens to the task's owner.
    static Task<void> runKeptAsync(Unowned, QPointer<OperationHost> host, quint64 id, Task<void> task);
    void finishKept(quint64 id, const std::exception_ptr& error);
    void end(const std::shared_ptr<Running>& running);
    static void cancelRunning(Running& running);

    TransferLog* log_ = nullptr;
    quint64 nextId_ = 0;
    QHash<quint64, Kept> kept_;
    QList<std::shared_ptr<Running>> running_;
    bool shuttingDown_ = false;
};

// One registered long operation, from begin() until it is destroyed or ended.
// Movable, not copyable; a default-made scope is detached: its token never cancels.
class OperationScope {
public:
    OperationScope() = default;
    OperationScope(OperationScope&& other) noexcept;
    OperationScope& operator=(OperationScope&& other) noexcept;
    OperationScope(const OperationScope&) = delete;
    OperationScope& operator=(const OperationScope&) = delete;
    ~OperationScope();

    CancellationToken token() const;
    bool isCancellationRequested() const;
    // The model whose window shows this operation; a cancel from the host asks it to
    // cancel first, so the window says that the operation is stopping.
    template <typename Model> void setProgress(const std::shared_ptr<Model>& model) {
        std::weak_ptr<Model> weak = model;
        setProgressModel(model, [weak] {
            if (const auto shown = weak.lock())
                shown->requestCancel();
        });
    }
    void clearProgress();
    // Unregisters now instead of at destruction.
    void end();

private:
    friend class OperationHost;
    void setProgressModel(std::shared_ptr<QObject> model, std::function<void()> requestCancel);

    std::shared_ptr<OperationHost::Running> running_;
    QPointer<OperationHost> host_;
};

} // namespace qb
