#pragma once

#include "app/controllers/FunctionControllers.h"
#include "core/CancellationToken.h"
#include "core/filesystems/FileEntry.h"

#include "app/viewmodels/Task.h"
#include <QObject>

#include <memory>
#include <optional>

namespace qb {

class CommandRegistry;
class FileOperationsController;
class IPreviewDialogs;
class PreviewController;
class IAppInstall;
class IAppUpdates;
class InstallController;
class UpdatesController;
class IDelayScheduler;
class IDiscBurner;
class IFileOperationDialogs;
class ISearchDialogs;
class ITerminalDialogs;
class FilePanelViewModel;
class SearchController;
class ILanService;
class UiThreadRelay;
class TerminalController;
class TerminalLauncher;
class ITransferDialogs;
class MainWindowViewModel;
class MountTable;
class PlatformActions;
class TransferController;

// The controllers of a main window and the hand-over to them. The window attaches its
// dialog seams one after the other as it is built; each attach stores the seam and
// makes the controller that uses it, once: a second attach of the same seam is refused
// (InvalidOperationException), so a controller lives exactly as long as its window and
// a flow never finds it replaced after an await. The transfer seam comes first,
// because every controller shows its messages and returns the focus through it. The
// window's file commands (copy, move, new folder, delete, paste) check their
// preconditions here and then go to the transfer or file-operations controller.
class FlowControllers final : public QObject {
    Q_OBJECT

public:
    FlowControllers(MainWindowViewModel& window, std::shared_ptr<IDelayScheduler> scheduler);
    ~FlowControllers() override;

    // Null dialogs are argument errors naming "dialogs"; no mount table means the shared
    // one.
    TransferController* attachTransfers(ITransferDialogs* dialogs,
                                        IFileOperationDialogs* fileOperationDialogs,
                                        MountTable* mountTable = nullptr,
                                        std::shared_ptr<PlatformActions> platformActions = {});
    // Refused (InvalidOperationException) before attachTransfers; null updates are an
    // argument error naming "updates". The controller keeps the seam it was given.
    UpdatesController* attachUpdates(std::shared_ptr<IAppUpdates> updates);
    UpdatesController* updatesController() const { return updatesController_; }
    // Refused (InvalidOperationException) before attachTransfers; a null install is an
    // argument error naming "install".
    InstallController* attachInstall(std::shared_ptr<IAppInstall> install);
    InstallController* installController() const { return installController_; }
    // Follows the service's notifications on the UI thread: served computers on the
    // status line, paired computers on the drive bar. Attaching again replaces it.
    void attachLanSync(std::shared_ptr<ILanService> service);
    // Refused (InvalidOperationException) before attachTransfers; a null seam is an
    // argument error naming "searchDialogs".
    SearchController* attachSearch(ISearchDialogs* searchDialogs);
    SearchController* searchController() const { return searchController_; }
    // Refused (InvalidOperationException) before attachTransfers; a null seam is an
    // argument error naming "terminalDialogs". No launcher: the system's.
    TerminalController* attachTerminals(ITerminalDialogs* terminalDialogs,
                                        std::shared_ptr<TerminalLauncher> launcher = {});
    TerminalController* terminalController() const { return terminalController_; }

    // The controllers of the Functions flows, each with its own dialogs. Refused
    // (InvalidOperationException) before attachTransfers; a missing dialogs object is an
    // argument error naming "functionDialogs". A given burner replaces the burn
    // controller's default one.
    FunctionControllers attachFunctions(FunctionDialogs functionDialogs,
                                        std::shared_ptr<IDiscBurner> burner = {});

    // Refused (InvalidOperationException) before attachTransfers; a null seam is an
    // argument error naming "previewDialogs".
    PreviewController* attachPreview(IPreviewDialogs* previewDialogs);
    PreviewController* previewController() const { return previewController_; }

    ITransferDialogs* transferDialogs() const { return transferDialogs_; }
    TransferController* transferController() const { return transferController_; }
    FileOperationsController* fileOperationsController() const { return fileOperationsController_; }
    const FunctionControllers& functionControllers() const { return functionControllers_; }
    IAppUpdates* updates() const { return updates_.get(); }
    ILanService* lanService() const { return lanService_.get(); }
    const std::shared_ptr<ILanService>& lanServicePointer() const { return lanService_; }

    Task<void> startLanSyncAsync();
    Task<void> checkUpdatesOnStartupAsync(CancellationToken token);

    // Quietly refused unless the active panel shows files and the controller is
    // attached; copy, move and paste also while a drop is being performed. Copy and
    // move warn first when the other panel shows a list instead of files.
    Task<void> transferBetweenPanelsAsync(bool move);
    // Copy and move into a read-only archive, move out of one, and a new folder, a
    // delete or a new text file in one are refused before anything is asked.
    Task<void> newFolderAsync();
    Task<void> deleteAsync();
    Task<void> newTextFileAsync();
    Task<void> pasteFromClipboardAsync();
    // The report opens in the statistics window; a null panel is an argument error
    // naming "panel".
    Task<void> showEntryStatisticsAsync(FilePanelViewModel* panel, std::optional<FileEntry> entry);
    Task<void> showDirectoryPropertiesAsync(FilePanelViewModel* panel, std::optional<FileEntry> entry);

private:
    // True after telling the user that the first of the panels that shows a read-only
    // archive cannot be changed; the title is the flow's.
    Task<bool> refuseReadOnlyArchiveAsync(QString titleKey, QList<FilePanelViewModel*> panels);
    // The commands of these flows (FlowControllersCommands.cpp).
    void registerCommands(CommandRegistry& commands);
    static void refuseSecondAttach(const void* attached, const char* what);

    MainWindowViewModel& window_;
    std::shared_ptr<IDelayScheduler> scheduler_;
    ITransferDialogs* transferDialogs_ = nullptr;
    TransferController* transferController_ = nullptr;
    FileOperationsController* fileOperationsController_ = nullptr;
    SearchController* searchController_ = nullptr;
    TerminalController* terminalController_ = nullptr;
    PreviewController* previewController_ = nullptr;
    // The Functions controllers' dialogs, kept as long as the controllers.
    FunctionDialogs functionDialogs_;
    FunctionControllers functionControllers_;
    std::shared_ptr<IAppUpdates> updates_;
    UpdatesController* updatesController_ = nullptr;
    InstallController* installController_ = nullptr;
    std::shared_ptr<ILanService> lanService_;
    std::shared_ptr<UiThreadRelay> lanRelay_;
    int lanServedHandler_ = -1;
    int lanChangedHandler_ = -1;

    void detachLanSync();
};

} // namespace qb
