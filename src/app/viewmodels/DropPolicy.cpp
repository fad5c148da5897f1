/*
 * Decides what a drag over a file panel would do if it were dropped, and words the hint that goes
 * with it. The decision is a ladder of refusals, from the state of the window and the panel,
 * through the row under the pointer, to the dragged entries; the first that applies ends it. What
 * passes them all goes on to the choice of copy or move in PanelDragDrop and then to the hint
 * text. Nothing is kept between calls. The last two functions stand apart and work on a plain list
 * of entries, finding nested ones and clashing names.
 */
#include "app/viewmodels/DropPolicy.h"

#include "app/viewmodels/FilePanelViewModel.h"
#include "app/viewmodels/PanelArchives.h"
#include "app/viewmodels/PanelDragDrop.h"
#include "app/viewmodels/PanelDragSource.h"
#include "app/viewmodels/PanelRowViewModel.h"
#include "core/Exception.h"
#include "core/filesystems/RemoteFileSystems.h"
#include "core/loc/Loc.h"
#include "core/transfers/TransferDestinations.h"

#include <QHash>

namespace qb {

namespace {

// A null file system counts as not local, so a drag from another window's panel without one is
// refused.
bool isLocal(const IFileSystem* fileSystem) {
    return fileSystem && fileSystem->capabilities().local;
}

QString normalized(const IFileSystem* fileSystem, const QString& path) {
    return TransferDestinations::normalizePath(fileSystem, path);
}

} // namespace

// The row in the result is -1 whenever the drop goes to the panel's own directory; only a folder
// row or the ".." row keeps its index. With 10 rows, both -1 and 10 lie outside the list and give
// the panel's directory.
std::optional<PanelDropTarget> DropPolicy::targetAt(const FilePanelViewModel* panel, int row) {
    const QString& path = panel->path();
    if (row < 0 || row >= panel->rows().size()) {
        return PanelDropTarget{true, path, -1};
    }
    const PanelRow& panelRow = panel->rows()[row]->row();
    if (panelRow.entry) {
        if (panelRow.entry->isDir()) {
            return PanelDropTarget{true, panelRow.entry->path, row};
        }
        return PanelDropTarget{true, path, -1};
    }
    if (panelRow.isParent) {
        const IFileSystem* fileSystem = panel->fileSystem().get();
        const QString parent = fileSystem->parent(path);
        // Both sides are normalized, so a mere difference in spelling does not pass for a step up.
        // When they are equal there is no directory above, and the caller gets no target.
        if (normalized(fileSystem, parent) == normalized(fileSystem, path)) {
            return std::nullopt;
        }
        return PanelDropTarget{true, parent, row};
    }
    return PanelDropTarget{true, path, -1};
}

QString DropPolicy::dropHint(const PanelDragSource* source, const IFileSystem* targetFileSystem,
                             const QString& targetPath, DropOperation operation, const DropKeys& keys) {
    QString shown = targetPath;
    // Changes only the wording: the target in the decision keeps the path as the file system knows
    // it.
    if (const auto* display = dynamic_cast<const IDisplayPathFileSystem*>(targetFileSystem)) {
        shown = display->displayPath(targetPath);
    }
    const bool move = operation == DropOperation::Move;
    // A drag without a source has no list of entries here to count, so its text names the target
    // alone.
    if (!source) {
        return Loc::tr(move ? QStringLiteral("status.drop.move_files")
                            : QStringLiteral("status.drop.copy_files"),
                       {{QStringLiteral("target"), shown}});
    }
    QString text = Loc::tr(move ? QStringLiteral("status.drop.move") : QStringLiteral("status.drop.copy"),
                           {{QStringLiteral("items"), Loc::formatItemCount(source->entries().size())},
                            {QStringLiteral("target"), shown}});
    // The other operation is mentioned only when the drag offers both. A move then names the copy
    // key, and a copy gets the hint for moving.
    if (keys.allowsCopy && keys.allowsMove) {
        const QString other = move ? Loc::tr(QStringLiteral("status.drop.hint_copy"),
                                             {{QStringLiteral("key"), keys.copyKeyName}})
                                   : Loc::tr(QStringLiteral("status.drop.hint_move"));
        text += QStringLiteral(" (") + other + QLatin1Char(')');
    }
    return text;
}

DropPolicy::Placement DropPolicy::checkPlacement(const FileSystemPtr& sourceFileSystem,
                                                 const QList<FileEntry>& entries,
                                                 const FileSystemPtr& targetFileSystem,
                                                 const QString& targetPath) {
    // Paths can be compared only within one file system: the same object, or two that
    // fileSystemsMatch accepts. Otherwise entries cannot land on themselves, however alike the
    // paths look.
    if (sourceFileSystem != targetFileSystem &&
        !RemoteFileSystems::fileSystemsMatch(sourceFileSystem, targetFileSystem)) {
        return Placement::Ok;
    }
    // One folder is enough to refuse the whole drop: /a and /b.txt dragged onto /a/sub give
    // IntoItself because of /a alone.
    for (const FileEntry& entry : entries) {
        if (entry.isDir() &&
            TransferDestinations::isDescendantPath(targetFileSystem.get(), entry.path, targetPath)) {
            return Placement::IntoItself;
        }
    }
    // Without this, an empty list would pass the loop below with no mismatch and be reported as
    // SamePlace.
    if (entries.isEmpty()) {
        return Placement::Ok;
    }
    const QString target = normalized(targetFileSystem.get(), targetPath);
    // SamePlace needs every entry to lie in the target already. With /a/x and /b/y dropped on /a,
    // y comes from elsewhere, so the answer is Ok.
    for (const FileEntry& entry : entries) {
        if (normalized(sourceFileSystem.get(), sourceFileSystem->parent(entry.path)) != target) {
            return Placement::Ok;
        }
    }
    return Placement::SamePlace;
}

bool DropPolicy::isSameArchiveElsewhere(const FileSystemPtr& sourceFileSystem,
                                        const FileSystemPtr& targetFileSystem) {
    const QList<std::shared_ptr<IContainedFileSystem>> sources = PanelArchives::chainOf(sourceFileSystem);
    const QList<std::shared_ptr<IContainedFileSystem>> targets = PanelArchives::chainOf(targetFileSystem);
    // Each pair is compared, not just the innermost one, because archives can be nested and the
    // shared file may sit at a different depth on each side.
    for (const std::shared_ptr<IContainedFileSystem>& source : sources) {
        for (const std::shared_ptr<IContainedFileSystem>& target : targets) {
            // The same object on both sides is one opening shared by them, not a second one, so
            // the pair does not count; the remaining pairs are still compared.
            if (source == target) {
                continue;
            }
            const FileSystemPtr& sourceHolder = source->sourceFileSystem();
            const FileSystemPtr& targetHolder = target->sourceFileSystem();
            // Two null holders count as equal; fileSystemsMatch is asked only when both exist. The
            // paths of the archives inside their holders must agree as well.
            const bool sameHolder = sourceHolder == targetHolder ||
                                    (sourceHolder && targetHolder &&
                                     RemoteFileSystems::fileSystemsMatch(sourceHolder, targetHolder));
            if (sameHolder && normalized(sourceHolder.get(), source->sourcePath()) ==
                                  normalized(targetHolder.get(), target->sourcePath())) {
                return true;
            }
        }
    }
    return false;
}

// A null source stands for a drag that does not come from a panel of this program.
// window.ownsPanel must hold a function, since it is called without a check.
DropDecision DropPolicy::evaluate(const PanelDragSource* source, FilePanelViewModel* panel, int row,
                                  const DropKeys& keys, const Window& window) {
    if (!panel) {
        throw ArgumentNullException(QStringLiteral("panel"));
    }
    if (!window.ownsPanel(panel) || (source && source->released())) {
        return DropDecision::refused(QString());
    }
    const QString busy = Loc::tr(QStringLiteral("status.drop.busy"));
    if (window.busy) {
        return DropDecision::refused(busy);
    }
    if (panel->content() != PanelContent::Files) {
        return DropDecision::refused(Loc::tr(QStringLiteral("status.drop.list_panel"),
                                             {{QStringLiteral("shortcut"), window.filesShortcut}}));
    }
    // Asked before targetAt, so that no row is turned into a target while the panel is still
    // loading.
    if (panel->isLoading()) {
        return DropDecision::refused(busy);
    }
    const std::optional<PanelDropTarget> target = targetAt(panel, row);
    if (!target) {
        return DropDecision::refused(Loc::tr(QStringLiteral("status.drop.archive_parent")));
    }
    const FileSystemPtr& targetFileSystem = panel->fileSystem();
    if (!targetFileSystem->capabilities().writable) {
        return DropDecision::refused(Loc::tr(QStringLiteral("status.drop.read_only_archive")));
    }
    DropOperation operation = DropOperation::None;
    if (source) {
        if (!window.ownsPanel(source->panel()) && !isLocal(source->fileSystem().get())) {
            return DropDecision::refused(Loc::tr(QStringLiteral("status.drop.other_window")));
        }
        if (isSameArchiveElsewhere(source->fileSystem(), targetFileSystem)) {
            return DropDecision::refused(Loc::tr(QStringLiteral("status.drop.same_archive")));
        }
        // Within the source's own panel, a folder or ".." row is refused silently until
        // leftStart() is true. The empty space and file rows have row -1 and go on to the
        // placement check, which can answer with a hint.
        if (source->panel() == panel && target->row >= 0 && !source->leftStart()) {
            return DropDecision::refused(QString());
        }
        switch (
            checkPlacement(source->fileSystem(), source->entries(), targetFileSystem, target->directory)) {
        case Placement::SamePlace:
            return DropDecision::refused(Loc::tr(QStringLiteral("status.drop.same_place")));
        case Placement::IntoItself:
            return DropDecision::refused(Loc::tr(QStringLiteral("status.drop.into_itself")));
        case Placement::Ok:
            break;
        }
        // Within one panel the default is a move, between two panels a copy; the keys and the
        // offered effects are weighed against it in chooseOperation.
        const DropOperation defaultOperation =
            source->panel() == panel ? DropOperation::Move : DropOperation::Copy;
        operation = PanelDragDrop::chooseOperation(keys.allowsCopy, keys.allowsMove, keys.shift, keys.option,
                                                   defaultOperation);
    } else {
        operation = PanelDragDrop::chooseExternalOperation(keys);
    }
    if (operation != DropOperation::None) {
        return DropDecision{dropHint(source, targetFileSystem.get(), target->directory, operation, keys),
                            operation, *target};
    }
    // The source could move, yet with Command held the drag offers neither effect, so the hint
    // points at the key instead of the general refusal.
    if (source && source->canMove() && keys.command && !keys.allowsCopy && !keys.allowsMove) {
        return DropDecision::refused(Loc::tr(QStringLiteral("status.drop.command_key")));
    }
    return DropDecision::refused(Loc::tr(QStringLiteral("status.drop.not_allowed")));
}

bool DropPolicy::isInsideOtherEntry(const FileSystemPtr& fileSystem, const FileEntry& entry,
                                    const QList<FileEntry>& entries) {
    // A folder does not count as inside itself, hence the path comparison. With /a and /a/b.txt in
    // the list, b.txt gives true and /a gives false.
    for (const FileEntry& other : entries) {
        if (other.fileType == FileType::Directory && other.path != entry.path &&
            TransferDestinations::isDescendantPath(fileSystem.get(), other.path, entry.path)) {
            return true;
        }
    }
    return false;
}

// The result follows the order of first appearance, which the hash alone would not keep. For
// A.txt, b.txt, a.TXT the counts are 2 and 1, firstForms holds A.txt and b.txt, and only A.txt is
// returned.
QStringList DropPolicy::duplicateNames(const QList<FileEntry>& entries) {
    QHash<QString, int> counts;
    QStringList firstForms;
    for (const FileEntry& entry : entries) {
        const QString key = entry.name.toCaseFolded();
        // A missing key starts at 0 and the old count is compared, so only the first spelling of a
        // name is recorded.
        if (counts[key]++ == 0) {
            firstForms.append(entry.name);
        }
    }
    QStringList duplicates;
    for (const QString& name : firstForms) {
        if (counts.value(name.toCaseFolded()) > 1) {
            duplicates.append(name);
        }
    }
    return duplicates;
}

} // namespace qb
