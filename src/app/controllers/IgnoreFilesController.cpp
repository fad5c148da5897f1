/*
 * Turns the active panel's selection into escaped ignore patterns and appends them to the
 * directory's ignore file. The panel is read first, then a worker does the file work on copies of
 * the file system, directory and patterns, and the flow resumes to tell the outcome. A failure
 * ends in an error box; success goes on to the status line, the panel's own refresh and then the
 * other panels.
 */
#include "app/controllers/IgnoreFilesController.h"

#include "app/controllers/IFunctionWindow.h"
#include "app/viewmodels/FilePanelViewModel.h"
#include "app/viewmodels/PanelRefresh.h"
#include "app/viewmodels/WorkerTask.h"
#include "core/Exception.h"
#include "core/loc/Loc.h"
#include "core/qbignore/QbignorePatterns.h"
#include "core/qbignore/QbignoreStore.h"

#include <QPointer>

namespace qb {

IgnoreFilesController::IgnoreFilesController(IFunctionWindow* window, ITransferDialogs* dialogs,
                                             QObject* parent)
    : QObject(parent), frame_(window, dialogs) {}

Task<void> IgnoreFilesController::addQbignoreAsync() {
    QPointer<FilePanelViewModel> panel(frame_.window()->activePanel());
    if (!panel || !panel->fileSystem())
        co_return;
    const FileSystemPtr fileSystem = panel->fileSystem();
    const QString directory = panel->path();
    // A name written as it is would be read as a rule ("*.log" leaves out every log),
    // so each one is escaped to stand for itself.
    QStringList patterns;
    for (const FileEntry& entry : panel->selectedEntries()) {
        // The configuration folder itself and the parent entry must not become rules.
        if (entry.name == QbignoreStore::configDirectoryName || entry.name == QLatin1String(".."))
            continue;
        // A directory is escaped with a trailing slash, so a folder named "build" goes in as
        // "build/".
        patterns << QbignorePatterns::escapeLiteral(entry.isDir() ? entry.name + QLatin1Char('/')
                                                                  : entry.name);
    }
    DirectoryConfigPaths paths;
    // co_await is not allowed inside a catch block, so the handlers only keep the text and the box
    // is shown after them.
    std::optional<QString> failure;
    try {
        auto work = WorkerTask::run(this, CancellationToken::none(), [fileSystem, directory, patterns] {
            // Must come first: the append needs the ignore path this call returns.
            const DirectoryConfigPaths made =
                QbignoreStore::ensureDirectoryConfig(fileSystem.get(), directory, CancellationToken::none());
            QbignoreStore::appendIgnorePatterns(fileSystem.get(), made.ignorePath, patterns,
                                                CancellationToken::none());
            return made;
        });
        paths = co_await std::move(work);
    } catch (const OperationCanceled&) {
        co_return;
    } catch (const Exception& error) {
        failure = error.message();
    } catch (const std::exception& error) {
        failure = QString::fromUtf8(error.what());
    }
    if (failure) {
        auto box = frame_.showCriticalAsync(Loc::tr(QStringLiteral("error.qbignore")), *failure);
        co_await std::move(box);
        frame_.restoreFocus();
        co_return;
    }
    frame_.showStatus(
        Loc::tr(QStringLiteral("status.qbignore_created"), {{QStringLiteral("ignore"), paths.ignorePath},
                                                            {QStringLiteral("config"), paths.configPath}}));
    // The panel may have been destroyed during the awaits, which leaves the QPointer null; the
    // other panels are refreshed all the same.
    if (panel) {
        auto refresh = panel->refreshAsync(QbignoreStore::configDirectoryName);
        co_await std::move(refresh);
    }
    auto others = PanelRefresh::refreshOthersAsync(
        {fileSystem, {directory}, {}}, {frame_.window()->leftPanel(), frame_.window()->rightPanel()}, panel);
    co_await std::move(others);
}

} // namespace qb
