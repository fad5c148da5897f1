/*
 * Routes a main window's commands to the controllers and flows that carry them out. An operation
 * on files first asks canStartOnFiles, then looks up its controller and hands the work over; a
 * refused start gives back an empty task instead. A missing controller is reported on the status
 * line, except for the disc, video and audio tools and the terminals, which stay quiet. The help
 * and settings commands return nothing, so the tasks they start go to the window's keep.
 */
#include "app/viewmodels/FeatureFlows.h"

#include "app/controllers/FunctionsController.h"
#include "app/controllers/HelpFlow.h"
#include "app/controllers/PreviewController.h"
#include "app/controllers/SearchController.h"
#include "app/controllers/SettingsFlow.h"
#include "app/controllers/TerminalController.h"
#include "app/viewmodels/MainWindowViewModel.h"
#include "core/loc/Loc.h"

#include <QPointer>

namespace qb {

namespace {

// An empty coroutine, so that a refused command still gives its caller a task to await.
Task<void> done() {
    co_return;
}

} // namespace

FeatureFlows::FeatureFlows(MainWindowViewModel& window) : QObject(&window), window_(window) {}

void FeatureFlows::reportNotAvailable() {
    window_.showStatus(Loc::tr(QStringLiteral("status.not_available_yet")), 3);
}

bool FeatureFlows::canStartOnFiles() const {
    return window_.isActivePanelFiles() && !window_.isDisposed();
}

// Reports at the call, before the returned task is awaited. A panel that shows a list gets no
// message.
Task<void> FeatureFlows::filesOnlyNotAvailable() {
    if (window_.isActivePanelFiles())
        reportNotAvailable();
    return done();
}

// An ordinary function rather than a coroutine: the checks run as soon as it is called, and the
// controller's task goes straight to the caller. A refused start is silent while a missing
// controller is reported, so the order of the two checks decides what the user sees.
Task<void> FeatureFlows::viewAsync() {
    PreviewController* controller = window_.previewController();
    if (!canStartOnFiles())
        return done();
    // A window may run without this controller.
    if (!controller)
        return filesOnlyNotAvailable();
    return controller->viewAsync();
}

Task<void> FeatureFlows::editAsync() {
    PreviewController* controller = window_.previewController();
    if (!canStartOnFiles())
        return done();
    // A window may run without this controller.
    if (!controller)
        return filesOnlyNotAvailable();
    return controller->editAsync();
}

Task<void> FeatureFlows::newTextFileAsync() {
    PreviewController* controller = window_.previewController();
    if (!canStartOnFiles())
        return done();
    // A window may run without this controller.
    if (!controller)
        return filesOnlyNotAvailable();
    return controller->newTextFileAsync();
}

Task<void> FeatureFlows::openSearchAsync() {
    SearchController* controller = window_.searchController();
    // Tested before the controller, so a panel that shows a list ends here without a message,
    // whether or not a search controller is attached.
    if (!canStartOnFiles())
        return done();
    // A window may run without this controller.
    if (!controller)
        return filesOnlyNotAvailable();
    return controller->openSearchAsync();
}

Task<void> FeatureFlows::openSearchChangesAsync() {
    SearchController* controller = window_.searchController();
    if (!canStartOnFiles())
        return done();
    // A window may run without this controller.
    if (!controller)
        return filesOnlyNotAvailable();
    return controller->openSearchChangesAsync();
}

Task<void> FeatureFlows::compareDirectoriesAsync() {
    if (!canStartOnFiles())
        return done();
    FunctionsController* functions = window_.functionsController();
    if (!functions)
        return filesOnlyNotAvailable();
    // The callback may run after a wait for the other panel, so the controller is held by a
    // pointer that turns null if it is destroyed meanwhile.
    QPointer<FunctionsController> controller(functions);
    // Both panels must show files: the other one may show a list of connections.
    return window_.whenOtherPanelShowsFilesAsync([controller]() -> Task<void> {
        // The callback is not a coroutine itself: it only passes on the controller's task, so its
        // capture is needed no longer than this call.
        if (controller)
            return controller->compareDirectoriesAsync();
        return done();
    });
}

Task<void> FeatureFlows::compressAsync() {
    if (!canStartOnFiles())
        return done();
    // Nothing is awaited between the lookup and the call, so a plain pointer is enough here,
    // unlike in compareDirectoriesAsync.
    if (FunctionsController* functions = window_.functionsController())
        return functions->compressAsync();
    return filesOnlyNotAvailable();
}

Task<void> FeatureFlows::addQbignoreAsync() {
    if (!canStartOnFiles())
        return done();
    if (FunctionsController* functions = window_.functionsController())
        return functions->addQbignoreAsync();
    return filesOnlyNotAvailable();
}

// The media and disc tools are built: without the functions controller (a window
// that never attached it) they do nothing rather than call themselves unavailable.
Task<void> FeatureFlows::burnDiscAsync() {
    if (!canStartOnFiles())
        return done();
    if (FunctionsController* functions = window_.functionsController())
        return functions->burnDiscAsync();
    return done();
}

Task<void> FeatureFlows::convertVideoAsync() {
    if (!canStartOnFiles())
        return done();
    if (FunctionsController* functions = window_.functionsController())
        return functions->convertVideoAsync();
    return done();
}

Task<void> FeatureFlows::extractAudioAsync() {
    if (!canStartOnFiles())
        return done();
    if (FunctionsController* functions = window_.functionsController())
        return functions->extractAudioAsync();
    return done();
}

Task<void> FeatureFlows::showDirectoryPropertiesAsync(FilePanelViewModel* panel,
                                                      std::optional<FileEntry> entry) {
    // There is no canStartOnFiles check on this route: panel and entry come from the caller and
    // are passed on as they are, even a null panel.
    if (FunctionsController* functions = window_.functionsController())
        return functions->showDirectoryPropertiesAsync(panel, std::move(entry));
    // Without the controller, a call with a null panel ends silently.
    if (panel)
        reportNotAvailable();
    return done();
}

Task<void> FeatureFlows::manageTerminalsAsync() {
    // What the active panel shows does not matter for this command, so canStartOnFiles is not
    // used.
    TerminalController* controller = window_.terminalController();
    // A window may run without terminals, and a command may arrive while it is being disposed.
    if (!controller || window_.isDisposed())
        return done();
    return controller->manageTerminalsAsync();
}

Task<void> FeatureFlows::newConnectionAsync() {
    reportNotAvailable();
    return done();
}

Task<void> FeatureFlows::manageConnectionsAsync() {
    reportNotAvailable();
    return done();
}

void FeatureFlows::showHelp() {
    // The flow is looked up at each call rather than stored, and a null result leads to the status
    // message.
    if (HelpFlow* flow = HelpFlow::of(&window_))
        window_.keep(flow->showHelpAsync());
    else
        reportNotAvailable();
}

void FeatureFlows::showAbout() {
    if (HelpFlow* flow = HelpFlow::of(&window_))
        flow->showAbout();
    else
        reportNotAvailable();
}

void FeatureFlows::showSystemInfo() {
    if (HelpFlow* flow = HelpFlow::of(&window_))
        window_.keep(flow->showSystemInfoAsync(), QStringLiteral("dialog.system_info.title"));
    else
        reportNotAvailable();
}

void FeatureFlows::showSettings() {
    if (SettingsFlow* flow = SettingsFlow::of(&window_))
        window_.keep(flow->showSettingsAsync());
    else
        reportNotAvailable();
}

void FeatureFlows::showKeyboardShortcuts() {
    if (SettingsFlow* flow = SettingsFlow::of(&window_))
        window_.keep(flow->showKeyboardShortcutsAsync());
    else
        reportNotAvailable();
}

} // namespace qb
