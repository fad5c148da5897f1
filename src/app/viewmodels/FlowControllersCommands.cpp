// The commands of the flows that have controllers of their own. Each checks at its run
// what the window checks before the hand-over (a key or menu command may still arrive
// while the window is being disposed; the file tools refuse a panel that shows a list)
// and then goes to its controller; a window that never attached that controller does
// nothing.

#include "app/controllers/AudioExtractionController.h"
#include "app/controllers/BurnDiscController.h"
#include "app/controllers/CompareController.h"
#include "app/controllers/CompressController.h"
#include "app/controllers/EntryStatisticsController.h"
#include "app/controllers/IgnoreFilesController.h"
#include "app/controllers/PreviewController.h"
#include "app/controllers/SearchController.h"
#include "app/controllers/TerminalController.h"
#include "app/controllers/UpdatesController.h"
#include "app/controllers/VideoConversionController.h"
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
    const auto onFiles = [&w] { return w.isActivePanelFiles() && !w.isDisposed(); };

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
    commands.addFlow(QStringLiteral("new_text_file"), [this, onFiles] {
        return onFiles() && previewController_ ? previewController_->newTextFileAsync() : done();
    });

    commands.addFlow(QStringLiteral("search"), [this, onFiles] {
        return onFiles() && searchController_ ? searchController_->openSearchAsync() : done();
    });
    commands.addFlow(QStringLiteral("search_changes"), [this, onFiles] {
        return onFiles() && searchController_ ? searchController_->openSearchChangesAsync() : done();
    });

    commands.addFlow(QStringLiteral("terminals"), [this, &w] {
        return terminalController_ && !w.isDisposed() ? terminalController_->manageTerminalsAsync() : done();
    });

    commands.addFlow(QStringLiteral("check_updates"), [this] {
        return updatesController_ ? updatesController_->checkAsync(CancellationToken(), false) : done();
    });

    commands.addFlow(QStringLiteral("compare_directories"), [this, &w, onFiles]() -> Task<void> {
        if (!onFiles() || !functionControllers_.compare)
            return done();
        QPointer<CompareController> controller(functionControllers_.compare);
        // Both panels must show files: the other one may show a list of connections.
        return w.savedItems()->whenOtherPanelShowsFilesAsync([controller]() -> Task<void> {
            return controller ? controller->compareDirectoriesAsync() : done();
        });
    });
    commands.addFlow(QStringLiteral("compress"), [this, onFiles] {
        return onFiles() && functionControllers_.compress ? functionControllers_.compress->compressAsync()
                                                          : done();
    });
    commands.addFlow(QStringLiteral("add_qbignore"), [this, onFiles] {
        return onFiles() && functionControllers_.ignoreFiles
                   ? functionControllers_.ignoreFiles->addQbignoreAsync()
                   : done();
    });
    commands.addFlow(QStringLiteral("burn_disc"), [this, onFiles] {
        return onFiles() && functionControllers_.burnDisc ? functionControllers_.burnDisc->burnDiscAsync()
                                                          : done();
    });
    commands.addFlow(QStringLiteral("convert_video"), [this, onFiles] {
        return onFiles() && functionControllers_.videoConversion
                   ? functionControllers_.videoConversion->convertVideoAsync()
                   : done();
    });
    commands.addFlow(QStringLiteral("extract_audio"), [this, onFiles] {
        return onFiles() && functionControllers_.audioExtraction
                   ? functionControllers_.audioExtraction->extractAudioAsync()
                   : done();
    });
    commands.addFlow(
        QStringLiteral("entry_statistics"),
        [this, onFiles] {
            return onFiles() && functionControllers_.entryStatistics
                       ? functionControllers_.entryStatistics->entryStatisticsAsync()
                       : done();
        },
        QStringLiteral("error.entry_stats"));
}

} // namespace qb
