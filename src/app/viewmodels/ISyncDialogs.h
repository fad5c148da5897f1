#pragma once

#include "app/viewmodels/MessageRequest.h"

#include <QString>
#include "app/viewmodels/Task.h"

#include <memory>
#include <optional>

namespace qb {

class SyncImportViewModel;
class SyncPassphraseViewModel;

// How the sync operations of the settings window's sync tab reach the user while the
// window is open: the file pickers, a yes/no question, the settings-file password, the
// import preview and message boxes, all owned by the window. The settings window is the
// one implementation; tests use fakes.
class ISyncDialogs {
public:
    virtual ~ISyncDialogs() = default;
    // The chosen file's local path; none when the user cancelled.
    virtual Task<std::optional<QString>> pickExportFileAsync(QString proposedName) = 0;
    virtual Task<std::optional<QString>> pickImportFileAsync() = 0;
    // True only when the user chose the confirming button.
    virtual Task<bool> confirmAsync(QString title, QString text, QString confirmText) = 0;
    // The passphrase as it stood when OK was accepted; none otherwise.
    virtual Task<std::optional<QString>>
    askPassphraseAsync(std::shared_ptr<SyncPassphraseViewModel> model) = 0;
    // True only when the preview was closed by Apply.
    virtual Task<bool> showImportPreviewAsync(std::shared_ptr<SyncImportViewModel> model) = 0;
    // One OK button; awaited until the box is closed.
    virtual Task<void> showMessageAsync(QString title, QString text, MessageIcon icon) = 0;
};

} // namespace qb
