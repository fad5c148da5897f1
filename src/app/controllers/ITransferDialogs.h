#pragma once

#include "app/controllers/ITransferExecutionDialogs.h"

namespace qb {

class ArchivePasswordViewModel;
class CopyViewModel;

// The main window as owner of the copy/move dialog, on top of the execution dialogs.
// A separate session has only the execution dialogs.
class ITransferDialogs : public virtual ITransferExecutionDialogs {
public:
    // Modal; true on OK with a non-empty trimmed target or an accepted separate session.
    virtual Task<bool> showCopyDialogAsync(std::shared_ptr<CopyViewModel> model) = 0;
    // The password of an encrypted archive, or none when cancelled; a window that cannot
    // ask answers none.
    virtual Task<std::optional<QString>>
    askArchivePasswordAsync(std::shared_ptr<ArchivePasswordViewModel> model);
    // Puts text on the system clipboard; a window without one copies nothing.
    virtual Task<void> copyToClipboardAsync(QString text);
};

} // namespace qb
