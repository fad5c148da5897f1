#include "app/viewmodels/StartupRestore.h"

#include "app/viewmodels/FilePanelViewModel.h"
#include "app/viewmodels/MainWindowViewModel.h"
#include "app/viewmodels/OwnedCallback.h"
#include "app/viewmodels/WindowConfiguration.h"
#include "core/configuration/UserHome.h"
#include "core/loc/Loc.h"
#include "core/scheduling/IDelayScheduler.h"

#include "app/viewmodels/WorkerTask.h"

#include <QPromise>

#include <memory>
#include <optional>

namespace qb {

namespace {

// The check of a saved place and the time limit race; the first to end decides.
struct PlaceCheck {
    PlaceCheck() { decided.start(); }
    QPromise<void> decided;
    std::optional<bool> usable;
    void decide() {
        if (!decided.future().isFinished())
            decided.finish();
    }
};

} // namespace

StartupRestore::StartupRestore(MainWindowViewModel& window, WindowConfiguration& settings)
    : QObject(&window), window_(window), settings_(settings) {}

Task<QString> StartupRestore::resolveLocalPathAsync(QString savedPath) {
    auto resolving = resolveAsync(std::move(savedPath));
    const ResolvedPlace place = co_await std::move(resolving);
    co_return place.path;
}

Task<StartupRestore::ResolvedPlace> StartupRestore::resolveAsync(QString savedPath) {
    const QString home = window_.homeDirectory();
    if (savedPath.isNull())
        co_return ResolvedPlace{home, QString()};
    const QString expanded = UserHome::expand(savedPath.trimmed(), home);
    if (expanded.isEmpty())
        co_return ResolvedPlace{home, QString()};
    auto check = std::make_shared<PlaceCheck>();
    // The check runs on by itself; a mount that never answers keeps only its own thread.
    // Every awaited call is held in a named local first: g++ 12 corrupts coroutine
    // frames that await temporaries. A window closed meanwhile ends the awaits with a
    // cancellation; nothing after them uses the window.
    auto checking = [](StartupRestore* self, FileSystemPtr fileSystem, QString path,
                       std::shared_ptr<PlaceCheck> check) -> Task<void> {
        auto work = WorkerTask::run(self, CancellationToken::none(), [fileSystem, path] {
            try {
                CancellationToken token;
                return fileSystem->exists(path, token) && fileSystem->isDirectory(path, token);
            } catch (const std::exception&) {
                // Unreadable or gone: the panel starts in the home directory instead.
                return false;
            }
        });
        const bool usable = co_await std::move(work);
        check->usable = usable;
        check->decide();
    }(this, window_.localFileSystem(), expanded, check);
    Q_UNUSED(checking);
    const DelayHandle limit =
        window_.scheduler()->schedule(placeCheckLimit, whileAlive(this, [check] { check->decide(); }));
    QFuture<void> decided = check->decided.future();
    co_await std::move(decided);
    limit->dispose();
    if (!check->usable)
        co_return ResolvedPlace{home, expanded};
    if (*check->usable)
        co_return ResolvedPlace{expanded, QString()};
    co_return ResolvedPlace{home, QString()};
}

Task<QString> StartupRestore::restorePanelAsync(FilePanelViewModel* panel, QString savedPath) {
    QPointer<FilePanelViewModel> guard(panel);
    auto resolving = resolveAsync(savedPath);
    const ResolvedPlace place = co_await std::move(resolving);
    const QString path = place.path;
    if (!guard)
        co_return path;
    // Escape while the start folder loads is no choice of another place.
    auto left = std::make_shared<bool>(false);
    const QMetaObject::Connection leaving =
        connect(panel, &FilePanelViewModel::loadingLeft, this, [left] { *left = true; });
    auto navigation = panel->navigateToAsync(path);
    const quint32 restoring = panel->navigationGeneration();
    bool shown = false;
    try {
        shown = co_await std::move(navigation);
    } catch (...) {
        disconnect(leaving);
        throw;
    }
    disconnect(leaving);
    if (!guard)
        co_return path;
    // A navigation the user started meanwhile supersedes ours; sending the panel home
    // then would undo the user's choice.
    const bool undisturbed = panel->navigationGeneration() == restoring;
    // The user stopped the wait and did nothing else: the panel shows home, and the
    // start folder stays the one to open next time.
    const bool leftByUser = !shown && *left && panel->navigationGeneration() == restoring + 1;
    if (!shown && (undisturbed || leftByUser)) {
        auto home = panel->navigateToAsync(window_.homeDirectory());
        co_await std::move(home);
    }
    if (!guard)
        co_return path;
    if (leftByUser && path != window_.homeDirectory()) {
        keepSavedPlace(panel, panel->path());
        panel->addToPathHistory(path);
    }
    if (!place.unreachable.isEmpty() && undisturbed) {
        keepSavedPlace(panel, panel->path());
        panel->addToPathHistory(place.unreachable);
        window_.showStatus(Loc::tr(QStringLiteral("status.start_folder_unreachable"),
                                   {{QStringLiteral("path"), place.unreachable}}));
    }
    co_return panel->path();
}

bool StartupRestore::keepsSavedPlace(const FilePanelViewModel* panel) const {
    for (const KeptPlace& place : kept_) {
        if (place.panel == panel)
            return true;
    }
    return false;
}

void StartupRestore::keepSavedPlace(FilePanelViewModel* panel, const QString& startedAt) {
    forgetKeptPlace(panel);
    KeptPlace place{panel, {}};
    // Another folder shown is the user's choice of place; a refresh of the start folder is not.
    place.moved = connect(panel, &FilePanelViewModel::directoryChanged, this,
                          [this, panel, startedAt](const QString& path) {
                              if (path != startedAt)
                                  forgetKeptPlace(panel);
                          });
    kept_.append(place);
}

void StartupRestore::forgetKeptPlace(const FilePanelViewModel* panel) {
    kept_.removeIf([panel](const KeptPlace& place) {
        if (place.panel != panel && place.panel)
            return false;
        QObject::disconnect(place.moved);
        return true;
    });
}

Task<void> StartupRestore::restoreAsync() {
    settings_.setSaveSuppressed(true);
    // A window that closes meanwhile ends the awaits below while this object still lives.
    running_ = true;
    try {
        // Both at once: a start folder that takes long to list holds only its own panel.
        auto leftRestore = restorePanelAsync(window_.leftPanel(), settings_.values().panels.leftPath);
        auto rightRestore = restorePanelAsync(window_.rightPanel(), settings_.values().panels.rightPath);
        const QString left = co_await std::move(leftRestore);
        const QString right = co_await std::move(rightRestore);
        if (!keepsSavedPlace(window_.leftPanel()))
            settings_.values().panels.leftPath = left;
        if (!keepsSavedPlace(window_.rightPanel()))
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
