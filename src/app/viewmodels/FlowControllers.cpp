/*
 * Builds a main window's controllers and runs the checks that come before its file flows. The
 * attach methods validate their arguments, refuse a repeat, then create controllers as QObject
 * children of this object and keep plain pointers to them. attachTransfers has to come before the
 * other controller attaches, which pass on the transfer dialogs it stores; attachLanSync stands
 * apart and may be repeated. The flow coroutines test that their controller exists, call
 * refuseReadOnlyArchiveAsync where a panel's content would change, and then await the controller.
 * LAN notifications arrive on the service's threads and reach the window through a relay.
 */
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

// A task with no work in it, so that checkUpdatesOnStartupAsync, a plain function rather than a
// coroutine, still has something to return when there is nothing to check.
Task<void> nothing() {
    co_return;
}

} // namespace

// The commands are registered before a single controller is attached, so a flow can be called
// while its controller pointer is still null; that is why the flows below test the pointer first.
// The window's command registry must already exist at this point.
FlowControllers::FlowControllers(MainWindowViewModel& window, std::shared_ptr<IDelayScheduler> scheduler)
    : QObject(&window), window_(window), scheduler_(std::move(scheduler)) {
    registerCommands(window_.commands());
}

// Each controller is made once, with the window: a second attach is a programming
// error, so no flow ever finds its controller replaced under an await.
void FlowControllers::refuseSecondAttach(const void* attached, const char* what) {
    // Takes an untyped pointer so that one check serves controllers of unrelated classes. A
    // repeated attachSearch, for example, throws with a message that starts with "attachSearch:".
    if (attached)
        throw InvalidOperationException(
            QStringLiteral("%1: the window's controllers are made once, with the window.")
                .arg(QLatin1String(what)));
}

TransferController* FlowControllers::attachTransfers(ITransferDialogs* dialogs,
                                                     IFileOperationDialogs* fileOperationDialogs,
                                                     MountTable* mountTable,
                                                     std::shared_ptr<PlatformActions> platformActions) {
    // Either missing object is reported under the same name, "dialogs". The checks come before the
    // first assignment, so a refused call leaves this object as it was.
    if (!dialogs || !fileOperationDialogs)
        throw ArgumentNullException(QStringLiteral("dialogs"));
    // The two controllers are made together, so testing the transfer controller alone covers the
    // file-operations controller too.
    refuseSecondAttach(transferController_, "attachTransfers");
    // The other attaches read this pointer as the sign that attachTransfers has run, and hand the
    // same dialogs to their own controllers.
    transferDialogs_ = dialogs;
    transferController_ = new TransferController(&window_, dialogs, scheduler_.get(), mountTable, this);
    fileOperationsController_ = new FileOperationsController(
        &window_, fileOperationDialogs, std::move(platformActions), scheduler_.get(), this);
    // Both controllers work with the window's own operations object; attachUpdates passes the same
    // one to the updates controller.
    transferController_->setOperations(window_.operations(), &window_);
    fileOperationsController_->setOperations(window_.operations(), &window_);
    return transferController_;
}

SearchController* FlowControllers::attachSearch(ISearchDialogs* searchDialogs) {
    // The order of the checks decides the error: a null seam is reported as a bad argument even
    // when attachTransfers has not run yet.
    if (!searchDialogs)
        throw ArgumentNullException(QStringLiteral("searchDialogs"));
    // Search is the one attach that also hands on the transfer controller itself, not just the
    // dialogs, so it tests both pointers.
    if (!transferDialogs_ || !transferController_)
        throw InvalidOperationException(QStringLiteral(
            "Najpierw AttachTransfers — komunikaty i kopiowanie idą przez kontroler transferu."));
    refuseSecondAttach(searchController_, "attachSearch");
    searchController_ =
        new SearchController(&window_, transferDialogs_, searchDialogs, transferController_, this);
    return searchController_;
}

TerminalController* FlowControllers::attachTerminals(ITerminalDialogs* terminalDialogs,
                                                     std::shared_ptr<TerminalLauncher> launcher) {
    if (!terminalDialogs)
        throw ArgumentNullException(QStringLiteral("terminalDialogs"));
    if (!transferDialogs_)
        throw InvalidOperationException(
            QStringLiteral("Najpierw AttachTransfers — komunikaty i fokus idą tym samym szwem."));
    refuseSecondAttach(terminalController_, "attachTerminals");
    // The launcher is moved into the controller; no reference to it is kept here.
    terminalController_ =
        new TerminalController(&window_, transferDialogs_, terminalDialogs, std::move(launcher), this);
    return terminalController_;
}

PreviewController* FlowControllers::attachPreview(IPreviewDialogs* previewDialogs) {
    if (!previewDialogs)
        throw ArgumentNullException(QStringLiteral("previewDialogs"));
    // transferDialogs_ being set is also what lets newTextFileAsync use refuseReadOnlyArchiveAsync
    // later: a preview controller cannot exist without those dialogs.
    if (!transferDialogs_)
        throw InvalidOperationException(QStringLiteral(
            "AttachTransfers first: the preview shows its messages through the transfer dialogs."));
    refuseSecondAttach(previewController_, "attachPreview");
    previewController_ =
        new PreviewController(&window_, transferDialogs_, previewDialogs, scheduler_.get(), this);
    return previewController_;
}

namespace {

// The idle branch for the command handlers below: they must return a Task<void> even when the
// active panel shows no files.
Task<void> noFlow() {
    co_return;
}

// Whether the window handed over the dialogs of every Functions flow.
bool isComplete(const FunctionDialogs& dialogs) {
    // One missing entry fails the whole set, so attachFunctions never makes just some of its
    // controllers for lack of dialogs.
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
    // There is no single pointer to test here, so a filled collection stands for "attached".
    // Passing this merely supplies a non-null value; refuseSecondAttach does not look into it.
    refuseSecondAttach(functionControllers_.all().isEmpty() ? nullptr : this, "attachFunctions");
    // The dialogs are moved into the member first and read back from there. The parameter has been
    // moved from after this line, so the code below must use the dialogs reference.
    functionDialogs_ = std::move(functionDialogs);
    const FunctionDialogs& dialogs = functionDialogs_;
    auto* compress =
        new CompressController(&window_, transferDialogs_, dialogs.get<ICompressDialogs>(), this);
    auto* compare = new CompareController(&window_, transferDialogs_, dialogs.get<ICompareDialogs>(), this);
    auto* statistics = new EntryStatisticsController(&window_, transferDialogs_,
                                                     dialogs.get<IEntryStatisticsDialogs>(), this);
    auto* ignoreFiles = new IgnoreFilesController(&window_, transferDialogs_, this);
    // Made before the video and audio controllers because both receive it in their constructors
    // and share this one runner.
    auto* media = new MediaRunner(&window_, transferDialogs_, dialogs.get<IMediaDialogs>(), this);
    auto* video =
        new VideoConversionController(&window_, transferDialogs_, dialogs.get<IMediaDialogs>(), media, this);
    auto* audio =
        new AudioExtractionController(&window_, transferDialogs_, dialogs.get<IMediaDialogs>(), media, this);
    auto* burn = new BurnDiscController(&window_, transferDialogs_, dialogs.get<IBurnDiscDialogs>(), this);
    burn->setScheduler(scheduler_.get());
    // Without a given burner the setter is skipped, so a null pointer never overwrites what the
    // controller has by itself.
    if (burner)
        burn->setBurner(std::move(burner));
    // No command is registered for this controller below; it is reached through
    // showDirectoryPropertiesAsync, which looks it up by type.
    auto* discTemplates =
        new DiscTemplatesController(&window_, transferDialogs_, dialogs.get<IDiscTemplateDialogs>(), this);
    // The list type is spelled out because the nine pointers have different classes and no common
    // type would be deduced. Once they are added, get<T>() finds them and a second attach is
    // refused.
    for (QObject* controller : std::initializer_list<QObject*>{compress, compare, statistics, ignoreFiles,
                                                               media, video, audio, burn, discTemplates})
        functionControllers_.add(controller);

    // A command that comes while the window closes starts its flow in the window's
    // cancelled scope, where it ends before its first line; the file tools refuse a
    // panel that shows a list.
    MainWindowViewModel& w = window_;
    CommandRegistry& commands = w.commands();
    // Evaluated each time a command runs, not when it is registered, so it follows the panel that
    // is active at that moment. It captures the window itself, which outlives this function's
    // locals.
    const auto onFiles = [&w] { return w.isActivePanelFiles(); };
    // Registers a command that calls one member function of one controller. For "compress" the
    // handler runs compress->compressAsync() if the active panel shows files, and otherwise
    // returns the empty task. The handler copies the controller pointer and the member pointer,
    // since it runs long after this function has returned.
    const auto flow = [&commands, onFiles](const QString& id, auto* controller, auto start,
                                           const QString& errorTitleKey = QStringLiteral("error.generic")) {
        commands.addFlow(
            id,
            [onFiles, controller, start]() -> Task<void> {
                return onFiles() ? (controller->*start)() : noFlow();
            },
            errorTitleKey);
    };
    // Registered by hand because comparing needs a condition on both panels, while the flow helper
    // tests the active one alone.
    commands.addFlow(QStringLiteral("compare_directories"), [&w, onFiles, compare]() -> Task<void> {
        if (!onFiles())
            return noFlow();
        // Both panels must show files: the other one may show a list of connections.
        return w.parts().savedItems->whenOtherPanelShowsFilesAsync(
            [compare]() -> Task<void> { return compare->compareDirectoriesAsync(); });
    });
    flow(QStringLiteral("compress"), compress, &CompressController::compressAsync);
    flow(QStringLiteral("add_qbignore"), ignoreFiles, &IgnoreFilesController::addQbignoreAsync);
    flow(QStringLiteral("burn_disc"), burn, &BurnDiscController::burnDiscAsync);
    flow(QStringLiteral("convert_video"), video, &VideoConversionController::convertVideoAsync);
    flow(QStringLiteral("extract_audio"), audio, &AudioExtractionController::extractAudioAsync);
    // The one command here with its own error title; the others registered through the helper fall
    // back to "error.generic".
    flow(QStringLiteral("entry_statistics"), statistics, &EntryStatisticsController::entryStatisticsAsync,
         QStringLiteral("error.entry_stats"));
    return functionControllers_;
}

UpdatesController* FlowControllers::attachUpdates(std::shared_ptr<IAppUpdates> updates) {
    if (!updates)
        throw ArgumentNullException(QStringLiteral("updates"));
    if (!transferDialogs_)
        throw InvalidOperationException(
            QStringLiteral("Najpierw AttachTransfers — komunikaty i pytania idą tym samym szwem."));
    refuseSecondAttach(updatesController_, "attachUpdates");
    // Kept here as well as given to the controller, because updates() hands the service out to
    // callers.
    updates_ = std::move(updates);
    updatesController_ = new UpdatesController(&window_, transferDialogs_, updates_, this);
    updatesController_->setOperations(window_.operations(), &window_);
    return updatesController_;
}

InstallController* FlowControllers::attachInstall(std::shared_ptr<IAppInstall> install) {
    if (!install)
        throw ArgumentNullException(QStringLiteral("install"));
    if (!transferDialogs_)
        throw InvalidOperationException(
            QStringLiteral("Najpierw AttachTransfers — pytanie i komunikaty idą tym samym szwem."));
    refuseSecondAttach(installController_, "attachInstall");
    // Unlike the updates service, the install object is moved straight on and not kept in a member
    // here.
    installController_ = new InstallController(&window_, transferDialogs_, std::move(install), this);
    return installController_;
}

// The handlers are disconnected while lanService_ and the relay still exist; members are destroyed
// only after this body has finished.
FlowControllers::~FlowControllers() {
    detachLanSync();
}

// Disconnects this object's handlers from the current service but keeps the service pointer. It
// can be called repeatedly: after the first call both ids are -1 and nothing is disconnected
// again.
void FlowControllers::detachLanSync() {
    if (!lanService_)
        return;
    // A negative id means "not connected", so 0 counts as a real handler and is disconnected.
    if (lanServedHandler_ >= 0)
        lanService_->disconnectServed(lanServedHandler_);
    if (lanChangedHandler_ >= 0)
        lanService_->disconnectChanged(lanChangedHandler_);
    lanServedHandler_ = lanChangedHandler_ = -1;
}

void FlowControllers::attachLanSync(std::shared_ptr<ILanService> service) {
    if (!service)
        throw ArgumentNullException(QStringLiteral("lanSync"));
    // Must come before lanService_ is replaced: the stored ids belong to the old service and would
    // mean nothing, or name another handler, on the new one.
    detachLanSync();
    lanService_ = std::move(service);
    // The service notifies on its own threads; a handler that runs while this window
    // goes away posts into a relay that dies with it, so nothing reaches a gone window.
    lanRelay_ = std::make_shared<UiThreadRelay>();
    // The handlers hold the relay weakly. With a shared pointer the service would keep it alive
    // through its handlers, and posts would go on after this object had dropped it.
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
    // Rereads the peers through the favorites part instead of carrying data in the notification,
    // so several queued refreshes all end with the current state.
    const auto refreshPeers = whileAlive(this, [this] {
        if (!window_.isDisposed())
            window_.parts().favorites->refreshPeerDrives();
    });
    // The handler does no window work itself: it runs on the service's thread, so it only locks
    // the relay and posts.
    lanServedHandler_ = lanService_->connectServed([relay, showServed](const LanServedEventArgs& served) {
        const std::shared_ptr<UiThreadRelay> target = relay.lock();
        if (!target)
            return;
        // The name and the flag are copied into the posted call, because the event arguments are a
        // reference that need not outlive this handler.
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
    // Shows the peers that are known already; the change handler would bring them only with the
    // next notification.
    window_.parts().favorites->refreshPeerDrives();
}

// Starts the attached service away from the UI thread, then reports on the status line a problem
// the user should know of. Without a service it ends at once.
Task<void> FlowControllers::startLanSyncAsync() {
    // A local shared pointer, copied again into the worker's lambda, keeps this service alive
    // through the wait even if attachLanSync puts another one in its place.
    std::shared_ptr<ILanService> service = lanService_;
    if (!service)
        co_return;
    auto start = WorkerTask::run(nullptr, CancellationToken::none(), [service] {
        try {
            // Failures other than lack of memory are dropped here, and the status is read
            // afterwards in either case. The user therefore learns of a failed start through the
            // reported problem, not through an exception.
            service->startIfPaired(CancellationToken::none());
        } catch (const std::bad_alloc&) {
            // Running out of memory is no fault of the service, so it goes on to the caller
            // instead of being swallowed by the handler below.
            throw;
        } catch (...) {
            // A service that cannot start leaves the window working without it.
        }
        return service->status().problem;
    });
    const LanProblem problem = co_await std::move(start);
    // Stays empty for a problem not listed below, and an empty key shows nothing. PortsBusy gets a
    // text of its own, while the three others share one.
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
    // The setting is read at each call, so a change counts the next time. A missing controller is
    // treated like a switched-off check, not as an error.
    if (!window_.settings().general.checkUpdatesOnStartup || !updatesController_)
        return nothing();
    return updatesController_->checkAsync(std::move(token), true);
}

// Goes through the panels in the given order and stops at the first one that cannot be written, so
// the user sees one message at most. Callers must have tested a controller beforehand:
// transferDialogs_ is used without a null check, and those controllers exist only once it is set.
Task<bool> FlowControllers::refuseReadOnlyArchiveAsync(QString titleKey, QList<FilePanelViewModel*> panels) {
    for (FilePanelViewModel* panel : panels) {
        // A null panel and a panel without a file system are both skipped, as there is nothing in
        // them to refuse.
        const FileSystemPtr fileSystem = panel ? panel->fileSystem() : nullptr;
        // For a move from a writable folder into a read-only archive, the first panel is skipped
        // here and the second one gets the warning.
        if (!fileSystem || fileSystem->capabilities().writable)
            continue;
        // The file system is held by fileSystem during the cast and the name lookup. One that is
        // not contained in another has no display name to offer, so the panel's path stands in.
        const auto* archive = dynamic_cast<const IContainedFileSystem*>(fileSystem.get());
        const QString name = archive ? archive->displayName() : panel->path();
        ITransferDialogs* dialogs = transferDialogs_;
        auto shown = dialogs->showMessageAsync(
            Loc::tr(titleKey),
            Loc::tr(QStringLiteral("error.archive_read_only_refused"), {{QStringLiteral("name"), name}}),
            std::nullopt, 0, -1, MessageIcon::Warning);
        co_await std::move(shown);
        // The focus goes back only after the message has been closed; the caller then ends its
        // flow on true.
        dialogs->restoreActivePanelFocus();
        co_return true;
    }
    co_return false;
}

// The flows below belong to this part, so a command that comes while the window closes
// starts them in its cancelled scope, where they end before their first line; the
// controllers were made once with the window and are there after every await.

Task<void> FlowControllers::transferBetweenPanelsAsync(bool move) {
    // The cheap tests come first and end the flow without a message. A running drop blocks copy
    // and move so that two transfers are not started over each other.
    if (!window_.isActivePanelFiles() || !transferController_ || window_.parts().dragDrop->dropInProgress())
        co_return;
    // Checked before the read-only test, because a panel that shows a list has no target folder to
    // test.
    auto check = window_.ensurePanelShowsFilesAsync(window_.inactivePanel(), true);
    const bool files = co_await std::move(check);
    if (!files)
        co_return;
    // Lists the panels whose content would change. A copy changes the inactive one alone; a move
    // also removes from the active one, which is put first, so a read-only source is reported
    // before a read-only target.
    QList<FilePanelViewModel*> changed{window_.inactivePanel()};
    if (move)
        changed.prepend(window_.activePanel());
    auto refusing =
        refuseReadOnlyArchiveAsync(QString::fromLatin1(move ? "error.move" : "error.copy"), changed);
    const bool refused = co_await std::move(refusing);
    if (refused)
        co_return;
    if (move) {
        auto moving = transferController_->moveAsync();
        co_await std::move(moving);
    } else {
        auto copying = transferController_->copyAsync();
        co_await std::move(copying);
    }
}

Task<void> FlowControllers::newFolderAsync() {
    // Both conditions are tested before the first await, so a command that does not apply ends
    // without showing anything.
    if (!window_.isActivePanelFiles() || !fileOperationsController_)
        co_return;
    auto refusing =
        refuseReadOnlyArchiveAsync(QStringLiteral("dialog.new_folder.title"), {window_.activePanel()});
    const bool refused = co_await std::move(refusing);
    if (refused)
        co_return;
    auto creating = fileOperationsController_->newFolderAsync();
    co_await std::move(creating);
}

// Only the active panel is tested for a read-only archive, since a delete leaves the other one
// out. The refusal comes before the controller is called, so the user is not asked to confirm
// something that cannot be done.
Task<void> FlowControllers::deleteAsync() {
    if (!window_.isActivePanelFiles() || !fileOperationsController_)
        co_return;
    auto refusing = refuseReadOnlyArchiveAsync(QStringLiteral("error.delete"), {window_.activePanel()});
    const bool refused = co_await std::move(refusing);
    if (refused)
        co_return;
    auto deleting = fileOperationsController_->deleteAsync();
    co_await std::move(deleting);
}

Task<void> FlowControllers::newTextFileAsync() {
    // New text files are made by the preview controller, so this flow depends on attachPreview and
    // not on the file-operations controller.
    if (!window_.isActivePanelFiles() || !previewController_)
        co_return;
    auto refusing =
        refuseReadOnlyArchiveAsync(QStringLiteral("error.new_text_file"), {window_.activePanel()});
    const bool refused = co_await std::move(refusing);
    if (refused)
        co_return;
    auto creating = previewController_->newTextFileAsync();
    co_await std::move(creating);
}

Task<void> FlowControllers::pasteFromClipboardAsync() {
    // A paste is held back during a drop, like copy and move. This method makes no read-only test
    // of its own before it hands over to the controller.
    if (!window_.isActivePanelFiles() || window_.parts().dragDrop->dropInProgress() ||
        !fileOperationsController_)
        co_return;
    auto pasting = fileOperationsController_->pasteFromClipboardAsync();
    co_await std::move(pasting);
}

Task<void> FlowControllers::showEntryStatisticsAsync(FilePanelViewModel* panel,
                                                     std::optional<FileEntry> entry) {
    // A null panel is an error even when no statistics controller is attached, because this test
    // comes before the lookup.
    if (!panel)
        throw ArgumentNullException(QStringLiteral("panel"));
    // The lookup by type gives null until attachFunctions has filled the collection, and the flow
    // then ends quietly.
    EntryStatisticsController* statistics = functionControllers_.get<EntryStatisticsController>();
    if (!statistics)
        co_return;
    auto showing = statistics->showEntryStatisticsAsync(panel, std::move(entry));
    co_await std::move(showing);
}

Task<void> FlowControllers::showDirectoryPropertiesAsync(FilePanelViewModel* panel,
                                                         std::optional<FileEntry> entry) {
    // Differs from the statistics flow in that the panel is passed on untested; without the
    // controller the call ends before the panel is used.
    DiscTemplatesController* discTemplates = functionControllers_.get<DiscTemplatesController>();
    if (!discTemplates)
        co_return;
    auto showing = discTemplates->showDirectoryPropertiesAsync(panel, std::move(entry));
    co_await std::move(showing);
}

} // namespace qb
