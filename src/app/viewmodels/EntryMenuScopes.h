#pragma once

#include "app/viewmodels/ContextMenuItem.h"
#include "core/filesystems/FileEntry.h"

#include <QList>
#include <QString>
#include "app/viewmodels/Task.h"

#include <functional>

namespace qb {

class FilePanelViewModel;

// What the entry context menu asks of the media and volume tools: whether the entry
// (or the panel's selection) is video, or allows audio extraction, and the volume
// entries of a local directory. Unset, each answers no or none.
struct EntryMenuScopes {
    std::function<bool(FilePanelViewModel*, const FileEntry&)> isVideoScope;
    std::function<bool(FilePanelViewModel*, const FileEntry&)> isAudioExtractionScope;
    std::function<Task<QList<ContextMenuItem>>(QString path)> volumeMenuItems;
};

} // namespace qb
