#pragma once

#include "app/controllers/ITransferExecutionDialogs.h"
#include "app/viewmodels/ClipboardSnapshot.h"

#include <QString>
#include <memory>
#include <optional>

namespace qb {

class ClipboardPasteViewModel;

// The main window as seen by the file-operations controller: the execution dialogs
// plus the one-line name prompt, the clipboard and the paste-as-file question it owns.
class IFileOperationDialogs : public virtual ITransferExecutionDialogs {
public:
    // The entered text, or none when cancelled.
    virtual Task<std::optional<QString>> askTextAsync(QString title, QString prompt,
                                                             QString defaultText) = 0;
    // One reading of the window's clipboard. A window without a clipboard has nothing on it.
    virtual Task<ClipboardSnapshot> readClipboardAsync() { co_return ClipboardSnapshot{}; }
    // The modal save-as-file question; true on OK. Without a window nothing is saved.
    virtual Task<bool> showClipboardPasteAsync(std::shared_ptr<ClipboardPasteViewModel>) { co_return false; }
};

} // namespace qb
