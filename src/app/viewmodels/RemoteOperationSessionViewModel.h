#pragma once

#include "app/controllers/ITransferExecutionDialogs.h"
#include "app/controllers/TransferRequest.h"
#include "core/CancellationToken.h"
#include "core/configuration/GeneralSettings.h"
#include "core/filesystems/FileEntry.h"
#include "core/filesystems/IFileSystem.h"

#include "app/viewmodels/Task.h"
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace qb {

class IDelayScheduler;
class OperationHost;
class TransferPreparationViewModel;
class TransferProgressViewModel;

// A directory a separate session may have changed, as the main window refreshes it:
// the panel's file system, the one to list it with now (the session's own connection
// for a cloned one), and the path.
struct RemoteSessionChange {
    FileSystemPtr fileSystem;
    FileSystemPtr listingFileSystem;
    QString path;
    bool operator==(const RemoteSessionChange&) const = default;
};

// A long remote copy, move or delete run on connections of its own, so that the
// panels keep browsing the same servers meanwhile. Each remote file system is cloned
// once (a second login), the operation runs on the clones with the window's settings
// as they were at the start, the panels that show changed directories are refreshed
// through the clones before they close, and every clone is disconnected at the end.
// Runs on the UI thread; the cancellation source is the only link from the window to
// the work. A session runs once, in the scope of the window that runs it, and is a long
// operation of its own with the application's host from its start to its clean-up's
// end: the process does not end under it, and quitting cancels it as its Cancel does.
class RemoteOperationSessionViewModel final
    : public QObject,
      public std::enable_shared_from_this<RemoteOperationSessionViewModel> {
    Q_OBJECT
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString heading READ heading CONSTANT)
    Q_PROPERTY(QString connectionText READ connectionText CONSTANT)
    Q_PROPERTY(QString statusText READ statusText NOTIFY statusTextChanged)
    Q_PROPERTY(bool isFinished READ isFinished NOTIFY isFinishedChanged)
    Q_PROPERTY(bool isCancelRequested READ isCancelRequested NOTIFY isCancelRequestedChanged)
    Q_PROPERTY(bool cancelEnabled READ cancelEnabled NOTIFY cancelEnabledChanged)

public:
    using RefreshDirectories = std::function<Task<void>(QList<RemoteSessionChange>, CancellationToken)>;

    // No request: a delete of items on source. A missing source or scheduler is an
    // argument error naming "source" or "scheduler".
    RemoteOperationSessionViewModel(FileSystemPtr source, QList<FileEntry> items,
                                    std::optional<TransferRequest> request, GeneralSettings settings,
                                    std::shared_ptr<IDelayScheduler> scheduler);
    ~RemoteOperationSessionViewModel() override;

    // A copy or move of the request's entries that does not ask for the target again.
    static std::shared_ptr<RemoteOperationSessionViewModel>
    forTransfer(const TransferRequest& request, GeneralSettings settings,
                std::shared_ptr<IDelayScheduler> scheduler);

    const QString& title() const { return title_; }
    const QString& heading() const { return heading_; }
    const QString& connectionText() const { return connectionText_; }
    const QString& statusText() const { return statusText_; }
    const std::shared_ptr<TransferPreparationViewModel>& preparation() const { return preparation_; }
    const std::shared_ptr<TransferProgressViewModel>& progress() const { return progress_; }
    bool isFinished() const { return finished_; }
    bool isCancelRequested() const { return cancelRequested_; }
    bool cancelEnabled() const { return !finished_ && !cancelRequested_; }
    bool isDelete() const { return !request_.has_value(); }
    const std::optional<TransferRequest>& request() const { return request_; }
    const QList<FileEntry>& items() const { return items_; }

    void setRefreshDirectories(RefreshDirectories refresh) { refresh_ = std::move(refresh); }
    // The application's operation host; without one the session runs unregistered.
    void setOperations(OperationHost* host);
    bool hasRefreshDirectories() const { return bool(refresh_); }

    // Started once: a second call while or after it ran does nothing.
    bool hasStarted() const { return started_; }
    Task<void> runAsync(ITransferExecutionDialogs* dialogs);
    void requestCancel();
    QList<std::pair<FileSystemPtr, QString>> changedDirectories() const;

    // The dialogs the session gives its transfer flow: models are mirrored into the
    // session, warnings become its status, the rest goes to the window.
    class SessionDialogs final : public ITransferExecutionDialogs {
    public:
        SessionDialogs(RemoteOperationSessionViewModel* session, ITransferExecutionDialogs* window);
        void showPreparation(const std::shared_ptr<TransferPreparationViewModel>& model) override;
        void showProgress(const std::shared_ptr<TransferProgressViewModel>& model) override;
        Task<int> showMessageAsync(QString title, QString message, std::optional<QStringList> buttons,
                                   int defaultIndex, int cancelIndex, MessageIcon icon) override;
        Task<> showFailedTransfersAsync(std::shared_ptr<FailedTransfersViewModel> model) override;
        void setTransferControlsEnabled(bool) override {}
        void restoreActivePanelFocus() override {}

    private:
        RemoteOperationSessionViewModel* session_;
        ITransferExecutionDialogs* window_;
    };

Q_SIGNALS:
    void statusTextChanged();
    void preparationChanged();
    void progressChanged();
    void isFinishedChanged();
    void isCancelRequestedChanged();
    void cancelEnabledChanged();

private:
    Task<FileSystemPtr> workingFileSystemAsync(FileSystemPtr panelFileSystem, CancellationToken token);
    Task<void> deleteAsync(SessionDialogs& dialogs, CancellationToken token);
    Task<void> transferAsync(SessionDialogs& dialogs, CancellationToken token);
    QList<RemoteSessionChange> refreshChanges() const;
    QString cancelledText() const;
    QString errorTitleKey() const;
    void setStatusText(const QString& text);
    void setPreparation(std::shared_ptr<TransferPreparationViewModel> model);
    void setProgress(std::shared_ptr<TransferProgressViewModel> model);

    std::optional<TransferRequest> request_;
    FileSystemPtr source_;
    QList<FileEntry> items_;
    GeneralSettings settings_;
    std::shared_ptr<IDelayScheduler> scheduler_;
    std::unique_ptr<CancellationSource> cancellation_;
    QList<std::pair<FileSystemPtr, FileSystemPtr>> clones_;
    RefreshDirectories refresh_;
    QPointer<OperationHost> operations_;
    QString title_;
    QString heading_;
    QString connectionText_;
    QString statusText_;
    std::shared_ptr<TransferPreparationViewModel> preparation_;
    std::shared_ptr<TransferProgressViewModel> progress_;
    bool started_ = false;
    bool finished_ = false;
    bool cancelRequested_ = false;
};

} // namespace qb
