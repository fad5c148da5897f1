#pragma once

// What the benchmarks that drive a main window without its views share: window seams
// that ask and show nothing, and a way to run a coroutine to its end on this thread.

#include "app/controllers/IConnectionDialogs.h"
#include "app/controllers/IFileOperationDialogs.h"
#include "app/controllers/ITransferDialogs.h"

#include <QCoreApplication>
#include <qcoro/qcorotask.h>

#include <cstdio>
#include <optional>

namespace qb::bench {

// Every question gets its default answer, every window stays shut; messages go to
// standard error, so a run that hit one shows why.
class QuietWindowDialogs : public ITransferDialogs, public IFileOperationDialogs, public IConnectionDialogs {
public:
    qb::Task<bool> showCopyDialogAsync(std::shared_ptr<CopyViewModel>) override { co_return true; }
    qb::Task<std::optional<QString>> askTextAsync(QString, QString, QString) override { co_return std::nullopt; }
    void showPreparation(const std::shared_ptr<TransferPreparationViewModel>&) override {}
    void showProgress(const std::shared_ptr<TransferProgressViewModel>&) override {}
    qb::Task<int> showMessageAsync(QString title, QString message, std::optional<QStringList>, int defaultIndex,
                                      int, MessageIcon) override {
        std::fprintf(stderr, "message: %s: %s\n", qPrintable(title), qPrintable(message));
        co_return defaultIndex;
    }
    qb::Task<> showFailedTransfersAsync(std::shared_ptr<FailedTransfersViewModel>) override { co_return; }
    void setTransferControlsEnabled(bool) override {}
    void restoreActivePanelFocus() override {}
    void showConnecting(const std::shared_ptr<ConnectingViewModel>&) override {}
    qb::Task<bool> askOverConnectingAsync(ConnectingViewModel*, QString, QString message, MessageIcon) override {
        std::fprintf(stderr, "question: %s\n", qPrintable(message));
        co_return false;
    }
    void showRemoteSession(const std::shared_ptr<RemoteOperationSessionViewModel>&) override {}
    qb::Task<std::optional<FtpConnectionInfo>> showConnectDialogAsync(std::optional<FtpConnectionInfo>) override {
        co_return std::nullopt;
    }
};

// Sleeps between events rather than spinning a core, which the measured work would
// otherwise share. The overload of processEvents with a time limit drops
// WaitForMoreEvents and spins, so the loop waits without one: the task ends inside an
// event, after which the call returns.
template <typename T> T runTask(qb::Task<T> task) {
    std::optional<T> result;
    bool done = false;
    // Named, so that its captures outlive the suspended coroutine.
    auto runnerBody = [&]() -> qb::Task<void> {
        result = co_await std::move(task);
        done = true;
    };
    auto runner = runnerBody();
    while (!done)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    return std::move(*result);
}

inline void runTask(qb::Task<void> task) {
    bool done = false;
    auto runnerBody = [&]() -> qb::Task<void> {
        co_await std::move(task);
        done = true;
    };
    auto runner = runnerBody();
    while (!done)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

} // namespace qb::bench
