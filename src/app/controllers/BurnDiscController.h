#pragma once

#include "app/controllers/FunctionFlowFrame.h"
#include "app/viewmodels/Task.h"
#include "core/filesystems/FileEntry.h"

#include <QObject>

#include <memory>

namespace qb {

class FilePanelViewModel;
class IBurnDiscDialogs;
class IDelayScheduler;
class IDiscBurner;
class IFunctionWindow;
class ITransferDialogs;

// Burn to Disc of the active panel's entries from the local disk: the options dialog,
// a fresh look at the disc and its capacity right before writing, the burn with its
// progress window, and the status line.
class BurnDiscController final : public QObject {
    Q_OBJECT

public:
    // Null arguments are argument errors naming "window", "dialogs" and "functionDialogs".
    BurnDiscController(IFunctionWindow* window, ITransferDialogs* dialogs, IBurnDiscDialogs* functionDialogs,
                       QObject* parent = nullptr);

    // The disc burner; the system's default one is made on first use when none is set.
    std::shared_ptr<IDiscBurner> burner();
    void setBurner(std::shared_ptr<IDiscBurner> burner) { burner_ = std::move(burner); }
    // The progress window of a burn ticks through it; without one it does not tick.
    void setScheduler(IDelayScheduler* scheduler) { scheduler_ = scheduler; }

    // Burns the entry set (selection, else the cursor entry).
    Task<void> burnDiscAsync();
    // The name of the one selected directory, else the panel directory's last name, else
    // the product name.
    static QString defaultBurnLabel(const FilePanelViewModel& panel, const QList<FileEntry>& entries);

private:
    FunctionFlowFrame frame_;
    IBurnDiscDialogs* functionDialogs_;
    std::shared_ptr<IDiscBurner> burner_;
    IDelayScheduler* scheduler_ = nullptr;
};

} // namespace qb
