// The entry context menu of MainWindowViewModel.

#include "app/viewmodels/FilePanelViewModel.h"
#include "app/viewmodels/MainWindowViewModel.h"
#include "core/Exception.h"
#include "core/archives/ArchiveFormats.h"
#include "core/filesystems/LocalFileSystem.h"
#include "core/loc/Loc.h"

#include <QPointer>

namespace qb {

// Builds the menu for a panel entry, or for the panel's folder when no entry is given. Building
// runs none of the commands: each item carries an action that is called later, so the actions hold
// guarded pointers and copied values. Opening a directory, renaming and refreshing do real work;
// the other commands end in reportNotAvailable.
void MainWindowViewModel::reportNotAvailable() {
    showStatus(Loc::tr(QStringLiteral("status.not_available_yet")), 3);
}

void MainWindowViewModel::inlineRename() {
    // Acts on whichever panel is active at the time of the call and does nothing unless
    // isActivePanelFiles holds.
    if (isActivePanelFiles())
        activePanel_->startInlineRename();
}

QCoro::Task<QList<ContextMenuItem>> MainWindowViewModel::buildContextMenuAsync(FilePanelViewModel* panel,
                                                                              std::optional<FileEntry> entry) {
    if (!panel)
        throw ArgumentNullException(QStringLiteral("panel"));
    QPointer<MainWindowViewModel> self(this);
    QPointer<FilePanelViewModel> target(panel);
    // Decided once while building; it only governs the properties item at the end.
    const bool local = dynamic_cast<const LocalFileSystem*>(panel->fileSystem().get()) != nullptr;
    // Also false when there is no entry, so code that must tell a file from the empty case has to
    // test entry as well.
    const bool isDirectory = entry && entry->isDir();
    // Operations of controllers that do not exist yet say so on the status line.
    const ContextMenuItem::Action later = [self] {
        if (self)
            self->reportNotAvailable();
    };
    auto item = [](const char* key, ContextMenuItem::Action action) {
        return ContextMenuItem(Loc::tr(QString::fromLatin1(key)), std::move(action));
    };
    QList<ContextMenuItem> items;

    if (entry) {
        if (isDirectory) {
            // Copied because the action can run after this coroutine and its entry are gone.
            const QString path = entry->path;
            items << item("context.open", [self, target, path] {
                if (self && target)
                    self->keep(discard(target->navigateToAsync(path)));
            });
        } else {
            // A file gets an open command only if its path is recognised as an archive; view and
            // edit are offered for every file.
            if (ArchiveFormats::forPath(entry->path))
                items << item("context.open", later);
            items << item("context.view", later) << item("context.edit", later);
        }
        items << ContextMenuItem::separator();
        items << item("context.statistics", later) << item("context.copy_link", later)
              << item("context.compress", later) << item("context.burn_disc", later) << ContextMenuItem::separator()
              << item("context.copy", later) << item("context.move", later)
              << ContextMenuItem::command(Loc::tr(QStringLiteral("context.rename")),
                                          [self] {
                                              if (self)
                                                  self->inlineRename();
                                          })
              << ContextMenuItem::separator();
    }
    items << item("context.new_text_file", later) << item("context.new_folder", later)
          << item("context.paste_clipboard", later) << ContextMenuItem::separator();
    // Delete needs an entry; without one its place is taken by the statistics of the folder.
    if (entry)
        items << item("context.delete", later) << ContextMenuItem::separator();
    else
        items << item("context.statistics_directory", later) << ContextMenuItem::separator();
    items << item("context.refresh", [self] {
        if (self)
            self->keep(self->refreshPanelsAsync());
    });
    // Offered for a local directory or the local folder itself, not for files or other file
    // systems. The separator is added inside the branch so that the menu does not end in one when
    // the item is absent.
    if (local && (!entry || isDirectory)) {
        items << ContextMenuItem::separator()
              << item(entry ? "context.properties" : "context.properties_directory", later);
    }
    co_return items;
}

} // namespace qb
