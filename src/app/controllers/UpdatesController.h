#pragma once

#include "app/services/AppUpdateInfo.h"
#include "core/CancellationToken.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include "app/viewmodels/Task.h"

#include <exception>
#include <memory>

namespace qb {

class IAppUpdates;
class ITransferExecutionDialogs;
class IStatusLine;
class OperationHost;

// How a download and install ended: the error that ended it (a cancellation
// included), or none when the install returned. (A task cannot carry an
// exception_ptr as its value.)
struct UpdateInstallOutcome {
    std::exception_ptr error;
};

// A window's update flow: check, question, download behind the working window,
// install and restart, and the one closing message or status text of every outcome.
// One check at a time per window: a second one while the first (or its download) runs
// returns at once, without a message. A silent check (the start-up one) says nothing
// unless it found an update. The download is one of the window's long operations:
// closing the window asks first, quitting cancels it as the working window's Cancel
// does; it ends before the install, whose restart closes the windows. UI thread only.
class UpdatesController final : public QObject {
    Q_OBJECT

public:
    // All three are required: argument errors naming "owner", "dialogs" and "updates".
    UpdatesController(IStatusLine* status, ITransferExecutionDialogs* dialogs,
                      std::shared_ptr<IAppUpdates> updates, QObject* parent = nullptr);
    ~UpdatesController() override;

    Task<void> checkAsync(CancellationToken token, bool silent);
    Task<UpdateInstallOutcome> downloadAndInstallAsync(AppUpdateInfo update, CancellationToken token);
    Task<void> offerRestartAsync();
    Task<void> reportErrorAsync(std::exception_ptr error);

    bool isBusy() const { return busy_; }
    IAppUpdates* updates() const { return updates_.get(); }
    // Where the download is registered, with the window as its owner; none: nowhere.
    void setOperations(OperationHost* host, QObject* owner);

private:
    Task<void> runCheckAsync(CancellationToken token, bool silent);
    Task<void> showInformationAsync(QString text, int icon);

    IStatusLine* status_;
    ITransferExecutionDialogs* dialogs_;
    std::shared_ptr<IAppUpdates> updates_;
    OperationHost* operations_ = nullptr;
    QObject* operationOwner_ = nullptr;
    bool busy_ = false;
    // Set when the install asked for the restart and every window closed.
    bool restarting_ = false;
};

} // namespace qb
