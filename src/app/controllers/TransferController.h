#pragma once

#include "app/controllers/TransferRequest.h"
#include "app/viewmodels/MessageRequest.h"
#include "core/CancellationToken.h"
#include "core/configuration/GeneralSettings.h"
#include "core/transfers/TransferOptions.h"
#include "core/transfers/TransferScan.h"

#include "app/viewmodels/Task.h"
#include <QObject>
#include <QPointer>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace qb {

class CopyViewModel;
class IDelayScheduler;
class ITransferDialogs;
class ITransferExecutionDialogs;
class ITransferWindow;
class MountTable;
class OperationHost;
class OperationScope;
class PreparationWait;
class TransferPreparationViewModel;
class TransferProgressViewModel;
struct TransferPlan;
struct TransferPlanRequest;

// Carries one copy or move from a request to a finished result. The engine's
// TransferPlanner works out the plan (destinations, ignore rules, the same-place
// refusal, the missing target folder, the conflicts) in one pool call between two
// questions; this class only asks the user (the copy/move dialog, the dates of a remote
// copy, one conflict question), runs the transfer executor behind a progress window,
// and reports (status line, summary for remote sides, failed-files window) with the
// affected panels refreshed and the copied names selected. Runs on the UI thread. Until
// the transfer itself starts, each wait on the file systems shows the preparation
// window once it lasts and can be left at once from there, also when a dead mount never
// answers (its late answer is dropped). A transfer never makes the target folder
// itself: one that has vanished, or that another folder of the same path has replaced
// since the panel listed it (an unmounted volume's empty mount point), stops the run
// with a message naming it, before the conflict question and while the executor runs; a
// typed destination's folder that is missing is said not to exist.
//
// Each flow and each run of the executor (also those the compare and search windows
// start) is an operation of its own: its registration with the host, its progress model,
// its cancel source and its end, so that one run's Cancel or end never reaches another.
// What belongs to the window, its panels and command bar resting, follows the set of
// runs and conflict scans under way: off while any is, on once none is. The panels'
// keys start one flow at a time; one asked for meanwhile is refused with a word on the
// status line. A separate session builds its own controller without a window.
class TransferController : public QObject {
    Q_OBJECT

public:
    // One execution: its result, the error that ended it (null when none) and whether
    // it was cancelled.
    struct TransferRun {
        CopyExecutionResult result;
        std::exception_ptr error;
        bool cancelled = false;
        bool operator==(const TransferRun&) const = default;
    };
    using FinishCallback = std::function<Task<>(const TransferRun&)>;

    // Null arguments are argument errors naming "window", "dialogs" and "scheduler".
    // The window, dialogs, scheduler and mount table must outlive the controller.
    TransferController(ITransferWindow* window, ITransferDialogs* dialogs, IDelayScheduler* scheduler,
                       MountTable* mountTable = nullptr, QObject* parent = nullptr);
    // A separate session: no window and no copy dialog; the status goes to the callback.
    TransferController(GeneralSettings general, ITransferExecutionDialogs* dialogs,
                       IDelayScheduler* scheduler, std::function<void(const QString&)> status,
                       QObject* parent = nullptr);
    ~TransferController() override;

    // Each flow and each run registers with the host as a long operation of the owner
    // (the window's view model, or a separate session); without a host they run
    // unregistered.
    void setOperations(OperationHost* host, QObject* owner);
    // A flow of the gate or a run of the executor is under way.
    bool isRunning() const { return running_ || runningTransfers_ > 0; }
    GeneralSettings currentGeneral() const;
    // The copy/move dialog model of the current (or last) run.
    std::shared_ptr<CopyViewModel> copyDialogModel() const { return copyDialog_; }

    Task<> copyAsync();
    Task<> moveAsync();
    // Runs the request through the one-at-a-time gate; refused, with a word on the
    // status line, while a flow or a run of this controller is under way.
    Task<> transferAsync(TransferRequest request);
    // The whole flow, registered with the host until it ends; true only when the request
    // went to a separate session.
    Task<bool> performAsync(TransferRequest request, CancellationToken token);

    static CopyConflictStrategy defaultConflictStrategy(const QString& text);
    static void updateScanProgress(TransferPreparationViewModel* preparation, const QString& source,
                                   const QString& destination, qint32 count);
    bool fastRemoteTransfersEnabled(const FileSystemPtr& source, const FileSystemPtr& target) const;
    bool remoteLogEnabled(const QList<FileSystemPtr>& fileSystems) const;

    // One run of the executor with its own progress model and cancel source. Registered
    // with the host as the given operation (a flow's), or else as one of its own.
    Task<TransferRun> runTransferAsync(TransferOperation operation, FileSystemPtr source,
                                       QList<TransferItem> items, FileSystemPtr target,
                                       TransferOptions options,
                                       std::shared_ptr<TransferProgressViewModel> model, bool log,
                                       CancellationToken token, FinishCallback finish,
                                       OperationScope* registration = nullptr);
    std::shared_ptr<TransferProgressViewModel> createFileListProgress(const QList<FileEntry>& entries,
                                                                      bool log, bool trackTotals,
                                                                      const QString& heading);
    std::shared_ptr<TransferProgressViewModel> createFastTransferProgress(const QList<TransferItem>& items,
                                                                          bool log, const QString& heading);
    Task<std::shared_ptr<TransferProgressViewModel>>
    createTransferProgressAsync(TransferScan scan, CopyConflictStrategy strategy, FileSystemPtr source,
                                FileSystemPtr target, bool log, QString heading);
    static QString transferHeading(TransferOperation operation, const QList<FileEntry>& entries,
                                   const IFileSystem* targetFileSystem, const QString& targetDirectory);
    static QString transferStatusText(const CopyExecutionResult& result, bool isCopy);
    // serverInvolved: a side of the transfer was a server, whose conversation the log holds.
    Task<> showFailedTransfersIfAnyAsync(CopyExecutionResult result, bool serverInvolved);

    // The names text of the copy question and of the conflict question.
    static QString transferNames(const QList<FileEntry>& entries);
    static QString conflictNames(const QList<CopyConflict>& conflicts);

private:
    struct Execution;

    std::optional<TransferRequest> requestFromPanels(TransferOperation operation) const;
    // A wait of the flow on the file systems, with its preparation window shown once it
    // lasts; the flow's registration knows its model meanwhile.
    PreparationWait beginWait(const QString& heading, bool log, const CancellationToken& token,
                              OperationScope* flow);
    // The window's panels and command bar rest from the first hold to the last release.
    void holdControls();
    void releaseControls();
    void showStatus(const QString& text) const;
    Task<bool> preserveDatesAsync(const FileSystemPtr& source, const FileSystemPtr& target, bool fastMode);
    // What the copy/move dialog settled.
    struct TargetChoice {
        TransferOperation operation = TransferOperation::Copy;
        QString destinationText;
        bool applyIgnoreRules = false;
    };
    // One planner call on the pool behind a preparation wait the user can leave (see
    // WorkerTask::runLeavable); none when the user left it.
    Task<std::optional<TransferPlan>>
    planBehindWaitAsync(QString heading, bool log, CancellationToken token, OperationScope* flow,
                        std::function<TransferPlan(const CancellationToken&)> call);
    // None when the user cancelled the dialog or left the destination empty.
    Task<std::optional<TargetChoice>> askTargetAsync(TransferRequest request, QString destinationText,
                                                     bool rulesAvailable, bool rulesByDefault);
    // The planner's last checks behind their own wait: shown at once where the mount
    // table asks for it, with the remote log in it and the transfer controls resting
    // while the conflict scan may run. Leaving it throws OperationCanceled.
    Task<TransferPlan> checkTargetAsync(TransferPlan plan, TransferPlanRequest planning, QString heading,
                                        bool log, QList<FileSystemPtr> remotes, CancellationToken token,
                                        OperationScope* flow);
    Task<CopyConflictStrategy> askConflictAsync(QList<CopyConflict> conflicts);
    Task<int> showMessageAsync(QString title, QString message, MessageIcon icon);
    Task<bool> executeAsync(const TransferRequest& request, Execution execution, CancellationToken token,
                            OperationScope* flow);
    Task<> cleanupMetadataAsync(FileSystemPtr target, QStringList paths,
                                std::shared_ptr<TransferProgressViewModel> model, CancellationToken token);
    Task<> refreshPanelsAsync(const TransferRequest& request, bool failed);
    Task<> showRemoteSummaryAsync(QString finishedKey, CopyExecutionResult result,
                                  std::shared_ptr<TransferProgressViewModel> model);

    ITransferWindow* window_ = nullptr;
    ITransferExecutionDialogs* dialogs_;
    ITransferDialogs* owner_ = nullptr;
    IDelayScheduler* scheduler_;
    MountTable* mountTable_;
    GeneralSettings general_;
    std::function<void(const QString&)> status_;
    bool running_ = false;
    std::shared_ptr<CopyViewModel> copyDialog_;
    QPointer<OperationHost> operations_;
    QPointer<QObject> operationOwner_;
    // Runs and conflict scans holding the window's transfer controls off, and the runs of
    // the executor under way, whoever started them.
    int controlHolds_ = 0;
    int runningTransfers_ = 0;
};

} // namespace qb
