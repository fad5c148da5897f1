#pragma once

#include "app/viewmodels/MessageRequest.h"
#include "app/viewmodels/PairingViewModel.h"
#include "core/CancellationToken.h"
#include "network/lan/LanError.h"
#include "network/lan/LanServiceStatus.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include "app/viewmodels/Task.h"

#include <exception>
#include <functional>
#include <memory>

namespace qb {

class Command;
class IDelayScheduler;
class ILanSectionDialogs;
class ILanService;
class ISettingsSyncController;
class ISyncDialogs;
class LanPeerRowViewModel;
class SettingsViewModel;
class TransferLog;
class UiThreadRelay;

// The local-network part of the settings window's sync tab, for one showing of the
// window: the paired computers as rows that follow the service, the serving switch, the
// service's problem with its remedies, pairing, and per computer Synchronize Now, Unpair
// and password sharing. Apart from a quiet retry when it is made, it changes nothing by
// itself: every action runs through the settings model's one-at-a-time sync runner, so
// the window shows it as busy and the action gets the window as owner of its dialogs.
// Service calls run on worker threads; the service's change events arrive on its threads
// and are posted to the UI thread, where a disposed section ignores them. What its
// buttons and switches start runs in the section's own scope, which dispose() (the
// settings window's close) cancels: no question, pairing window or service change
// follows once its window has gone.
class LanSyncSectionViewModel final : public QObject {
    Q_OBJECT

public:
    // The service, the window's sync controller and the UI timers are required (argument
    // errors "lan", "sync", "scheduler", in that order); the service outlives the
    // section. Make it on the UI thread. No options: the platform's.
    LanSyncSectionViewModel(ILanService* lan, ISettingsSyncController* sync, IDelayScheduler* scheduler,
                            std::optional<PairingOptions> pairingOptions = std::nullopt,
                            QObject* parent = nullptr);
    ~LanSyncSectionViewModel() override;

    // Follows the settings model's busy state from now on; a null model is an argument
    // error naming "settings".
    void attach(SettingsViewModel* settings);
    SettingsViewModel* settings() const;
    ILanSectionDialogs* dialogOwner() const { return dialogOwner_; }
    // Set once by the settings window, which then calls updateAvailability().
    void setDialogOwner(ILanSectionDialogs* owner) { dialogOwner_ = owner; }
    void updateAvailability();
    void retranslate();
    // Lets go of the service's and the settings model's events and ends every await of
    // what the section started (OperationCanceled); later calls do nothing.
    void dispose();
    bool isDisposed() const { return disposed_; }
    // Rebuilds the rows, the serving switch and the banner from the service.
    void refresh();

    const QList<LanPeerRowViewModel*>& rows() const { return rows_; }
    const LanServiceStatus& status() const { return status_; }
    bool passwordsSelected() const { return passwordsSelected_; }
    const PairingOptions& pairingOptions() const { return pairingOptions_; }

    bool serving() const { return serving_; }
    // The user's flip starts a change on the service, which ends by writing the
    // service's value back.
    void setServing(bool value);
    // The service's value, written without starting a change.
    void applyServing(bool value);

    bool isBlocked() const;
    bool canChange() const;
    bool canChangeServing() const { return canChange(); }
    bool isEmpty() const;
    bool hasProblem() const { return status_.problem != LanProblem::None; }
    QString problemText() const;
    bool showsRetry() const;
    bool showsRemoveAll() const;
    bool showsRefreshPasswords() const;
    QString hintText() const;
    QString refreshPasswordsHint() const;

    bool canPair() const;
    bool canRetry() const;
    bool canRemoveAll() const;
    bool canRefreshPasswords() const;
    Command* pairCommand();
    Command* retryCommand();
    Command* removeAllCommand();
    Command* refreshPasswordsCommand();

    // The operations behind the commands and switches (each returns once it ended).
    Task<void> syncNowAsync(LanPeerRowViewModel* row);
    Task<void> unpairAsync(LanPeerRowViewModel* row);
    Task<void> changeSharePasswordsAsync(LanPeerRowViewModel* row, bool value);
    Task<void> changeServingAsync(bool value);
    Task<void> pairAsync();
    Task<void> retryAsync();
    Task<void> removeAllAsync();
    Task<void> refreshPasswordsAsync();
    Task<void> retryQuietlyAsync();
    // Runs one blocking service call on a worker; a failure other than a cancellation is
    // shown over dialogs with the title and gives false.
    Task<bool> changeAsync(std::function<void()> action, QString title, ISyncDialogs& dialogs);

    // Storage for input/output and access failures, the code of a LAN failure, else Unknown.
    static LanError errorOf(const std::exception_ptr& error);
    // Why the pairing window could not be opened.
    static QString pairingOpenError(const std::exception_ptr& error);

    // A command of the section or a row whose run is in progress cannot execute; a
    // failure nobody handled is logged and shown through messageRequested.
    Command* makeCommand(std::function<Task<void>()> run, std::function<bool()> canExecute,
                         QObject* parent);
    // Starts an operation nobody awaits; its unhandled failure goes where a command's goes.
    void startDetached(Task<void> task);
    // Where unhandled failures are logged; the program's shared log unless set.
    void setLog(TransferLog* log) { log_ = log; }

Q_SIGNALS:
    void propertyChanged(const QString& name);
    // Rows were added, removed or moved; the row objects that stayed are the same.
    void rowsChanged();
    void messageRequested(const qb::MessageRequest& request);

private:
    void onSettingsChanged(const QString& name);
    void notify(const QString& name);
    void reportFailure(const std::exception_ptr& failure);
    Task<void> syncNowOperation(QPointer<LanPeerRowViewModel> row, SettingsViewModel& model,
                                       ISyncDialogs& dialogs, CancellationToken token);
    Task<void> servingOperation(bool value, ISyncDialogs& dialogs);
    Task<void> unpairOperation(LanPeerInfo peer, ISyncDialogs& dialogs);
    Task<void> sharePasswordsOperation(LanPeerInfo peer, bool value, ISyncDialogs& dialogs,
                                              std::shared_ptr<bool> applied);
    Task<void> pairOperation(ISyncDialogs& dialogs);
    Task<void> retryOperation(LanProblem remembered, ISyncDialogs& dialogs);
    Task<void> removeAllOperation(ISyncDialogs& dialogs);
    // Runs operation as a sync operation of the settings window, then shows the service's
    // state again whether it succeeded or not.
    Task<void> runOperationAsync(
        SettingsViewModel& settings, std::function<Task<void>(LanSyncSectionViewModel&, ISyncDialogs&)> operation);

    std::shared_ptr<UiThreadRelay> relay_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    bool keychainPlatform_ = true;
    PairingOptions pairingOptions_;
    QList<LanPeerRowViewModel*> rows_;
    ILanService* lan_ = nullptr;
    ISettingsSyncController* sync_ = nullptr;
    IDelayScheduler* scheduler_ = nullptr;
    QPointer<SettingsViewModel> settings_;
    QMetaObject::Connection settingsConnection_;
    ILanSectionDialogs* dialogOwner_ = nullptr;
    LanServiceStatus status_;
    int changedId_ = 0;
    bool passwordsSelected_ = false;
    bool applyingServing_ = false;
    bool disposed_ = false;
    bool serving_ = false;
    Command* pairCommand_ = nullptr;
    Command* retryCommand_ = nullptr;
    Command* removeAllCommand_ = nullptr;
    Command* refreshPasswordsCommand_ = nullptr;
    TransferLog* log_ = nullptr;
    // Last: it ends first, while everything above still lives.
    TaskScope tasks_{this};
};

} // namespace qb
