#pragma once

#include "app/viewmodels/MessageRequest.h"

#include <QString>
#include <memory>
#include <qcoro/qcorotask.h>

namespace qb {

class ConnectingViewModel;
class RemoteOperationSessionViewModel;

// The window's seam for the connection flow: the connecting window, and the questions
// a connection asks while it opens (an unknown host key, a certificate that failed
// verification), shown over that connecting window; and the windows of separate
// remote sessions.
class IConnectionDialogs {
public:
    virtual ~IConnectionDialogs() = default;

    // Opens the connecting window modally over the main window and returns at once.
    virtual void showConnecting(const std::shared_ptr<ConnectingViewModel>& model) = 0;
    // Yes and No over the connecting window of the model, No the default and the
    // answer to Escape; false when that window is no longer open.
    virtual QCoro::Task<bool> askOverConnectingAsync(ConnectingViewModel* model, QString title,
                                                     QString message, MessageIcon icon) = 0;
    // Shows a separate session in a window of its own, which starts its run once.
    virtual void showRemoteSession(const std::shared_ptr<RemoteOperationSessionViewModel>& session) = 0;
};

} // namespace qb
