#include "app/viewmodels/FlowControllers.h"
#include "app/viewmodels/CommandRegistry.h"
#include "app/viewmodels/FavoritePlaces.h"
#include "app/viewmodels/MainWindowViewModelParts.h"
#include "app/viewmodels/PanelSavedItems.h"
#include "app/viewmodels/WindowDragDrop.h"

#include "app/controllers/AudioExtractionController.h"
#include "app/controllers/BurnDiscController.h"
#include "app/controllers/CompareController.h"
#include "app/controllers/CompressController.h"
#include "app/controllers/DiscTemplatesController.h"
#include "app/controllers/EntryStatisticsController.h"
#include "app/controllers/FileOperationsController.h"
#include "app/controllers/IBurnDiscDialogs.h"
#include "app/controllers/ICompareDialogs.h"
#include "app/controllers/ICompressDialogs.h"
#include "app/controllers/IDiscTemplateDialogs.h"
#include "app/controllers/IEntryStatisticsDialogs.h"
#include "app/controllers/IFileOperationDialogs.h"
#include "app/controllers/IMediaDialogs.h"
#include "app/controllers/IPreviewDialogs.h"
#include "app/controllers/ISearchDialogs.h"
#include "app/controllers/ITransferDialogs.h"
#include "app/controllers/IgnoreFilesController.h"
#include "app/controllers/InstallController.h"
#include "app/controllers/MediaRunner.h"
#include "app/controllers/PreviewController.h"
#include "app/controllers/SearchController.h"
#include "app/controllers/TerminalController.h"
#include "app/controllers/TransferController.h"
#include "app/controllers/UpdatesController.h"
#include "app/controllers/VideoConversionController.h"
#include "app/services/IAppUpdates.h"
#include "app/services/OperationHost.h"
#include "app/viewmodels/FilePanelViewModel.h"
#include "app/viewmodels/MainWindowViewModel.h"
#include "app/viewmodels/OwnedCallback.h"
#include "app/viewmodels/UiThreadRelay.h"
#include "app/viewmodels/WorkerTask.h"
#include "core/Exception.h"
#include "core/filesystems/IFileSystem.h"
#include "core/loc/Loc.h"
#include "core/loc/MenuText.h"
#include "core/scheduling/IDelayScheduler.h"
#include "network/lan/ILanService.h"

#include <QPointer>
#include <qcoro/qcorofuture.h>

#include <initializer_list>

namespace qb {

namespace {

Task<void> nothing() {
    co_return;
}

} // namespace

FlowControllers::FlowControllers(MainWindowViewModel& window, std::shared_ptr<IDelayScheduler> scheduler)
    : QObject(&window), window_(window), scheduler_(std::move(scheduler)) {
    registerCommands(window_.commands());
}

TransferController* FlowControllers::attachTransfers(ITransferDialogs* dialogs,
                                                     IFileOperationDialogs* fileOperationDialogs,
                                                     MountTable* mountTable,
                                                     std::shared_ptr<PlatformActions> platformActions) {
    if (!dialogs || !fileOperationDialogs)
        throw ArgumentNullException(QStringLiteral("dialogs"));
    transferDialogs_ = dialogs;
    // A run of the old controllers may still be awaiting: they go when it has resumed.
    if (transferController_)
        transferController_->deleteLater();
    if (fileOperationsController_)
        fileOperationsController_->deleteLater();
    transferController_ = new TransferController(&window_, dialogs, scheduler_.get(), mountTable, this);
    fileOperationsController_ = new FileOperationsController(
        &window_, fileOperationDialogs, std::move(platformActions), scheduler_.get(), this);
    transferController_->setOperations(window_.operations(), &window_);
    fileOperationsController_->setOperations(window_.operations(), &window_);
    if (searchDialogs_)
        createSearchController();
    if (terminalDialogs_)
        createTerminalController();
    if (!functionDialogs_.isEmpty())
        createFunctionControllers();
    if (previewDialogs_)
        createPreviewController();
    return transferController_;
}

SearchController* FlowControllers::attachSearch(ISearchDialogs* searchDialogs) {
    if (!searchDialogs)
        throw ArgumentNullException(QStringLiteral("searchDialogs"));
    if (!transferDialogs_ || !transferController_)
        throw InvalidOperationException(QStringLiteral(
            "Najpierw AttachTransfers — komunikaty i kopiowanie idą przez kontroler transferu."));
    searchDialogs_ = searchDialogs;
    createSearchController();
    return searchController_;
}

void FlowControllers::createSearchController() {
    if (searchController_) {
        // Its windows' models go with it; a copy still running holds guards and ends quietly.
        searchController_->shutdown();
        searchController_->deleteLater();
    }
    searchController_ =
        new SearchController(&window_, transferDialogs_, searchDialogs_, transferController_, this);
}

TerminalController* FlowControllers::attachTerminals(ITerminalDialogs* terminalDialogs,
                                                     std::shared_ptr<TerminalLauncher> launcher) {
    if (!terminalDialogs)
        throw ArgumentNullException(QStringLiteral("terminalDialogs"));
    if (!transferDialogs_)
        throw InvalidOperationException(
            QStringLiteral("Najpierw AttachTransfers — komunikaty i fokus idą tym samym szwem."));
    terminalDialogs_ = terminalDialogs;
    terminalLauncher_ = std::move(launcher);
    createTerminalController();
    return terminalController_;
}

void FlowControllers::createTerminalController() {
    // A flow of the old controller may still be awaiting a dialog: it goes once that resumed.
    if (terminalController_)
        terminalController_->deleteLater();
    terminalController_ =
        new TerminalController(&window_, transferDialogs_, terminalDialogs_, terminalLauncher_, this);
}

PreviewController* FlowControllers::attachPreview(IPreviewDialogs* previewDialogs) {
    if (!previewDialogs)
        throw ArgumentNullException(QStringLiteral("previewDialogs"));
    if (!transferDialogs_)
        throw InvalidOperationException(QStringLiteral(
            "AttachTransfers first: the preview shows its messages through the transfer dialogs."));
    previewDialogs_ = previewDialogs;
    createPreviewController();
    return previewController_;
}

void FlowControllers::createPreviewController() {
    // A preview of the old controller may still be open: it goes once that resumed.
    std::shared_ptr<IVideoPoster> poster;
    if (previewController_) {
        poster = previewController_->videoPoster();
        previewController_->deleteLater();
    }
    previewController_ =
        new PreviewController(&window_, transferDialogs_, previewDialogs_, scheduler_.get(), this);
    previewController_->setVideoPoster(std::move(poster));
}

namespace {

Task<void> noFlow() {
    co_return;
}

// Whether the window handed over the dialogs of every Functions flow.
bool isComplete(const FunctionDialogs& dialogs) {
    return dialogs.get<ICompressDialogs>() && dialogs.get<ICompareDialogs>() &&
           dialogs.get<IEntryStatisticsDialogs>() && dialogs.get<IMediaDialogs>() &&
           dialogs.get<IBurnDiscDialogs>() && dialogs.get<IDiscTemplateDialogs>();
}

} // namespace

FunctionControllers FlowControllers::attachFunctions(FunctionDialogs functionDialogs,
                                                     std::shared_ptr<IDiscBurner> burner) {
    if (!isComplete(functionDialogs))
        throw ArgumentNullException(QStringLiteral("functionDialogs"));
    if (!transferDialogs_)
        throw InvalidOperationException(QStringLiteral(
            "Najpierw AttachTransfers — okno postępu i komunikaty idą przez kontroler transferu."));
    functionDialogs_ = std::move(functionDialogs);
    burner_ = std::move(burner);
    createFunctionControllers();
    return functionControllers_;
}

void FlowControllers::createFunctionControllers() {
    // A flow of the old controllers may still be awaiting a dialog: they go once it resumed.
    for (QObject* controller : functionControllers_.all())
        controller->deleteLater();
    const FunctionDialogs& dialogs = functionDialogs_;
    auto* compress =
        new CompressController(&window_, transferDialogs_, dialogs.get<ICompressDialogs>(), this);
    auto* compare = new CompareController(&window_, transferDialogs_, dialogs.get<ICompareDialogs>(), this);
    auto* statistics = new EntryStatisticsController(&window_, transferDialogs_,
                                                     dialogs.get<IEntryStatisticsDialogs>(), this);
    auto* ignoreFiles = new IgnoreFilesController(&window_, transferDialogs_, this);
    auto* media = new MediaRunner(&window_, transferDialogs_, dialogs.get<IMediaDialogs>(), this);
    auto* video =
        new VideoConversionController(&window_, transferDialogs_, dialogs.get<IMediaDialogs>(), media, this);
    auto* audio =
        new AudioExtractionController(&window_, transferDialogs_, dialogs.get<IMediaDialogs>(), media, this);
    auto* burn = new BurnDiscController(&window_, transferDialogs_, dialogs.get<IBurnDiscDialogs>(), this);
    burn->setScheduler(scheduler_.get());
    if (burner_)
        burn->setBurner(burner_);
    auto* discTemplates =
        new DiscTemplatesController(&window_, transferDialogs_, dialogs.get<IDiscTemplateDialogs>(), this);
    FunctionControllers made;
    for (QObject* controller : std::initializer_list<QObject*>{compress, compare, statistics, ignoreFiles,
                                                               media, video, audio, burn, discTemplates})
        made.add(controller);
    functionControllers_ = made;

    // Each command checks at its run what the window checks before the hand-over: a key
    // or menu command may still arrive while the window is being disposed, and the file
    // tools refuse a panel that shows a list.
    MainWindowViewModel& w = window_;
    CommandRegistry& commands = w.commands();
    const auto onFiles = [&w] { return w.isActivePanelFiles() && !w.isDisposed(); };
    const auto flow = [&commands, onFiles](const QString& id, auto* controller, auto start,
                                           const QString& errorTitleKey = QStringLiteral("error.generic")) {
        using Controller = std::remove_pointer_t<decltype(controller)>;
        commands.addFlow(
            id,
            [onFiles, guarded = QPointer<Controller>(controller), start]() -> Task<void> {
                return onFiles() && guarded ? (guarded->*start)() : noFlow();
            },
            errorTitleKey);
    };
    commands.addFlow(QStringLiteral("compare_directories"),
                     [&w, onFiles, guarded = QPointer<CompareController>(compare)]() -> Task<void> {
                         if (!onFiles() || !guarded)
                             return noFlow();
                         // Both panels must show files: the other one may show a list of connections.
                         return w.parts().savedItems->whenOtherPanelShowsFilesAsync(
                             [guarded]() -> Task<void> {
                                 return guarded ? guarded->compareDirectoriesAsync() : noFlow();
                             });
                     });
    flow(QStringLiteral("compress"), compress, &CompressController::compressAsync);
    flow(QStringLiteral("add_qbignore"), ignoreFiles, &IgnoreFilesController::addQbignoreAsync);
    flow(QStringLiteral("burn_disc"), burn, &BurnDiscController::burnDiscAsync);
    flow(QStringLiteral("convert_video"), video, &VideoConversionController::convertVideoAsync);
    flow(QStringLiteral("extract_audio"), audio, &AudioExtractionController::extractAudioAsync);
    flow(QStringLiteral("entry_statistics"), statistics, &EntryStatisticsController::entryStatisticsAsync,
         QStringLiteral("error.entry_stats"));
}

UpdatesController* FlowControllers::attachUpdates(std::shared_ptr<IAppUpdates> updates) {
    if (!updates)
        throw ArgumentNullException(QStringLiteral("updates"));
    if (!transferDialogs_)
        throw InvalidOperationException(
            QStringLiteral("Najpierw AttachTransfers — komunikaty i pytania idą tym samym szwem."));
    updates_ = std::move(updates);
    // A check of the old controller may still await a dialog: it goes once that resumed.
    if (updatesController_)
        updatesController_->deleteLater();
    updatesController_ = new UpdatesController(&window_, transferDialogs_, updates_, this);
    return updatesController_;
}

InstallController* FlowControllers::attachInstall(std::shared_ptr<IAppInstall> install) {
    if (!install)
        throw ArgumentNullException(QStringLiteral("install"));
    if (!transferDialogs_)
        throw InvalidOperationException(
            QStringLiteral("Najpierw AttachTransfers — pytanie i komunikaty idą tym samym szwem."));
    if (installController_)
        installController_->deleteLater();
    installController_ = new InstallController(&window_, transferDialogs_, std::move(install), this);
    return installController_;
}

FlowControllers::~FlowControllers() {
    detachLanSync();
}

void FlowControllers::detachLanSync() {
    if (!lanService_)
        return;
    if (lanServedHandler_ >= 0)
        lanService_->disconnectServed(lanServedHandler_);
    if (lanChangedHandler_ >= 0)
        lanService_->disconnectChanged(lanChangedHandler_);
    lanServedHandler_ = lanChangedHandler_ = -1;
}

void FlowControllers::attachLanSync(std::shared_ptr<ILanService> service) {
    if (!service)
        throw ArgumentNullException(QStringLiteral("lanSync"));
    detachLanSync();
    lanService_ = std::move(service);
    // The service notifies on its own threads; a handler that runs while this window
    // goes away posts into a relay that dies with it, so nothing reaches a gone window.
    lanRelay_ = std::make_shared<UiThreadRelay>();
    std::weak_ptr<UiThreadRelay> relay = lanRelay_;
    // The relay's posts may run after this part has gone, and after the window has
    // closed (posted from the service's thread).
    const auto showServed = whileAlive(this, [this](const QString& name, bool passwords) {
        if (window_.isDisposed())
            return;
        window_.showCatalogStatus(passwords ? QStringLiteral("sync.lan.served_passwords")
                                            : QStringLiteral("sync.lan.served"),
                                  {{QStringLiteral("name"), name}}, 5.0);
    });
    const auto refreshPeers = whileAlive(this, [this] {
        if (!window_.isDisposed())
            window_.parts().favorites->refreshPeerDrives();
    });
    lanServedHandler_ = lanService_->connectServed([relay, showServed](const LanServedEventArgs& served) {
        const std::shared_ptr<UiThreadRelay> target = relay.lock();
        if (!target)
            return;
        target->post([showServed, name = served.peer.name, passwords = served.passwordsSent] {
            showServed(name, passwords);
        });
    });
    lanChangedHandler_ = lanService_->connectChanged([relay, refreshPeers] {
        const std::shared_ptr<UiThreadRelay> target = relay.lock();
        if (!target)
            return;
        target->post([refreshPeers] { refreshPeers(); });
    });
    window_.parts().favorites->refreshPeerDrives();
}

Task<void> FlowControllers::startLanSyncAsync() {
    std::shared_ptr<ILanService> service = lanService_;
    if (!service)
        co_return;
    auto start = WorkerTask::run(nullptr, CancellationToken::none(), [service] {
        try {
            service->startIfPaired(CancellationToken::none());
        } catch (const std::bad_alloc&) {
            throw;
        } catch (...) {
            // A service that cannot start leaves the window working without it.
        }
        return service->status().problem;
    });
    const LanProblem problem = co_await std::move(start);
    QString key;
    if (problem == LanProblem::KeyUnavailable || problem == LanProblem::Broken ||
        problem == LanProblem::NewerFile)
        key = QStringLiteral("sync.lan.disabled_status");
    else if (problem == LanProblem::PortsBusy)
        key = QStringLiteral("sync.lan.serving_off_status");
    if (!key.isEmpty())
        window_.showCatalogStatus(key, {}, 8.0);
}

Task<void> FlowControllers::checkUpdatesOnStartupAsync(CancellationToken token) {
    if (!window_.settings().general.checkUpdatesOnStartup || !updatesController_)
        return nothing();
    return updatesController_->checkAsync(std::move(token), true);
}

Task<bool> FlowControllers::refuseReadOnlyArchiveAsync(QString titleKey, QList<FilePanelViewModel*> panels) {
    for (FilePanelViewModel* panel : panels) {
        const FileSystemPtr fileSystem = panel ? panel->fileSystem() : nullptr;
        if (!fileSystem || fileSystem->capabilities().writable)
            continue;
        const auto* archive = dynamic_cast<const IContainedFileSystem*>(fileSystem.get());
        const QString name = archive ? archive->displayName() : panel->path();
        ITransferDialogs* dialogs = transferDialogs_;
        auto shown = dialogs->showMessageAsync(
            Loc::tr(titleKey),
            Loc::tr(QStringLiteral("error.archive_read_only_refused"), {{QStringLiteral("name"), name}}),
            std::nullopt, 0, -1, MessageIcon::Warning);
        co_await std::move(shown);
        dialogs->restoreActivePanelFocus();
        co_return true;
    }
    co_return false;
}

Task<void> FlowControllers::transferBetweenPanelsAsync(bool move) {
    // A key or menu command may still arrive while the window is being disposed.
    if (!window_.isActivePanelFiles() || !transferController_ || window_.parts().dragDrop->dropInProgress() ||
        window_.isDisposed())
        co_return;
    auto check = window_.ensurePanelShowsFilesAsync(window_.inactivePanel(), true);
    const bool files = co_await std::move(check);
    if (!files || !transferController_)
        co_return;
    QList<FilePanelViewModel*> changed{window_.inactivePanel()};
    if (move)
        changed.prepend(window_.activePanel());
    auto refusing =
        refuseReadOnlyArchiveAsync(QString::fromLatin1(move ? "error.move" : "error.copy"), changed);
    const bool refused = co_await std::move(refusing);
    if (refused || !transferController_)
        co_return;
    QPointer<TransferController> controller(transferController_);
    if (move) {
        auto moving = controller->moveAsync();
        co_await std::move(moving);
    } else {
        auto copying = controller->copyAsync();
        co_await std::move(copying);
    }
}

Task<void> FlowControllers::newFolderAsync() {
    // A key or menu command may still arrive while the window is being disposed.
    if (!window_.isActivePanelFiles() || !fileOperationsController_ || window_.isDisposed())
        co_return;
    auto refusing =
        refuseReadOnlyArchiveAsync(QStringLiteral("dialog.new_folder.title"), {window_.activePanel()});
    const bool refused = co_await std::move(refusing);
    if (refused || !fileOperationsController_)
        co_return;
    QPointer<FileOperationsController> controller(fileOperationsController_);
    auto creating = controller->newFolderAsync();
    co_await std::move(creating);
}

Task<void> FlowControllers::deleteAsync() {
    // A key or menu command may still arrive while the window is being disposed.
    if (!window_.isActivePanelFiles() || !fileOperationsController_ || window_.isDisposed())
        co_return;
    auto refusing = refuseReadOnlyArchiveAsync(QStringLiteral("error.delete"), {window_.activePanel()});
    const bool refused = co_await std::move(refusing);
    if (refused || !fileOperationsController_)
        co_return;
    QPointer<FileOperationsController> controller(fileOperationsController_);
    auto deleting = controller->deleteAsync();
    co_await std::move(deleting);
}

Task<void> FlowControllers::newTextFileAsync() {
    // A key or menu command may still arrive while the window is being disposed.
    if (!window_.isActivePanelFiles() || !previewController_ || window_.isDisposed())
        co_return;
    auto refusing =
        refuseReadOnlyArchiveAsync(QStringLiteral("error.new_text_file"), {window_.activePanel()});
    const bool refused = co_await std::move(refusing);
    if (refused || !previewController_)
        co_return;
    QPointer<PreviewController> controller(previewController_);
    auto creating = controller->newTextFileAsync();
    co_await std::move(creating);
}

Task<void> FlowControllers::pasteFromClipboardAsync() {
    // A key or menu command may still arrive while the window is being disposed.
    if (!window_.isActivePanelFiles() || window_.parts().dragDrop->dropInProgress() ||
        !fileOperationsController_ || window_.isDisposed())
        co_return;
    QPointer<FileOperationsController> controller(fileOperationsController_);
    auto pasting = controller->pasteFromClipboardAsync();
    co_await std::move(pasting);
}

Task<void> FlowControllers::showEntryStatisticsAsync(FilePanelViewModel* panel,
                                                     std::optional<FileEntry> entry) {
    if (!panel)
        throw ArgumentNullException(QStringLiteral("panel"));
    QPointer<EntryStatisticsController> statistics(functionControllers_.get<EntryStatisticsController>());
    // A key or menu command may still arrive while the window is being disposed.
    if (!statistics || window_.isDisposed())
        co_return;
    auto showing = statistics->showEntryStatisticsAsync(panel, std::move(entry));
    co_await std::move(showing);
}

Task<void> FlowControllers::showDirectoryPropertiesAsync(FilePanelViewModel* panel,
                                                         std::optional<FileEntry> entry) {
    QPointer<DiscTemplatesController> discTemplates(functionControllers_.get<DiscTemplatesController>());
    if (!discTemplates)
        co_return;
    auto showing = discTemplates->showDirectoryPropertiesAsync(panel, std::move(entry));
    co_await std::move(showing);
}

} // namespace qb
