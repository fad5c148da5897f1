#pragma once

#include "core/filesystems/FileEntry.h"

#include <QObject>
#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace qb {

class FilePanelViewModel;
class IDelayScheduler;
class IDiscBurner;
class IFunctionDialogs;
class ITransferExecutionDialogs;
class MainWindowViewModel;

// The tools of the Functions menu and the panel context menu that work on the active
// panel's entries and open dialogs of their own. It owns no window: it reaches the main
// window through its view model, the execution dialogs (messages, focus) and the
// function dialogs.
class FunctionsController final : public QObject {
    Q_OBJECT

public:
    // Null arguments are argument errors naming "window", "dialogs" and "functionDialogs".
    FunctionsController(MainWindowViewModel* window, ITransferExecutionDialogs* dialogs,
                        IFunctionDialogs* functionDialogs, QObject* parent = nullptr);

    // The disc burner; the system's default one is made on first use when none is set.
    std::shared_ptr<IDiscBurner> burner();
    void setBurner(std::shared_ptr<IDiscBurner> burner) { burner_ = std::move(burner); }
    // The progress window of a burn ticks through it; without one it does not tick.
    void setScheduler(IDelayScheduler* scheduler) { scheduler_ = scheduler; }

    // Burns the active panel's entries (selection, else the cursor entry) from the
    // local disk: the options dialog, a fresh look at the disc and its capacity right
    // before writing, the burn with its progress window, and the status line.
    QCoro::Task<void> burnDiscAsync();
    // The name of the one selected directory, else the panel directory's last name, else
    // the product name.
    static QString defaultBurnLabel(const FilePanelViewModel& panel, const QList<FileEntry>& entries);

    // The disc-template mark of a local directory: the given directory entry, or the
    // panel's own directory without one. Other file systems and file entries open
    // nothing. An accepted mark is stored in the settings and reaches both panels.
    QCoro::Task<void> showDirectoryPropertiesAsync(FilePanelViewModel* panel, std::optional<FileEntry> entry);

    // The name a directory is shown with: the last component of the normalised path, or
    // the normalised path itself for a root.
    static QString directoryName(const QString& path);

private:
    static QList<FileEntry> entrySetOf(const FilePanelViewModel& panel);

    MainWindowViewModel* window_;
    ITransferExecutionDialogs* dialogs_;
    IFunctionDialogs* functionDialogs_;
    std::shared_ptr<IDiscBurner> burner_;
    IDelayScheduler* scheduler_ = nullptr;
};

} // namespace qb
