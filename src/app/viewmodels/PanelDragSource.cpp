/*
 * Captures what a drag carries at the moment it starts, and keeps the running drag in one slot
 * shared by the whole process. from() only builds the record; it becomes the current drag once it
 * is passed to setCurrent(), and it stays there until another one or null replaces it.
 */
#include "app/viewmodels/PanelDragSource.h"

#include "app/viewmodels/FilePanelViewModel.h"
#include "app/viewmodels/PanelRowViewModel.h"
#include "core/Exception.h"

#include <algorithm>

namespace qb {

namespace {

std::shared_ptr<PanelDragSource>& currentSlot() {
    static std::shared_ptr<PanelDragSource> slot;
    return slot;
}

} // namespace

PanelDragSource::PanelDragSource(FilePanelViewModel* panel, FileSystemPtr fileSystem, QString directory,
                                 QList<FileEntry> entries, bool isSelection, std::optional<int> preferredRow,
                                 QPointF startPoint)
    : panel_(panel), fileSystem_(std::move(fileSystem)), directory_(std::move(directory)),
      entries_(std::move(entries)), isSelection_(isSelection), preferredRow_(preferredRow),
      startPoint_(startPoint) {}

std::shared_ptr<PanelDragSource> PanelDragSource::from(FilePanelViewModel* panel, const FileEntry* pressed,
                                                       QPointF startPoint) {
    if (!panel) {
        throw ArgumentNullException(QStringLiteral("panel"));
    }
    if (!pressed) {
        throw ArgumentNullException(QStringLiteral("pressed"));
    }
    // The row is found by path, so the pressed entry may be a copy and need not point into the
    // panel's own list.
    const int row = panel->rowOf(pressed->path);
    if (row < 0) {
        return nullptr;
    }
    if (!panel->rows()[row]->isSelected()) {
        return std::make_shared<PanelDragSource>(panel, panel->fileSystem(), panel->path(),
                                                 QList<FileEntry>{*pressed}, false, row, startPoint);
    }
    const QList<int> selected = panel->selectedRows();
    // The preferred row is the first selected one, not the pressed one: with rows 3, 5 and 8
    // selected and 8 pressed it is 3.
    const int first = selected.isEmpty() ? row : selected.first();
    return std::make_shared<PanelDragSource>(panel, panel->fileSystem(), panel->path(),
                                             panel->selectedEntries(), true, first, startPoint);
}

FilePanelViewModel* PanelDragSource::panel() const {
    return panel_;
}

bool PanelDragSource::canMove() const {
    // A drag without a file system counts as movable.
    return !fileSystem_ || fileSystem_->capabilities().writable;
}

QList<std::pair<QString, bool>> PanelDragSource::localItems() const {
    QList<std::pair<QString, bool>> items;
    // Other file systems give an empty list, since their paths name nothing on the local disk.
    if (!fileSystem_ || !fileSystem_->capabilities().local) {
        return items;
    }
    for (const FileEntry& entry : entries_) {
        items.append({entry.path, entry.isDir()});
    }
    return items;
}

std::shared_ptr<PanelDragSource> PanelDragSource::current() {
    return currentSlot();
}

void PanelDragSource::setCurrent(std::shared_ptr<PanelDragSource> source) {
    currentSlot() = std::move(source);
}

} // namespace qb
