#pragma once

#include "app/viewmodels/ContextMenuItem.h"
#include "app/viewmodels/PanelItem.h"
#include "app/viewmodels/PanelItemsViewModel.h"
#include "core/configuration/FtpConnectionInfo.h"
#include "core/configuration/TerminalConnectionInfo.h"
#include "core/panels/PanelContent.h"

#include <QObject>
#include <QString>
#include <functional>
#include <optional>
#include "app/viewmodels/Task.h"

namespace qb {

class CommandRegistry;
class FilePanelViewModel;
class MainWindowViewModel;

// Saved connections and terminals as the content of a panel: switching a panel between
// files and the two lists, filling a list from the settings (again on every change of
// the saved records, so no copy of the rows lives here), entering and leaving a
// category, and turning what the user does on a row (open, information, edit, new,
// delete, move by dragging, the context menu) into the controllers' operations. Also
// the guard that refuses a directory operation on a panel that shows a list.
class PanelSavedItems final : public QObject {
    Q_OBJECT

public:
    explicit PanelSavedItems(MainWindowViewModel& window);

    // Listens to the panels' lists; called once both panels exist.
    void attachPanels();

    void showPanelContent(FilePanelViewModel* panel, PanelContent content);
    void setPanelContent(FilePanelViewModel* panel, PanelContent content);
    void refreshPanelItems();
    void refreshPanelItems(FilePanelViewModel* panel, std::optional<int> cursorRow,
                           const PanelItemsViewModel::Match& match = {});
    static PanelItem connectionItem(const FtpConnectionInfo& connection, int index);
    static PanelItem terminalItem(const TerminalConnectionInfo& terminal, int index);
    static PanelItemsViewModel::Match isSavedItemRow(int index);
    static PanelItemsViewModel::Match isCategoryRow(const QString& name);
    void enterPanelCategory(FilePanelViewModel* panel, const QString& category);
    void leavePanelCategory(FilePanelViewModel* panel);
    Task<void> activatePanelItemAsync(FilePanelViewModel* panel, int row);
    Task<void> movePanelItemAsync(FilePanelViewModel* panel, PanelItem item, QString category);
    Task<void> showPanelItemInfoAsync(FilePanelViewModel* panel);
    Task<void> editPanelItemAsync(FilePanelViewModel* panel);
    Task<void> newPanelItemAsync(FilePanelViewModel* panel);
    Task<void> newPanelCategoryAsync(FilePanelViewModel* panel);
    Task<void> deletePanelItemAsync(FilePanelViewModel* panel);
    QList<ContextMenuItem> buildPanelItemsContextMenu(FilePanelViewModel* panel, std::optional<int> row);
    Task<bool> ensurePanelShowsFilesAsync(FilePanelViewModel* panel, bool restoreFocus);
    Task<void> whenOtherPanelShowsFilesAsync(std::function<Task<void>()> action);

private:
    void registerCommands(CommandRegistry& commands);
    struct RowOperations;
    std::optional<RowOperations> rowOperations(PanelContent content) const;
    // Edit (or else delete) the row under the list's cursor through its list's controller.
    Task<void> changeRowUnderCursorAsync(FilePanelViewModel* panel, bool edit);
    void listen(FilePanelViewModel* panel);
    void start(Task<void>&& task);

    MainWindowViewModel& window_;
};

} // namespace qb
