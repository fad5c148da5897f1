/*
 * Runs the panels while they list saved connections or terminals in place of files. Commands
 * arrive through the handlers and routes registered at construction, row signals through the
 * connections that attachPanels makes; both end in operations on the connection or terminal
 * controller. refreshPanelItems builds the rows from the window's settings, and each item row
 * carries its position in the settings list as source, by which the operations find the saved
 * entry again. Several flows therefore check the position or the panel's content once more before
 * they use it.
 */
#include "app/viewmodels/PanelSavedItems.h"
#include "app/viewmodels/FlowControllers.h"
#include "app/viewmodels/MainWindowViewModelParts.h"
#include "app/viewmodels/RemotePanels.h"

#include "app/viewmodels/CommandRegistry.h"

#include "app/controllers/EntryStatisticsController.h"

#include "app/controllers/ConnectionController.h"
#include "app/controllers/ITransferDialogs.h"
#include "app/controllers/TerminalController.h"
#include "app/viewmodels/EntryStatsViewModel.h"
#include "app/viewmodels/FilePanelViewModel.h"
#include "app/viewmodels/MainWindowViewModel.h"
#include "app/viewmodels/OwnedCallback.h"
#include "app/viewmodels/PanelItemInfo.h"
#include "app/viewmodels/PanelItemRowViewModel.h"
#include "core/Exception.h"
#include "core/configuration/SavedCategories.h"
#include "core/loc/Loc.h"
#include "core/loc/MenuText.h"

#include <QPointer>

namespace qb {

namespace {

void requirePanel(const FilePanelViewModel* panel) {
    if (!panel)
        throw ArgumentNullException(QStringLiteral("panel"));
}

bool isList(const FilePanelViewModel* panel) {
    return panel->content() == PanelContent::Connections || panel->content() == PanelContent::Terminals;
}

// With no shortcut assigned the text falls back to the menu path, three menu texts joined by
// arrows, so the message still tells the user a way back to the files.
QString panelFilesShortcutText(const MainWindowViewModel& window) {
    const QString key = window.shortcutMap().displayText(QStringLiteral("panel_content_files"));
    if (!key.isEmpty())
        return key;
    return MenuText::strip(Loc::tr(QStringLiteral("menu.view"))) + QStringLiteral(" \u2192 ") +
           MenuText::strip(Loc::tr(QStringLiteral("menu.panel_content"))) + QStringLiteral(" \u2192 ") +
           MenuText::strip(Loc::tr(QStringLiteral("action.panel_content.files")));
}

// A finished task for methods that are no coroutines themselves but must return one when there is
// nothing to do.
Task<void> done() {
    co_return;
}

// Does nothing when the window has no transfer dialogs.
void restoreFocus(MainWindowViewModel& window) {
    if (ITransferDialogs* dialogs = window.parts().controllers->transferDialogs())
        dialogs->restoreActivePanelFocus();
}

// Fits controller calls that return a value into the Task<void> operations of RowOperations. The
// task is taken by value, so it lives in this coroutine until it has finished.
template <typename T> Task<void> discardResult(Task<T> task) {
    co_await std::move(task);
}

} // namespace

// What edit and delete do to a row of one list: the list's controller operations on an
// item (by its saved position) and on a category (by name).
struct PanelSavedItems::RowOperations {
    std::function<Task<void>(int)> editItem;
    std::function<Task<void>(int)> deleteItem;
    std::function<Task<void>(QString)> editCategory;
    std::function<Task<void>(QString)> deleteCategory;
};

// Chooses the operations by the list the panel shows. An empty result, for a files panel or an
// absent controller, makes the caller end without doing anything.
std::optional<PanelSavedItems::RowOperations> PanelSavedItems::rowOperations(PanelContent content) const {
    if (content == PanelContent::Connections) {
        QPointer<ConnectionController> controller(window_.parts().remotes->controller());
        // A window may run without the connection controller.
        if (!controller)
            return std::nullopt;
        return RowOperations{
            [controller](int index) { return controller->editSavedConnectionAsync(index); },
            [controller](int index) { return controller->deleteSavedConnectionAsync(index); },
            [controller](QString name) {
                return discardResult(controller->renameCategoryAsync(std::move(name)));
            },
            [controller](QString name) {
                return discardResult(controller->deleteCategoryAsync(std::move(name)));
            },
        };
    }
    if (content == PanelContent::Terminals) {
        QPointer<TerminalController> controller(window_.parts().controllers->terminalController());
        // A window may run without the terminal controller.
        if (!controller)
            return std::nullopt;
        return RowOperations{
            [controller](int index) { return discardResult(controller->editConnectionAsync(index)); },
            [controller](int index) { return discardResult(controller->deleteConnectionAsync(index)); },
            [controller](QString name) {
                return discardResult(controller->renameCategoryAsync(std::move(name)));
            },
            [controller](QString name) {
                return discardResult(controller->deleteCategoryAsync(std::move(name)));
            },
        };
    }
    return std::nullopt;
}

// The common path of edit and delete: it takes the row under the cursor, chooses the operations of
// its list and runs the one that fits the row's kind.
Task<void> PanelSavedItems::changeRowUnderCursorAsync(FilePanelViewModel* panel, bool edit) {
    requirePanel(panel);
    // The optional holds its own copy of the item, so the values passed on do not depend on the
    // rows staying in place.
    const std::optional<PanelItem> item = panel->items()->itemUnderCursor();
    if (!item || item->kind == PanelItemKind::Parent)
        co_return;
    const std::optional<RowOperations> operations = rowOperations(panel->content());
    if (!operations)
        co_return;
    // Categories are addressed by name, items by their position in the settings. An item on row 5
    // may well have source 2, since category rows stand in the same list, so the row number would
    // hit the wrong entry.
    if (item->kind == PanelItemKind::Category) {
        auto changing = (edit ? operations->editCategory : operations->deleteCategory)(item->name);
        co_await std::move(changing);
    } else {
        auto changing = (edit ? operations->editItem : operations->deleteItem)(item->source);
        co_await std::move(changing);
    }
    // Reached only after an operation has run; the early exits above opened nothing and leave the
    // focus alone.
    restoreFocus(window_);
}

// The window is also the QObject parent and so deletes this part. Its command registry has to
// exist by now, while the panels' signals are connected separately by attachPanels.
PanelSavedItems::PanelSavedItems(MainWindowViewModel& window) : QObject(&window), window_(window) {
    // Protocol and category texts are the catalog's: a new language rebuilds the lists.
    connect(&Loc::instance(), &Loc::propertyChanged, this, [this](const QString& name) {
        // The catalog notifies every window, this one perhaps while it is being disposed.
        if (name == QLatin1String("Language") && !window_.isDisposed())
            refreshPanelItems();
    });
    registerCommands(window_.commands());
}

void PanelSavedItems::registerCommands(CommandRegistry& commands) {
    // Only the content is fixed when the handler is made; the active panel is asked for when the
    // command runs, so one registration serves both panels.
    const auto show = [this](PanelContent content) {
        return [this, content](const QVariant&) { showPanelContent(window_.activePanel(), content); };
    };
    commands.add(QStringLiteral("panel_content_files"), show(PanelContent::Files));
    commands.add(QStringLiteral("panel_content_connections"), show(PanelContent::Connections));
    commands.add(QStringLiteral("panel_content_terminals"), show(PanelContent::Terminals));

    // A panel that shows saved connections or terminals turns view, edit, new folder,
    // delete and new text file into its list's own operations.
    using Operation = Task<void> (PanelSavedItems::*)(FilePanelViewModel*);
    // Binds one of the panel operations to whichever panel is active at the time of the call.
    const auto onList = [this](Operation operation) {
        return [this, operation] { return (this->*operation)(window_.activePanel()); };
    };
    // The route's condition, asked when the command is used: with files in the active panel these
    // routes do not apply.
    const auto showsList = [this] { return !window_.isActivePanelFiles(); };
    commands.addRoute(QStringLiteral("view"), showsList, onList(&PanelSavedItems::showPanelItemInfoAsync));
    commands.addRoute(QStringLiteral("edit"), showsList, onList(&PanelSavedItems::editPanelItemAsync));
    commands.addRoute(QStringLiteral("new_folder"), showsList,
                      onList(&PanelSavedItems::newPanelCategoryAsync));
    commands.addRoute(QStringLiteral("delete"), showsList, onList(&PanelSavedItems::deletePanelItemAsync));
    commands.addRoute(
        QStringLiteral("new_text_file"),
        [this] { return window_.activePanel()->content() != PanelContent::Files; },
        onList(&PanelSavedItems::newPanelItemAsync));
}

// Needs both panels to exist and must run once: a second call would connect the signals again, and
// each activation would then start twice.
void PanelSavedItems::attachPanels() {
    listen(window_.leftPanel());
    listen(window_.rightPanel());
}

// The connections have this object as context and end with it; the QPointer covers the other side,
// a panel that has gone before its signal is handled.
void PanelSavedItems::listen(FilePanelViewModel* panel) {
    PanelItemsViewModel* items = panel->items();
    QPointer<FilePanelViewModel> guarded(panel);
    connect(items, &PanelItemsViewModel::activated, this, [this, guarded](int row) {
        if (guarded)
            start(activatePanelItemAsync(guarded, row));
    });
    connect(items, &PanelItemsViewModel::parentRequested, this, [this, guarded] {
        if (guarded)
            leavePanelCategory(guarded);
    });
    connect(items, &PanelItemsViewModel::moveRequested, this, [this, guarded](const PanelItemMove& move) {
        if (guarded)
            start(movePanelItemAsync(guarded, move.item, move.category));
    });
}

// A signal handler or menu action cannot await, so the window takes over the running task.
void PanelSavedItems::start(Task<void>&& task) {
    window_.keep(std::move(task));
}

// The panel becomes active before its content changes, because setPanelContent then updates the
// command bar and announces the active panel.
void PanelSavedItems::showPanelContent(FilePanelViewModel* panel, PanelContent content) {
    requirePanel(panel);
    window_.setActive(panel);
    setPanelContent(panel, content);
    window_.requestPanelFocus(panel);
}

void PanelSavedItems::setPanelContent(FilePanelViewModel* panel, PanelContent content) {
    requirePanel(panel);
    // Choosing the content already shown keeps the open category and the cursor; only a real
    // change starts the list anew.
    if (panel->content() != content) {
        panel->setContent(content);
        // The open category belongs to the list being left, so it is cleared before the rows of
        // the new one are built.
        panel->items()->setCategory(QStringLiteral(""));
        refreshPanelItems(panel, 0);
    }
    // Runs for unchanged content too, so the command bar and the listeners follow the panel in
    // either case.
    window_.updateCommandBar();
    Q_EMIT window_.activePanelChanged();
}

// Turns a saved connection into a row. The protocol text is translated here and stored in the row,
// which is why a language change has to rebuild the lists; the address reads "host:port", for
// example "files:21".
PanelItem PanelSavedItems::connectionItem(const FtpConnectionInfo& connection, int index) {
    PanelItem item;
    item.name = connection.name;
    item.protocol = Loc::tr(connection.protocolLabelKey());
    item.address = connection.host + QLatin1Char(':') + QString::number(connection.port);
    item.user = connection.username;
    item.kind = PanelItemKind::Item;
    // The position in the settings list, not in the panel; the edit, delete, move and connect
    // operations use it to find the connection.
    item.source = index;
    item.category = connection.category;
    return item;
}

// The same mapping for a saved terminal, with source counting in the terminals list. The two lists
// count separately, so a source means something only together with the panel's content.
PanelItem PanelSavedItems::terminalItem(const TerminalConnectionInfo& terminal, int index) {
    PanelItem item;
    item.name = terminal.name;
    item.protocol = Loc::tr(terminal.protocolLabelKey());
    item.address = terminal.host + QLatin1Char(':') + QString::number(terminal.port);
    item.user = terminal.username;
    item.kind = PanelItemKind::Item;
    item.source = index;
    item.category = terminal.category;
    return item;
}

// Finds an item by its saved position, wherever the row ends up after a rebuild. The kind is
// compared as well, so a category or parent row never matches by its source value.
PanelItemsViewModel::Match PanelSavedItems::isSavedItemRow(int index) {
    return
        [index](const PanelItem& item) { return item.kind == PanelItemKind::Item && item.source == index; };
}

// The name is captured by value, as the match may be used when the caller's string has changed.
// Names are compared by SavedCategories::matches, the same rule that collects a category's members
// in showPanelItemInfoAsync.
PanelItemsViewModel::Match PanelSavedItems::isCategoryRow(const QString& name) {
    return [name](const PanelItem& item) {
        return item.kind == PanelItemKind::Category && SavedCategories::matches(item.name, name);
    };
}

// Can be called whatever the panels show: the rebuild leaves a panel with files untouched.
void PanelSavedItems::refreshPanelItems() {
    refreshPanelItems(window_.leftPanel(), std::nullopt);
    refreshPanelItems(window_.rightPanel(), std::nullopt);
}

// Builds the whole list from the current settings, so it has to run after the settings changed,
// not before. The cursor row and the match are passed on to showList.
void PanelSavedItems::refreshPanelItems(FilePanelViewModel* panel, std::optional<int> cursorRow,
                                        const PanelItemsViewModel::Match& match) {
    requirePanel(panel);
    const Settings& settings = window_.settings();
    QList<PanelItem> items;
    if (panel->content() == PanelContent::Connections) {
        items.reserve(settings.connections.size());
        // The loop index becomes the row's source, so the order of the settings list is what later
        // operations rely on. Entries of every category are handed over, not only those of the
        // open one.
        for (int i = 0; i < settings.connections.size(); ++i)
            items.append(connectionItem(settings.connections[i], i));
        panel->items()->showList(settings.connectionCategories, items,
                                 Loc::tr(QStringLiteral("panel.items.empty_connections")), cursorRow, match);
    } else if (panel->content() == PanelContent::Terminals) {
        // As above, with the positions taken from the terminals list.
        items.reserve(settings.terminals.size());
        for (int i = 0; i < settings.terminals.size(); ++i)
            items.append(terminalItem(settings.terminals[i], i));
        panel->items()->showList(settings.terminalCategories, items,
                                 Loc::tr(QStringLiteral("panel.items.empty_terminals")), cursorRow, match);
    }
}

void PanelSavedItems::enterPanelCategory(FilePanelViewModel* panel, const QString& category) {
    requirePanel(panel);
    // Only a null category is an error; the check comes before the content test, so it holds for a
    // files panel too.
    if (category.isNull())
        throw ArgumentNullException(QStringLiteral("category"));
    if (!isList(panel))
        return;
    // Set before the rebuild, so that the new rows are made with this category open.
    panel->items()->setCategory(category);
    refreshPanelItems(panel, 0);
}

void PanelSavedItems::leavePanelCategory(FilePanelViewModel* panel) {
    requirePanel(panel);
    // At the top level there is nothing to leave, so the request is dropped without a rebuild.
    if (!isList(panel) || panel->items()->category().isEmpty())
        return;
    // Copied before the category is cleared; the match built from it lets the cursor return to the
    // category the user came out of.
    const QString left = panel->items()->category();
    panel->items()->setCategory(QStringLiteral(""));
    refreshPanelItems(panel, 0, isCategoryRow(left));
}

// Enters a category, goes up from the parent row, or opens the saved connection or terminal. The
// panel becomes active first, so this also happens when the row turns out to be invalid.
Task<void> PanelSavedItems::activatePanelItemAsync(FilePanelViewModel* panel, int row) {
    requirePanel(panel);
    window_.setActive(panel);
    const auto& rows = panel->items()->rows();
    // The row number may come from a context menu opened earlier, and the list may have become
    // shorter since then.
    if (row < 0 || row >= rows.size())
        co_return;
    // A copy, because entering a category rebuilds the rows while item.name is still in use.
    const PanelItem item = rows[row]->item();
    if (item.kind == PanelItemKind::Category) {
        enterPanelCategory(panel, item.name);
        co_return;
    }
    if (item.kind == PanelItemKind::Parent) {
        leavePanelCategory(panel);
        co_return;
    }
    if (panel->content() == PanelContent::Connections) {
        const QList<FtpConnectionInfo>& connections = window_.settings().connections;
        // The row remembers a position, and the settings may have changed since the row was made;
        // a position beyond the list is ignored.
        if (item.source < 0 || item.source >= connections.size())
            co_return;
        // The connection opens in the panel whose row was activated and starts at the root folder.
        auto connecting =
            window_.parts().remotes->connectAsync(connections[item.source], QStringLiteral("/"), panel);
        co_await std::move(connecting);
    } else if (panel->content() == PanelContent::Terminals) {
        QPointer<TerminalController> controller(window_.parts().controllers->terminalController());
        // A window may run without the terminal controller.
        if (!controller || item.source < 0 || item.source >= window_.settings().terminals.size())
            co_return;
        auto opening = controller->openSavedConnectionAsync(item.source);
        co_await std::move(opening);
        restoreFocus(window_);
    }
}

// Item and category are taken by value, so they stay valid across the await even if the rows that
// started the move are rebuilt.
Task<void> PanelSavedItems::movePanelItemAsync(FilePanelViewModel* panel, PanelItem item, QString category) {
    requirePanel(panel);
    // Null is an error while an empty category is accepted, as the rebuild at the end shows by
    // treating it separately.
    if (category.isNull())
        throw ArgumentNullException(QStringLiteral("category"));
    window_.setActive(panel);
    // Categories and the parent row cannot be moved.
    if (item.kind != PanelItemKind::Item)
        co_return;
    // Stays false for a panel that shows files, which then ends without a rebuild.
    bool moved = false;
    if (panel->content() == PanelContent::Connections) {
        QPointer<ConnectionController> controller(window_.parts().remotes->controller());
        // A window may run without the connection controller.
        if (!controller)
            co_return;
        auto moving = controller->moveToCategoryAsync(item.source, category);
        moved = co_await std::move(moving);
    } else if (panel->content() == PanelContent::Terminals) {
        QPointer<TerminalController> controller(window_.parts().controllers->terminalController());
        // A window may run without the terminal controller.
        if (!controller)
            co_return;
        // For terminals the move gives its result at once; only the one for connections has to be
        // awaited.
        moved = controller->moveToCategory(item.source, category);
    }
    // Without a move the settings are unchanged, so the rows and the cursor stay. After one, the
    // cursor looks for the target category's row; an empty category has no such row, so an empty
    // match is passed.
    if (!moved)
        co_return;
    // The panel is one of this window's (setActive took it): it lives as long as the window.
    refreshPanelItems(panel, 0, category.isEmpty() ? PanelItemsViewModel::Match() : isCategoryRow(category));
}

// Builds the information model for the row under the cursor and hands it to the statistics window.
// This is no coroutine: it returns that window's task, or a finished one when there is nothing to
// show.
Task<void> PanelSavedItems::showPanelItemInfoAsync(FilePanelViewModel* panel) {
    requirePanel(panel);
    const std::optional<PanelItem> item = panel->items()->itemUnderCursor();
    if (!item || item->kind == PanelItemKind::Parent)
        return done();
    const Settings& settings = window_.settings();
    const bool connections = panel->content() == PanelContent::Connections;
    std::shared_ptr<EntryStatsViewModel> model;
    // A category is described by the names of its members, collected from the settings rather than
    // from the rows shown.
    if (item->kind == PanelItemKind::Category) {
        QStringList names;
        if (connections) {
            for (const FtpConnectionInfo& connection : settings.connections)
                if (SavedCategories::matches(connection.category, item->name))
                    names.append(connection.name);
        } else {
            for (const TerminalConnectionInfo& terminal : settings.terminals)
                if (SavedCategories::matches(terminal.category, item->name))
                    names.append(terminal.name);
        }
        model = PanelItemInfo::forCategory(Loc::tr(connections ? QStringLiteral("ftp.connections.title")
                                                               : QStringLiteral("terminal.manage.title")),
                                           item->name, names);
    } else if (connections) {
        // The saved position is checked against the current list before it is used as an index;
        // the terminals below get the same check.
        if (item->source < 0 || item->source >= settings.connections.size())
            return done();
        model = PanelItemInfo::forConnection(settings.connections[item->source]);
    } else {
        if (item->source < 0 || item->source >= settings.terminals.size())
            return done();
        model = PanelItemInfo::forTerminal(settings.terminals[item->source]);
    }
    // It shows in the statistics window, which gives the focus back afterwards.
    if (EntryStatisticsController* statistics =
            window_.parts().controllers->functionControllers().get<EntryStatisticsController>())
        return statistics->showStatsWindowAsync(std::move(model), nullptr);
    // Without the statistics controller the command ends quietly.
    return done();
}

// On a category row this becomes a rename, on an item row the edit of the saved entry.
Task<void> PanelSavedItems::editPanelItemAsync(FilePanelViewModel* panel) {
    return changeRowUnderCursorAsync(panel, true);
}

Task<void> PanelSavedItems::deletePanelItemAsync(FilePanelViewModel* panel) {
    return changeRowUnderCursorAsync(panel, false);
}

// Adds a connection or terminal to the category open in the panel, then rebuilds the rows with the
// cursor sent to the new entry.
Task<void> PanelSavedItems::newPanelItemAsync(FilePanelViewModel* panel) {
    requirePanel(panel);
    // The panel is one of this window's (setActive took it): it lives as long as the window.
    window_.setActive(panel);
    if (panel->content() == PanelContent::Terminals) {
        QPointer<TerminalController> controller(window_.parts().controllers->terminalController());
        // A window may run without the terminal controller.
        if (!controller)
            co_return;
        auto adding = controller->addConnectionAsync(panel->items()->category());
        const bool added = co_await std::move(adding);
        // The panel may have been switched to another content during the await. The new terminal
        // is taken to be the last one: when 3 become 4, the cursor looks for source 3.
        if (added && panel->content() == PanelContent::Terminals)
            refreshPanelItems(panel, panel->items()->cursorRow(),
                              isSavedItemRow(int(window_.settings().terminals.size() - 1)));
        restoreFocus(window_);
        co_return;
    }
    // Only the connections list goes on from here; with files in the panel there is nothing to
    // add.
    if (panel->content() != PanelContent::Connections)
        co_return;
    QPointer<ConnectionController> controller(window_.parts().remotes->controller());
    // A window may run without the connection controller.
    if (!controller)
        co_return;
    // The outcome is read from the list's growth instead of a result: if 4 connections become 5,
    // the new one has source 4, and an unchanged count means that none was added.
    const qsizetype before = window_.settings().connections.size();
    auto adding = controller->newConnectionAsync(panel->items()->category());
    co_await std::move(adding);
    // Another content may be showing by now, and the match below would then search the wrong list.
    if (panel->content() != PanelContent::Connections)
        co_return;
    const qsizetype after = window_.settings().connections.size();
    if (after > before)
        refreshPanelItems(panel, panel->items()->cursorRow(), isSavedItemRow(int(after - 1)));
}

Task<void> PanelSavedItems::newPanelCategoryAsync(FilePanelViewModel* panel) {
    requirePanel(panel);
    // The panel is one of this window's (setActive took it): it lives as long as the window.
    window_.setActive(panel);
    // Categories do not nest.
    if (!panel->items()->category().isEmpty())
        co_return;
    // Stays empty when no category was made, which then skips the rebuild but still gives the
    // focus back.
    std::optional<QString> name;
    if (panel->content() == PanelContent::Connections) {
        QPointer<ConnectionController> controller(window_.parts().remotes->controller());
        // A window may run without the connection controller.
        if (!controller)
            co_return;
        auto adding = controller->addCategoryAsync();
        name = co_await std::move(adding);
    } else if (panel->content() == PanelContent::Terminals) {
        QPointer<TerminalController> controller(window_.parts().controllers->terminalController());
        // A window may run without the terminal controller.
        if (!controller)
            co_return;
        auto adding = controller->addCategoryAsync();
        name = co_await std::move(adding);
    } else {
        // A panel with files has no categories, and as nothing was opened, the focus needs no
        // restoring.
        co_return;
    }
    if (name)
        refreshPanelItems(panel, panel->items()->cursorRow(), isCategoryRow(*name));
    restoreFocus(window_);
}

// Builds the menu for a row, or for the empty area when row is missing or out of range; then only
// the general entries appear. The panel has to show one of the lists, as whatever is not
// Connections is labelled as terminals.
QList<ContextMenuItem> PanelSavedItems::buildPanelItemsContextMenu(FilePanelViewModel* panel,
                                                                   std::optional<int> row) {
    requirePanel(panel);
    QList<ContextMenuItem> menu;
    // The menu's items may be chosen after the panel or this part has gone.
    QPointer<FilePanelViewModel> guarded(panel);
    const bool connections = panel->content() == PanelContent::Connections;
    const auto item = [](const char* key, std::function<void()> action) {
        return ContextMenuItem::command(Loc::tr(QString::fromLatin1(key)), std::move(action));
    };
    // Two lifetimes are guarded separately: whileAlive stops the action when this part has gone,
    // the QPointer when the panel has. The chosen operation acts on the row under the cursor, so
    // the cursor has to be on the clicked row by then.
    const auto run = [this, guarded](Task<void> (PanelSavedItems::*operation)(FilePanelViewModel*)) {
        return whileAlive(this, [this, guarded, operation] {
            if (guarded)
                start((this->*operation)(guarded));
        });
    };
    const auto& rows = panel->items()->rows();
    if (row && *row >= 0 && *row < rows.size()) {
        const int index = *row;
        // Unlike the other row actions this one remembers the clicked row number;
        // activatePanelItemAsync checks it again when the action runs.
        const auto activate = whileAlive(this, [this, guarded, index] {
            if (guarded)
                start(activatePanelItemAsync(guarded, index));
        });
        switch (rows[index]->item().kind) {
        case PanelItemKind::Item:
            menu.append(item(connections ? "context.connect" : "context.open_terminal", activate));
            menu.append(item("context.info", run(&PanelSavedItems::showPanelItemInfoAsync)));
            menu.append(item("context.edit_saved", run(&PanelSavedItems::editPanelItemAsync)));
            menu.append(item("context.delete_saved", run(&PanelSavedItems::deletePanelItemAsync)));
            break;
        case PanelItemKind::Category:
            menu.append(item("context.open", activate));
            menu.append(item("context.info", run(&PanelSavedItems::showPanelItemInfoAsync)));
            // Renaming is the edit operation of a category row, so both menu entries share one
            // method.
            menu.append(item("context.rename_category", run(&PanelSavedItems::editPanelItemAsync)));
            menu.append(item("context.delete_saved", run(&PanelSavedItems::deletePanelItemAsync)));
            break;
        case PanelItemKind::Parent:
            // The parent row stands for no saved entry, so it can only be opened.
            menu.append(item("context.open", activate));
            break;
        }
        // Added only together with row entries, so the menu for the empty area does not begin with
        // a separator.
        menu.append(ContextMenuItem::separator());
    }
    menu.append(item(connections ? "context.new_connection" : "context.new_terminal",
                     run(&PanelSavedItems::newPanelItemAsync)));
    // Offered at the top level only, matching newPanelCategoryAsync, which refuses to run inside a
    // category.
    if (panel->items()->category().isEmpty())
        menu.append(item("context.new_category", run(&PanelSavedItems::newPanelCategoryAsync)));
    menu.append(ContextMenuItem::separator());
    menu.append(item("context.show_files", whileAlive(this, [this, guarded] {
                         if (guarded)
                             showPanelContent(guarded, PanelContent::Files);
                     })));
    return menu;
}

// Tells a file operation whether it may use this panel. For a list it shows a warning that names
// the list and the way back to files, and returns false; it does not switch the panel itself.
Task<bool> PanelSavedItems::ensurePanelShowsFilesAsync(FilePanelViewModel* panel, bool restoreFocus) {
    requirePanel(panel);
    if (panel->content() == PanelContent::Files)
        co_return true;
    // Files are excluded above, so anything other than Terminals is the connections list.
    const QString list =
        Loc::tr(panel->content() == PanelContent::Terminals ? QStringLiteral("panel.list_name.terminals")
                                                            : QStringLiteral("panel.list_name.connections"));
    const QString title = Loc::tr(QStringLiteral("error.panel_list_target"));
    const QString text = Loc::tr(
        QStringLiteral("error.panel_list_target_text"),
        {{QStringLiteral("list"), list}, {QStringLiteral("shortcut"), panelFilesShortcutText(window_)}});
    ITransferDialogs* dialogs = window_.parts().controllers->transferDialogs();
    // Without the dialogs the window shows the message itself, and there is no focus to restore
    // through them.
    if (!dialogs) {
        window_.showMessage(title, text, MessageIcon::Warning);
        co_return false;
    }
    auto shown = dialogs->showMessageAsync(title, text, std::nullopt, 0, -1, MessageIcon::Warning);
    co_await std::move(shown);
    // The dialogs are asked for again, as they may have gone during the await. The parameter hides
    // the function of the same name here, hence the direct call.
    if (restoreFocus && window_.parts().controllers->transferDialogs())
        window_.parts().controllers->transferDialogs()->restoreActivePanelFocus();
    co_return false;
}

// Runs the action only if the inactive panel shows files; otherwise the user has already seen the
// warning when this returns.
Task<void> PanelSavedItems::whenOtherPanelShowsFilesAsync(std::function<Task<void>()> action) {
    auto checking = ensurePanelShowsFilesAsync(window_.inactivePanel(), true);
    const bool files = co_await std::move(checking);
    // An empty std::function would throw when called, so it counts as nothing to do.
    if (!files || !action)
        co_return;
    // The function object is this coroutine's own parameter, so whatever the action captured stays
    // alive until its task has finished.
    auto running = action();
    co_await std::move(running);
}

} // namespace qb
