#pragma once

#include "core/CancellationToken.h"

#include <QObject>
#include <QPointer>
#include "app/viewmodels/Task.h"

#include <memory>

namespace qb {

class IAppInstall;
class ITransferExecutionDialogs;
class IStatusLine;

// A window's offer to install the program when it runs from a temporary place: one
// question per window, the install with "status.installing" on the status line, the
// error box when it fails, and the restart into the installed copy. UI thread only.
class InstallController final : public QObject {
    Q_OBJECT

public:
    // All three are required: argument errors naming "owner", "dialogs" and "install".
    InstallController(IStatusLine* status, ITransferExecutionDialogs* dialogs,
                      std::shared_ptr<IAppInstall> install, QObject* parent = nullptr);
    ~InstallController() override;

    Task<void> offerAsync(CancellationToken token);
    bool hasOffered() const { return offered_; }
    IAppInstall* install() const { return install_.get(); }

private:
    IStatusLine* status_;
    ITransferExecutionDialogs* dialogs_;
    std::shared_ptr<IAppInstall> install_;
    bool offered_ = false;
};

} // namespace qb
