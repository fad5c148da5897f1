#pragma once

#include "app/viewmodels/ContextMenuItem.h"
#include "app/viewmodels/EntryMenuScopes.h"
#include "core/filesystems/FileEntry.h"

#include <QList>
#include <QObject>
#include "app/viewmodels/Task.h"

#include <optional>

namespace qb {

class FilePanelViewModel;
class MainWindowViewModel;

// The entry context menu of a main window: the entries for a right click on a file, a
// directory or a panel's background, in the fixed order users know, with the entries
// only a local panel can offer (system applications, trash, reveal, volumes,
// properties) left out elsewhere. The applications able to open a file are looked up
// off the UI thread while the menu is built. Every entry acts through the window,
// which may be gone by the time it is chosen; then it does nothing.
class EntryContextMenuBuilder final : public QObject {
    Q_OBJECT

public:
    explicit EntryContextMenuBuilder(MainWindowViewModel& window);

    // No volume items given: the window's volume menu's.
    void setScopes(EntryMenuScopes scopes);
    // A null panel is an argument error naming "panel".
    Task<QList<ContextMenuItem>> buildAsync(FilePanelViewModel* panel, std::optional<FileEntry> entry);

private:
    MainWindowViewModel& window_;
    EntryMenuScopes scopes_;
};

} // namespace qb
