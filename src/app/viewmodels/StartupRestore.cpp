#include "app/viewmodels/StartupRestore.h"

#include "app/viewmodels/FilePanelViewModel.h"
#include "app/viewmodels/MainWindowViewModel.h"
#include "app/viewmodels/WindowConfiguration.h"
#include "core/configuration/UserHome.h"

#include "app/viewmodels/WorkerTask.h"

#include <QPointer>

namespace qb {

StartupRestore::StartupRestore(MainWindowViewModel& window, WindowConfiguration& settings)
    : QObject(&window), window_(window), settings_(settings) {}

Task<QString> StartupRestore::resolveLocalPathAsync(QString savedPath) {
    const QString home = window_.homeDirectory();
    if (savedPath.isNull())
        co_return home;
    const QString expanded = UserHome::expand(savedPath.trimmed(), home);
    if (expanded.isEmpty())
        co_return home;
    FileSystemPtr fileSystem = window_.localFileSystem();
    // Every awaited call is held in a named local first: g++ 12 corrupts coroutine
    // frames that await temporaries. A window closed meanwhile ends the await with a
    // cancellation; nothing after it uses the window.
    auto check = WorkerTask::run(this, CancellationToken::none(), [fileSystem, expanded] {
        try {
            CancellationToken token;
            return fileSystem->exists(expanded, token) && fileSystem->isDirectory(expanded, token);
        } catch (const std::exception&) {
            // Unreadable or gone: the panel starts in the home directory instead.
            return false;
        }
    });
    const bool usable = co_await std::move(check);
    if (usable)
        co_return expanded;
    co_return home;
}

Task<QString> StartupRestore::restorePanelAsync(FilePanelViewModel* panel, QString savedPath) {
    QPointer<FilePanelViewModel> guard(panel);
    auto resolving = resolveLocalPathAsync(savedPath);
    const QString path = co_await std::move(resolving);
    if (!guard)
        co_return path;
    auto navigation = panel->navigateToAsync(path);
    const quint32 restoring = panel->navigationGeneration();
    const bool shown = co_await std::move(navigation);
    if (!guard)
        co_return path;
    // A navigation the user started meanwhile supersedes ours; sending the panel home
    // then would undo the user's choice.
    if (!shown && panel->navigationGeneration() == restoring) {
        auto home = panel->navigateToAsync(window_.homeDirectory());
        co_await std::move(home);
    }
    if (!guard)
        co_return path;
    co_return panel->path();
}

Task<void> StartupRestore::restoreAsync() {
    settings_.setSaveSuppressed(true);
    // A window that closes meanwhile ends the awaits below while this object still lives.
    running_ = true;
    try {
        auto leftRestore = restorePanelAsync(window_.leftPanel(), settings_.values().panels.leftPath);
        const QString left = co_await std::move(leftRestore);
        settings_.values().panels.leftPath = left;
        auto rightRestore = restorePanelAsync(window_.rightPanel(), settings_.values().panels.rightPath);
        const QString right = co_await std::move(rightRestore);
        settings_.values().panels.rightPath = right;
    } catch (...) {
        running_ = false;
        settings_.setSaveSuppressed(false);
        throw;
    }
    running_ = false;
    settings_.setSaveSuppressed(false);
}

} // namespace qb
