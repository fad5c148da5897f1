#pragma once

#include "app/controllers/ITransferExecutionDialogs.h"

namespace qb {

class CopyViewModel;

// The main window as owner of the copy/move dialog, on top of the execution dialogs.
// A separate session has only the execution dialogs.
class ITransferDialogs : public virtual ITransferExecutionDialogs {
public:
    // Modal; true on OK with a non-empty trimmed target or an accepted separate session.
    virtual QCoro::Task<bool> showCopyDialogAsync(std::shared_ptr<CopyViewModel> model) = 0;
};

} // namespace qb
