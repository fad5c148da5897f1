#pragma once

#include "core/filesystems/FileEntry.h"
#include "core/filesystems/IFileSystem.h"

#include <QList>
#include <QPointF>
#include <QPointer>
#include <QString>
#include <memory>
#include <optional>

namespace qb {

class FilePanelViewModel;

// One drag that started in a file panel: the panel, its file system and directory as
// they were at the start, the dragged entries, and the flags the drag collects on its
// way (they only ever go from false to true). It never leaves the process: panels of
// this process find it as the current drag, other applications see only the files.
class PanelDragSource {
public:
    // The pressed entry's row decides: an unselected row drags that entry alone, a
    // selected one the whole selection. None when the entry has no row. Null
    // arguments are argument errors naming "panel" and "pressed".
    static std::shared_ptr<PanelDragSource> from(FilePanelViewModel* panel, const FileEntry* pressed,
                                                 QPointF startPoint = {});

    // Null once the panel is gone.
    FilePanelViewModel* panel() const;
    const FileSystemPtr& fileSystem() const { return fileSystem_; }
    const QString& directory() const { return directory_; }
    const QList<FileEntry>& entries() const { return entries_; }
    bool isSelection() const { return isSelection_; }
    std::optional<int> preferredRow() const { return preferredRow_; }
    QPointF startPoint() const { return startPoint_; }

    bool dropped() const { return dropped_; }
    void markDropped() { dropped_ = true; }
    bool released() const { return released_; }
    void markReleased() { released_ = true; }
    bool leftStart() const { return leftStart_; }
    void markLeftStart() { leftStart_ = true; }

    // False for an archive that cannot be written.
    bool canMove() const;
    // The entries as (path, is-directory) when the source is the local disk.
    QList<std::pair<QString, bool>> localItems() const;

    // The drag running in this process, if any; only one runs at a time.
    static std::shared_ptr<PanelDragSource> current();
    static void setCurrent(std::shared_ptr<PanelDragSource> source);

    PanelDragSource(FilePanelViewModel* panel, FileSystemPtr fileSystem, QString directory,
                    QList<FileEntry> entries, bool isSelection, std::optional<int> preferredRow,
                    QPointF startPoint);

private:
    QPointer<FilePanelViewModel> panel_;
    FileSystemPtr fileSystem_;
    QString directory_;
    QList<FileEntry> entries_;
    bool isSelection_ = false;
    std::optional<int> preferredRow_;
    QPointF startPoint_;
    bool dropped_ = false;
    bool released_ = false;
    bool leftStart_ = false;
};

} // namespace qb
