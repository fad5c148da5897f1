// The commands of the flows that have controllers of their own. Each checks at its run
// what the window checks before the hand-over (the file tools refuse a panel that shows
// a list) and then goes to its controller; a window that never attached that controller
// does nothing. A key or menu command that still arrives while the window closes starts
// its flow in the window's cancelled scope, where it ends before its first line.

#include "app/controllers/PreviewController.h"
#include "app/controllers/SearchController.h"
#include "app/controllers/TerminalController.h"
#include "app/controllers/UpdatesController.h"
#include "app/viewmodels/CommandRegistry.h"
#include "app/viewmodels/FlowControllers.h"
#include "app/viewmodels/MainWindowViewModel.h"
#include "app/viewmodels/PanelSavedItems.h"

#include <QPointer>

namespace qb {

namespace {

Task<void> done() {
    co_return;
}

} // namespace

void FlowControllers::registerCommands(CommandRegistry& commands) {
    MainWindowViewModel& w = window_;
    const auto onFiles = [&w] { return w.isActivePanelFiles(); };

    commands.addFlow(
        QStringLiteral("copy"), [this] { return transferBetweenPanelsAsync(false); },
        QStringLiteral("error.copy"));
    commands.addFlow(
        QStringLiteral("move"), [this] { return transferBetweenPanelsAsync(true); },
        QStringLiteral("error.move"));
    commands.addFlow(QStringLiteral("new_folder"), [this] { return newFolderAsync(); });
    commands.addFlow(
        QStringLiteral("delete"), [this] { return deleteAsync(); }, QStringLiteral("error.delete"));
    commands.addFlow(
        QStringLiteral("paste_clipboard"), [this] { return pasteFromClipboardAsync(); },
        QStringLiteral("error.paste_clipboard"));

    commands.addFlow(QStringLiteral("view"), [this, onFiles] {
        return onFiles() && previewController_ ? previewController_->viewAsync() : done();
    });
    commands.addFlow(QStringLiteral("edit"), [this, onFiles] {
        return onFiles() && previewController_ ? previewController_->editAsync() : done();
    });
    commands.addFlow(QStringLiteral("new_text_file"), [this] { return newTextFileAsync(); });

    commands.addFlow(QStringLiteral("search"), [this, onFiles] {
        return onFiles() && searchController_ ? searchController_->openSearchAsync() : done();
    });
    commands.addFlow(QStringLiteral("search_changes"), [this, onFiles] {
        return onFiles() && searchController_ ? searchController_->openSearchChangesAsync() : done();
    });

    commands.addFlow(QStringLiteral("terminals"), [this] {
        return terminalController_ ? terminalController_->manageTerminalsAsync() : done();
    });

    commands.addFlow(QStringLiteral("check_updates"), [this] {
        return updatesController_ ? updatesController_->checkAsync(CancellationToken(), false) : done();
    });
}

} // namespace qb
