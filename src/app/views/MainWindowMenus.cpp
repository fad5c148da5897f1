// The menu bar of MainWindow: its items bound to the view model's commands, the index
// of the items that show an action's key, their enabled and checked states, and the
// captions that follow the language.

#include "app/viewmodels/Command.h"
#include "app/viewmodels/CommandRegistry.h"
#include "app/viewmodels/FilePanelViewModel.h"
#include "app/viewmodels/MainWindowViewModel.h"
#include "app/viewmodels/MainWindowViewModelParts.h"
#include "app/viewmodels/MenuLabels.h"
#include "app/viewmodels/WindowPreferences.h"
#include "app/views/MainWindow.h"
#include "core/loc/Loc.h"

#include <QAction>
#include <QActionGroup>
#include <QMenu>
#include <QMenuBar>
#include <QToolButton>

namespace qb {

namespace {

// Qt's access-key mark is the catalog's own "&", so outside macOS the caption keeps it
// and loses only the shortcut hint after the tab, which the live key replaces. macOS
// menus have no access keys: there they are stripped.
QString captionOf(const QString& key) {
#ifdef Q_OS_MACOS
    return MenuLabels::header(key, true);
#else
    QString text = Loc::tr(key);
    // Cuts from the first tab on: "&Copy\tF5" gives "&Copy". Without a tab indexOf returns -1 and
    // the text stays whole.
    const qsizetype tab = text.indexOf(QLatin1Char('\t'));
    if (tab >= 0)
        text.truncate(tab);
    return text;
#endif
}

} // namespace

// A null parent puts the menu on the menu bar and lists it in topMenus_; a submenu goes only into
// menuCaptions_. The key is stored, not the translated text, so that retranslate can build the
// title again.
QMenu* MainWindow::addMenu(QMenu* parent, const QString& captionKey) {
    QMenu* menu = parent ? parent->addMenu(captionOf(captionKey)) : menuBar()->addMenu(captionOf(captionKey));
    menuCaptions_.append({menu, captionKey});
    if (!parent)
        topMenus_.append(menu);
    return menu;
}

// Makes one item and registers it for later updates: its caption key for retranslate and, unless
// the action id is empty, its place in menuIndex_, where applyMenuGestures finds it. One id may
// have several items. A null command leaves the item without a handler, for the caller to connect.
QAction* MainWindow::addItem(QMenu* menu, const QString& captionKey, const QString& actionId,
                             Command* command, const QVariant& parameter) {
    QAction* action = menu->addAction(captionOf(captionKey));
    itemCaptions_.append({action, captionKey});
    if (!actionId.isEmpty())
        menuIndex_[actionId].append(action);
    if (command) {
        // The parameter is copied into the handler but the command is held by plain pointer, so it
        // has to live as long as the item can be triggered.
        connect(action, &QAction::triggered, this, [command, parameter] { command->execute(parameter); });
        // Only a command with an executability test changes its answer.
        action->setEnabled(command->canExecute());
        // With the action as context, the connection ends when the item is destroyed, and the
        // handler cannot reach a deleted item.
        connect(command, &Command::canExecuteChanged, action,
                [action, command] { action->setEnabled(command->canExecute()); });
    }
    return action;
}

// Fills the menu bar in the order of the calls, which is the order on screen. Along the way it
// sorts items into filesOnlyItems_, transferItems_, contentItems_ and languageItems_, which
// updateMenuStates walks later; a new item that depends on the active panel has to join the right
// list. Everything is appended and nothing cleared, so a second run would double the menus.
void MainWindow::buildMenus() {
    const auto S = [](const char* text) { return QString::fromLatin1(text); };
    CommandRegistry& commands = viewModel_->commands();
    const auto command = [&commands](const char* id) { return commands.command(QString::fromLatin1(id)); };

    QMenu* file = addMenu(nullptr, S("menu.file"));
    // Without a dock menu the File menu carries the item that opens another window.
    QAction* newWindow = file->addAction(captionOf(S("action.new_window")));
    // This item bypasses addItem because it has no command or action id. Its caption is therefore
    // registered by hand, or it would keep the old language after a switch; being absent from
    // menuIndex_, it shows no key.
    itemCaptions_.append({newWindow, S("action.new_window")});
    connect(newWindow, &QAction::triggered, this, &MainWindow::newWindowRequested);
    file->addSeparator();
    filesOnlyItems_ << addItem(file, S("action.new_text_file"), S("new_text_file"), command("new_text_file"))
                    << addItem(file, S("action.new_folder"), S("new_folder"), command("new_folder"));
    file->addSeparator();
    addItem(file, S("action.settings"), S("settings"), command("settings"));
    addItem(file, S("action.keyboard_shortcuts"), S("keyboard_shortcuts"), command("keyboard_shortcuts"));
    file->addSeparator();
    addItem(file, S("action.exit"), S("exit"), command("exit"));

    QMenu* edit = addMenu(nullptr, S("menu.edit"));
    // Copy and move depend on both panels, so they go into transferItems_ and not with the items
    // that need only an active file panel.
    transferItems_ << addItem(edit, S("action.copy"), S("copy"), command("copy"))
                   << addItem(edit, S("action.move"), S("move"), command("move"));
    filesOnlyItems_ << addItem(edit, S("action.delete"), S("delete"), command("delete"));
    edit->addSeparator();
    filesOnlyItems_ << addItem(edit, S("action.paste_clipboard"), S("paste_clipboard"),
                               command("paste_clipboard"));

    QMenu* view = addMenu(nullptr, S("menu.view"));
    showHiddenItem_ = addItem(view, S("action.show_hidden"), S("show_hidden"), command("show_hidden"));
    showHiddenItem_->setCheckable(true);
    addItem(view, S("action.refresh"), S("refresh"), command("refresh"));
    view->addSeparator();
    QMenu* content = addMenu(view, S("menu.panel_content"));
    // An action group is exclusive by default, so checking one content kind unchecks the others.
    auto* contentGroup = new QActionGroup(this);
    const struct {
        const char* key;
        const char* id;
        PanelContent content;
        Command* command;
    } contents[] = {{"action.panel_content.files", "panel_content_files", PanelContent::Files,
                     command("panel_content_files")},
                    {"action.panel_content.connections", "panel_content_connections",
                     PanelContent::Connections, command("panel_content_connections")},
                    {"action.panel_content.terminals", "panel_content_terminals", PanelContent::Terminals,
                     command("panel_content_terminals")}};
    for (const auto& c : contents) {
        QAction* item = addItem(content, S(c.key), S(c.id), c.command);
        item->setCheckable(true);
        item->setActionGroup(contentGroup);
        // The kind is stored as an int beside its item, to be compared with the active panel's
        // content in updateMenuStates.
        contentItems_.append({item, int(c.content)});
    }
    view->addSeparator();
    addItem(view, S("action.swap_panels"), S("swap_panels"), command("swap_panels"));

    QMenu* functions = addMenu(nullptr, S("menu.functions"));
    filesOnlyItems_ << addItem(functions, S("menu.functions.search"), S("search"), command("search"))
                    << addItem(functions, S("menu.functions.search_changes"), S("search_changes"),
                               command("search_changes"));
    // Comparing directories involves both panels as well, so it is enabled by the same test as
    // copy and move.
    transferItems_ << addItem(functions, S("action.compare_directories"), S("compare_directories"),
                              command("compare_directories"));
    filesOnlyItems_ << addItem(functions, S("action.compress"), S("compress"), command("compress"))
                    << addItem(functions, S("action.add_qbignore"), S("add_qbignore"),
                               command("add_qbignore"));
    functions->addSeparator();
    filesOnlyItems_ << addItem(functions, S("action.burn_disc"), S("burn_disc"), command("burn_disc"))
                    << addItem(functions, S("action.convert_video"), S("convert_video"),
                               command("convert_video"));

    QMenu* language = addMenu(nullptr, S("menu.language"));
    auto* languageGroup = new QActionGroup(this);
    // Language items take their caption from languageName and not from a catalog key, so they stay
    // out of itemCaptions_ and retranslate handles them in a loop of its own.
    for (const QString& code : Loc::languages()) {
        QAction* item = language->addAction(Loc::languageName(code));
        item->setCheckable(true);
        item->setActionGroup(languageGroup);
        // The code kept as item data serves twice: to find the name in retranslate and to match
        // the current language in updateMenuStates.
        item->setData(code);
        // The code is captured by value, since the loop variable is only a reference that ends
        // with its iteration.
        connect(item, &QAction::triggered, this, [this, code] {
            viewModel_->commands().command(QStringLiteral("change_language"))->execute(code);
        });
        languageItems_.append(item);
    }

    QMenu* ftp = addMenu(nullptr, S("menu.ftp"));
    addItem(ftp, S("action.new_connection"), S("new_connection"), command("new_connection"));
    ftp->addSeparator();
    addItem(ftp, S("action.disconnect"), S("disconnect"), command("disconnect"));
    ftp->addSeparator();
    ftpMenu_ = ftp;
    manageConnectionsItem_ =
        addItem(ftp, S("action.manage_connections"), S("manage_connections"), command("manage_connections"));
    ftp->addSeparator();
    // Uses the same action id as the connections entry of the View menu, so menuIndex_ holds two
    // items under it and both show the same key. Only the View entry is checkable.
    addItem(ftp, S("action.show_connections_in_panel"), S("panel_content_connections"),
            command("panel_content_connections"));

    QMenu* terminal = addMenu(nullptr, S("menu.terminal"));
    addItem(terminal, S("action.manage_terminals"), S("terminals"), command("terminals"));
    terminal->addSeparator();
    addItem(terminal, S("action.show_terminals_in_panel"), S("panel_content_terminals"),
            command("panel_content_terminals"));

    QMenu* help = addMenu(nullptr, S("menu.help"));
    addItem(help, S("action.check_updates"), S("check_updates"), command("check_updates"));
    help->addSeparator();
    addItem(help, S("action.about"), S("about"), command("about"));
    addItem(help, S("action.system_info"), S("system_info"), command("system_info"));
}

// An unknown id gives an empty list. value() does not insert, whereas operator[] in addItem
// creates the entry.
QList<QAction*> MainWindow::menuItemsFor(const QString& actionId) const {
    return menuIndex_.value(actionId);
}

// Derives the enabled and checked states anew from the view model, so it can be called again after
// a change of panel, content, preference or language. It needs buildMenus to have run, because
// showHiddenItem_ is used without a test.
void MainWindow::updateMenuStates() {
    const bool files = viewModel_->isActivePanelFiles();
    for (QAction* item : filesOnlyItems_)
        item->setEnabled(files);
    for (QAction* item : transferItems_)
        item->setEnabled(viewModel_->canTransferBetweenPanels());
    // setChecked does not emit triggered, so bringing the marks up to date runs no command.
    showHiddenItem_->setChecked(viewModel_->parts().preferences->showHiddenFiles());
    const int active = int(viewModel_->activePanel()->content());
    for (const auto& [item, kind] : contentItems_)
        item->setChecked(kind == active);
    for (QAction* item : languageItems_)
        item->setChecked(item->data().toString() == Loc::instance().language());
}

// Sets the visible texts again from the stored keys, in the language that Loc now has. The order
// matters: setting a caption drops the key after its tab, so "&Copy\tF5" is briefly "&Copy" until
// applyMenuGestures adds the key back. updateMenuStates then moves the check mark to the current
// language.
void MainWindow::retranslate() {
    for (const auto& [menu, key] : menuCaptions_)
        menu->setTitle(captionOf(key));
    for (const auto& [item, key] : itemCaptions_)
        item->setText(captionOf(key));
    for (QAction* item : languageItems_)
        item->setText(Loc::languageName(item->data().toString()));
    // The search covers nested children too. Buttons without the qb.tipKey property give an empty
    // string and keep their tool tip and accessible name.
    for (QToolButton* button : findChildren<QToolButton*>()) {
        const QString key = button->property("qb.tipKey").toString();
        if (!key.isEmpty()) {
            button->setToolTip(Loc::tr(key));
            button->setAccessibleName(Loc::tr(key));
        }
    }
    applyMenuGestures();
    updateMenuStates();
}

} // namespace qb
