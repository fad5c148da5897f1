/*
 * Builds the context menu for a panel's entry or, when none is given, for the folder the panel
 * shows, as a list of items whose actions run later on the window. What appears depends on whether
 * the file system is local, on the kind of entry and on the callbacks stored by setScopes.
 * Building is a coroutine that waits for the application lookup and for the volume items, so the
 * list is ready only after both. An action either runs a window command by its id or starts a task
 * that the window keeps, and all of them are bound to the window through whileAlive.
 */
#include "app/viewmodels/EntryContextMenuBuilder.h"
#include "app/viewmodels/MainWindowViewModelParts.h"
#include "app/viewmodels/PanelArchives.h"

#include "app/viewmodels/Command.h"
#include "app/viewmodels/CommandRegistry.h"

#include "app/controllers/FileOperationsController.h"
#include "app/viewmodels/FilePanelViewModel.h"
#include "app/viewmodels/FlowControllers.h"
#include "app/viewmodels/PanelNavigation.h"
#include "app/viewmodels/VolumeMenuFlow.h"
#include "app/viewmodels/MainWindowViewModel.h"
#include "app/viewmodels/OwnedCallback.h"
#include "app/viewmodels/WorkerTask.h"
#include "core/Exception.h"
#include "core/archives/ArchiveFormats.h"
#include "core/loc/Loc.h"
#include "core/platform/PlatformActions.h"

#include <QPointer>
#include <qcoro/qcorofuture.h>

namespace qb {

namespace {

// Asking the file manager's D-Bus service waits for its answer (up to the request's
// time limit when it never comes), and starting a program waits until it runs: both
// happen on the pool, never on the UI thread. Neither touches a window afterwards.
Task<void> revealAsync(std::shared_ptr<PlatformActions> actions, QString path) {
    // The parameters are taken by value and copied again into the lambda, so the shared pointer
    // and the path stay valid while the coroutine is suspended and the pool is working.
    auto work = WorkerTask::run(nullptr, CancellationToken::none(),
                                [actions, path] { return actions->revealInFileManager(path); });
    co_await std::move(work);
}

Task<void> openWithAsync(std::shared_ptr<PlatformActions> actions, QString path, QString id) {
    auto work = WorkerTask::run(nullptr, CancellationToken::none(),
                                [actions, path, id] { return actions->openWithApplication(path, id); });
    co_await std::move(work);
}

} // namespace

// A volumeMenuItems callback supplied by the caller is kept; only a missing one is replaced by the
// window's own flow. Menus already being built use the callbacks they copied at their start.
void EntryContextMenuBuilder::setScopes(EntryMenuScopes scopes) {
    if (!scopes.volumeMenuItems) {
        // A part of the same window, so it lives as long as this builder.
        VolumeMenuFlow* volumes = window_.parts().volumes;
        scopes.volumeMenuItems = [volumes](QString path) {
            return volumes->volumeMenuItemsAsync(std::move(path));
        };
    }
    scopes_ = std::move(scopes);
}

// The window is also the QObject parent, so Qt deletes this builder along with it and the window_
// reference needs no check.
EntryContextMenuBuilder::EntryContextMenuBuilder(MainWindowViewModel& window)
    : QObject(&window), window_(window) {}

Task<QList<ContextMenuItem>> EntryContextMenuBuilder::buildAsync(FilePanelViewModel* panel,
                                                                 std::optional<FileEntry> entry) {
    if (!panel)
        throw ArgumentNullException(QStringLiteral("panel"));
    // The menu's items may be chosen after the window has gone: each belongs to it.
    MainWindowViewModel* const window = &window_;
    // The panel can be destroyed while the menu is open. The QPointer then turns null, and actions
    // test it or pass it on in that form.
    QPointer<FilePanelViewModel> target(panel);
    const bool local = panel->fileSystem()->capabilities().local;
    const bool isDirectory = entry && entry->isDir();
    QPointer<FileOperationsController> operations(window_.fileOperationsController());
    // Opening with the system, "open with", trash and reveal need both a local file system and a
    // controller, so this one flag governs them.
    const bool withOperations = local && operations;
    // The shared pointer is copied into the actions and keeps the platform object alive even if
    // the controller goes first.
    const std::shared_ptr<PlatformActions> platform = operations ? operations->platformActions() : nullptr;
    // A copy, because the coroutine suspends below and setScopes could replace the callbacks in
    // the meantime.
    const EntryMenuScopes scopes = scopes_;

    // The operation starts only when the item is chosen. The lambdas passed in are plain functions
    // returning a task, not coroutines; turned into coroutines, they would need their captures to
    // outlive the first suspension.
    auto run = [window](std::function<Task<void>(MainWindowViewModel&)> operation,
                        const char* errorTitle = "error.generic") {
        return whileAlive(
            window, [window, operation = std::move(operation), title = QString::fromLatin1(errorTitle)] {
                window->keep(operation(*window), title);
            });
    };
    // An item that runs one of the window's commands, as its key or menu item does.
    auto command = [window](const char* id) -> ContextMenuItem::Action {
        // The command is looked up when the item is chosen and gets no entry, so it acts on the
        // window's state at that moment, unlike actions that captured the entry.
        return whileAlive(
            window, [window, id = QString::fromLatin1(id)] { window->commands().command(id)->execute(); });
    };
    auto item = [](const char* key, ContextMenuItem::Action action) {
        return ContextMenuItem(Loc::tr(QString::fromLatin1(key)), std::move(action));
    };
    const ContextMenuItem& separator = ContextMenuItem::separator();
    QList<ContextMenuItem> items;

    if (entry && isDirectory) {
        const QString path = entry->path;
        items << item("context.open", whileAlive(window, [window, target, path] {
                          if (target)
                              window->keep(MainWindowViewModel::discard(target->navigateToAsync(path)));
                      }));
        items << separator;
    } else if (entry) {
        const FileEntry file = *entry;
        // Recognised from the path alone, so an archive on a file system that is not local gets
        // this item too. A local archive shows both this one and the system open below.
        if (ArchiveFormats::forPath(file.path)) {
            items << item("context.open", run([target, file](MainWindowViewModel& vm) {
                              return MainWindowViewModel::discard(
                                  vm.parts().archives->openArchiveEntryAsync(target, file));
                          }));
        }
        if (withOperations) {
            const QString path = file.path;
            items << item("context.open_system", whileAlive(window, [window, operations, path] {
                              // The controller existed when the menu was built but may be gone by
                              // the time of the click, hence the second test.
                              if (operations)
                                  window->keep(MainWindowViewModel::discard(
                                                   operations->openWithSystemAsync(path, true)),
                                               QStringLiteral("error.open_file"));
                          }));
            std::shared_ptr<PlatformActions> actions = platform;
            // The lookup runs on the pool and the coroutine waits for it, so the UI thread stays
            // free; the items gathered so far are kept in the coroutine's frame.
            auto lookup = WorkerTask::run(this, CancellationToken::none(), [actions, path] {
                return actions->getAssociatedApplications(path, CancellationToken());
            });
            const QList<AssociatedApplication> applications = co_await std::move(lookup);
            // With no associated application the submenu is left out rather than shown empty.
            if (!applications.isEmpty()) {
                QList<ContextMenuItem> children;
                for (const AssociatedApplication& application : applications) {
                    // The id is copied because the action outlives the applications list this loop
                    // refers to.
                    const QString id = application.id;
                    children << ContextMenuItem::command(
                        application.name, whileAlive(window, [window, actions, path, id] {
                            window->keep(openWithAsync(actions, path, id), QStringLiteral("error.open_file"));
                        }));
                }
                items << ContextMenuItem::submenu(Loc::tr(QStringLiteral("context.open_with")), children);
            }
        }
        items << item("context.view", command("view"));
        items << item("context.edit", command("edit"));
        items << separator;
    }

    if (entry) {
        // The entry is captured as it is now, so the statistics are for the item the menu was
        // opened on, even if the selection moves.
        const std::optional<FileEntry> measured = entry;
        items << item("context.statistics",
                      run(
                          [target, measured](MainWindowViewModel& vm) {
                              return vm.parts().controllers->showEntryStatisticsAsync(target, measured);
                          },
                          "error.entry_stats"));
        items << item("context.copy_link", run([](MainWindowViewModel& vm) {
                          return vm.parts().navigation->copyEntryLinkAsync();
                      }));
        items << item("context.compress", command("compress"));
        items << item("context.burn_disc", command("burn_disc"));
        // A callback that was not set simply leaves its item out; it must be tested before the
        // call.
        if (scopes.isVideoScope && scopes.isVideoScope(panel, *entry))
            items << item("context.convert_video", command("convert_video"));
        if (scopes.isAudioExtractionScope && scopes.isAudioExtractionScope(panel, *entry))
            items << item("context.extract_audio", command("extract_audio"));
        items << separator;
        items << item("context.copy", command("copy"));
        items << item("context.move", command("move"));
        items << item("context.rename", command("inline_rename"));
        items << separator;
    }

    // These items do not depend on an entry, so they appear for files, folders and the empty area
    // alike.
    items << item("context.new_text_file", command("new_text_file"));
    items << item("context.new_folder", command("new_folder"));
    items << item("context.paste_clipboard", command("paste_clipboard"));
    items << separator;

    if (entry) {
        items << item("context.delete", command("delete"));
        // Delete is offered on every file system, trash only with local operations.
        if (withOperations) {
            const FileEntry chosen = *entry;
            items << item("context.trash", whileAlive(window, [window, operations, target, chosen] {
                              if (operations && target)
                                  window->keep(operations->moveToTrashAsync(target, chosen),
                                               QStringLiteral("error.delete"));
                          }));
        }
        items << separator;
        if (withOperations) {
            const QString path = entry->path;
            const std::shared_ptr<PlatformActions> actions = platform;
            items << ContextMenuItem::command(
                Loc::tr(QStringLiteral("context.reveal")),
                whileAlive(window, [window, actions, path] { window->keep(revealAsync(actions, path)); }));
            items << separator;
        }
    } else {
        // The same call as for an entry, but nullopt stands for the panel's own folder.
        items << item("context.statistics_directory",
                      run(
                          [target](MainWindowViewModel& vm) {
                              return vm.parts().controllers->showEntryStatisticsAsync(target, std::nullopt);
                          },
                          "error.entry_stats"));
        items << separator;
    }

    items << item("context.refresh", command("refresh"));

    // Volume items and properties apply to a local folder: the chosen one or, without an entry,
    // the one the panel shows. For a file the menu ends at refresh.
    if (local && (!entry || isDirectory)) {
        if (scopes.volumeMenuItems) {
            const QString path = entry ? entry->path : panel->path();
            auto volumes = scopes.volumeMenuItems(path);
            const QList<ContextMenuItem> volumeItems = co_await std::move(volumes);
            // The separator is added only together with volume items. Without them the menu runs
            // refresh, separator, properties, so two separators never meet.
            if (!volumeItems.isEmpty())
                items << separator << volumeItems;
        }
        std::optional<FileEntry> chosen = entry;
        items << separator;
        // An absent entry changes both the label and the argument: the empty optional is passed
        // on.
        items << item(entry ? "context.properties" : "context.properties_directory",
                      run([target, chosen](MainWindowViewModel& vm) {
                          return vm.parts().controllers->showDirectoryPropertiesAsync(target, chosen);
                      }));
    }
    co_return items;
}

} // namespace qb
