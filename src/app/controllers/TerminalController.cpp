/*
 * Carries out the commands on saved terminals and their categories. Commands on connections load a
 * TerminalManageViewModel with savedModel, change it through a dialog or directly, and write it
 * back with saveChanges; category commands copy the lists from the window's settings, alter the
 * copies and pass them to replaceTerminals. Opening goes through openConnectionAsync, whether the
 * terminal comes from the saved list or was picked in the manager. The settings can change while a
 * co_await waits for the user, so renaming a category and both kinds of deletion check their entry
 * again after the answer.
 */
#include "app/controllers/TerminalController.h"

#include "app/controllers/ITerminalDialogs.h"
#include "app/controllers/ITransferExecutionDialogs.h"
#include "app/controllers/PanelCategories.h"
#include "app/controllers/ITerminalWindow.h"
#include "app/viewmodels/OwnedCallback.h"
#include "app/viewmodels/TerminalManageViewModel.h"
#include "core/Exception.h"
#include "core/configuration/SavedCategories.h"
#include "core/loc/Loc.h"
#include "core/loc/MenuText.h"
#include "core/platform/TerminalLauncher.h"

namespace qb {

namespace {

constexpr int statusSeconds = 3;

// The order fixes the answer indexes: Yes is 0 and No is 1. deleteConnectionAsync relies on this
// for the indexes it passes to the box and for its test of the answer.
QStringList yesNo() {
    return {MenuText::strip(Loc::tr(QStringLiteral("common.yes"))),
            MenuText::strip(Loc::tr(QStringLiteral("common.no")))};
}

} // namespace

// An empty launcher is replaced by a new one, so launcher_ is set for the controller's whole life.
// The window and the two dialog interfaces are stored as plain pointers and not owned; the
// initializer list only copies them, and the body checks them before anything uses them.
TerminalController::TerminalController(ITerminalWindow* window, ITransferExecutionDialogs* dialogs,
                                       ITerminalDialogs* terminalDialogs,
                                       std::shared_ptr<TerminalLauncher> launcher, QObject* parent)
    : QObject(parent), window_(window), dialogs_(dialogs), terminalDialogs_(terminalDialogs),
      launcher_(launcher ? std::move(launcher) : std::make_shared<TerminalLauncher>()) {
    if (!window)
        throw ArgumentNullException(QStringLiteral("window"));
    if (!dialogs)
        throw ArgumentNullException(QStringLiteral("dialogs"));
    if (!terminalDialogs)
        throw ArgumentNullException(QStringLiteral("terminalDialogs"));
}

// Only this controller's share of the launcher is released; a caller that passed one in, or copied
// the pointer from launcher(), keeps it alive.
TerminalController::~TerminalController() = default;

// All failures to open a terminal share one title, and critical picks only the icon. It is false
// where the text is refused or the client is missing, and true where the launch itself failed.
Task<void> TerminalController::showErrorAsync(QString text, bool critical) {
    auto shown =
        dialogs_->showMessageAsync(Loc::tr(QStringLiteral("error.terminal_connection")), text, std::nullopt,
                                   0, -1, critical ? MessageIcon::Critical : MessageIcon::Warning);
    co_await std::move(shown);
}

Task<void> TerminalController::openSavedConnectionAsync(int index) {
    if (!window_)
        co_return;
    // A reference into the live settings is enough here: nothing is awaited between the range
    // check and the call, and the call copies the entry into its own parameter.
    const QList<TerminalConnectionInfo>& terminals = window_->settings().terminals;
    if (index < 0 || index >= terminals.size())
        co_return;
    auto opening = openConnectionAsync(terminals.at(index));
    co_await std::move(opening);
}

// Passes three gates in order: the text check, the search for the client program, the launch. Each
// failure shows its own message and ends the operation, so only a successful launch reaches the
// status line. info is taken by value, so a later change of the saved list cannot touch it.
Task<void> TerminalController::openConnectionAsync(TerminalConnectionInfo info) {
    const QString protocol = Loc::tr(info.protocolLabelKey());
    // Saved terminals may come from imported or hand-edited settings: the check runs
    // before every launch, not only in the dialog.
    if (!TerminalEndpoints::isSafe(info.host, info.username)) {
        auto shown = showErrorAsync(Loc::tr(QStringLiteral("error.terminal_connection_invalid_text")), false);
        co_await std::move(shown);
        co_return;
    }
    // Looked up before the launch so that a missing client gets a message with the program's name
    // and the protocol, instead of the general launch failure at the end.
    const QString executable = info.executableName();
    if (!launcher_->findExecutable(executable)) {
        auto shown = showErrorAsync(
            Loc::tr(QStringLiteral("error.terminal_client_missing_text"),
                    {{QStringLiteral("executable"), executable}, {QStringLiteral("protocol"), protocol}}),
            false);
        co_await std::move(shown);
        co_return;
    }
    // Success here means only that the launcher accepted the start; the controller does not follow
    // the terminal any further.
    if (launcher_->launch(info.commandArguments())) {
        if (window_)
            window_->showStatus(
                Loc::tr(QStringLiteral("status.terminal_launched"),
                        {{QStringLiteral("protocol"), protocol}, {QStringLiteral("name"), info.name}}),
                statusSeconds);
        co_return;
    }
    // The client was found but could not be started, hence the critical icon instead of the
    // warning used above.
    auto shown = showErrorAsync(
        Loc::tr(QStringLiteral("error.terminal_launch_text"), {{QStringLiteral("name"), info.name}}), true);
    co_await std::move(shown);
}

// Builds the working model that the dialogs change; nothing reaches the settings until saveChanges
// runs. An index of -1 keeps the model's own first selection, while 0 or more selects that entry.
// Callers must have checked window_, which is dereferenced here, and must hold the returned model
// until their dialog is done, because they pass it on as a raw pointer.
std::unique_ptr<TerminalManageViewModel> TerminalController::savedModel(int index) const {
    auto model = std::make_unique<TerminalManageViewModel>(window_->settings().terminals);
    model->setCategories(window_->settings().terminalCategories);
    // The constructor selected the first terminal (none in an empty list).
    if (index >= 0)
        model->setSelectedIndex(index);
    return model;
}

// An unchanged model writes nothing and shows no status, so a dialog closed without edits causes
// no save. The list is replaced as a whole, so the model must have started from the complete saved
// list, as savedModel arranges.
bool TerminalController::saveChanges(const TerminalManageViewModel& model) {
    if (!model.changed() || !window_)
        return false;
    window_->replaceTerminals(model.connections());
    window_->showStatus(Loc::tr(QStringLiteral("status.terminal_connections_updated")), statusSeconds);
    return true;
}

// The model belongs to this coroutine's frame and so outlives the dialog that works on it. What
// the user did is read from the model once the dialog has closed, not from a result of the dialog.
Task<void> TerminalController::manageTerminalsAsync() {
    if (!window_)
        co_return;
    std::unique_ptr<TerminalManageViewModel> model = savedModel(-1);
    auto showing = terminalDialogs_->showManageTerminalsAsync(model.get());
    co_await std::move(showing);
    const std::optional<TerminalConnectionInfo> toOpen = model->connectionToOpen();
    // Saved first: a launch that fails never loses what was changed in the manager.
    saveChanges(*model);
    if (toOpen) {
        auto opening = openConnectionAsync(*toOpen);
        co_await std::move(opening);
    }
    dialogs_->restoreActivePanelFocus();
}

// Also serves runEditorAsync as the notifier it hands to the model. It only informs: how the entry
// goes on after the message is up to the model.
Task<void> TerminalController::notifyDuplicateAsync(QString name) {
    auto shown = dialogs_->showMessageAsync(
        Loc::tr(QStringLiteral("error.terminal_name_exists")),
        Loc::tr(QStringLiteral("error.terminal_name_exists_text"), {{QStringLiteral("name"), name}}),
        std::nullopt, 0, -1, MessageIcon::Critical);
    co_await std::move(shown);
}

// Gives the model two callbacks, one that shows the connection dialog and one that reports a
// duplicate name, and lets addAsync or editSelectedAsync decide when to call them. The outcome
// stays in the model, so callers follow up with saveChanges. seed is the starting content for an
// addition and may be empty.
Task<void> TerminalController::runEditorAsync(TerminalManageViewModel* model, bool add,
                                                     std::optional<TerminalConnectionInfo> seed) {
    // The model's window holds its editor and may outlive this controller.
    ITerminalDialogs* terminalDialogs = terminalDialogs_;
    // The first dialog of an addition opens on the seed; later ones on what was entered.
    auto first = std::make_shared<bool>(true);
    // first is a shared flag because the callback is handed on and may be copied: each copy has to
    // see that the first dialog has already been shown. The lambda captures the dialogs pointer
    // and the seed themselves, so its body does not reach into the controller.
    TerminalManageViewModel::Editor editor = whileAlive(
        this,
        [terminalDialogs, first, seed](
            std::optional<TerminalConnectionInfo> connection) -> Task<std::optional<TerminalConnectionInfo>> {
            std::optional<TerminalConnectionInfo> shown = connection;
            // For an addition in the category "Work", the first call arrives without a connection
            // and shows the seed with that category. If the dialog opens again with what was
            // entered, connection is set and the seed is left out. For an edit the seed is empty,
            // so the connection is shown as it came.
            if (*first && !connection)
                shown = seed;
            *first = false;
            auto showing = terminalDialogs->showTerminalConnectionAsync(shown);
            const std::optional<TerminalConnectionInfo> accepted = co_await std::move(showing);
            co_return accepted;
        });
    TerminalManageViewModel::DuplicateNotifier notifier =
        whileAlive(this, [this](QString name) -> Task<void> {
            auto notifying = notifyDuplicateAsync(std::move(name));
            co_await std::move(notifying);
        });
    if (add) {
        auto adding = model->addAsync(editor, notifier);
        co_await std::move(adding);
    } else {
        // Works on the model's selected entry, which is why editConnectionAsync passes its index
        // to savedModel.
        auto editing = model->editSelectedAsync(editor, notifier);
        co_await std::move(editing);
    }
}

Task<bool> TerminalController::addConnectionAsync(QString category) {
    // QString tells null from empty: a default-constructed QString() is refused here, while ""
    // passes and simply leads to no seed below.
    if (category.isNull())
        throw ArgumentNullException(QStringLiteral("category"));
    if (!window_)
        co_return false;
    std::unique_ptr<TerminalManageViewModel> model = savedModel(-1);
    // Only the category of the seed is filled in; its other fields keep their defaults. The first
    // dialog thus starts in the category where the command was given.
    std::optional<TerminalConnectionInfo> seed;
    if (!category.isEmpty()) {
        TerminalConnectionInfo info;
        info.category = category;
        seed = info;
    }
    auto running = runEditorAsync(model.get(), true, seed);
    co_await std::move(running);
    const bool saved = saveChanges(*model);
    co_return saved;
}

Task<bool> TerminalController::editConnectionAsync(int index) {
    // With three saved terminals the indexes 0 to 2 pass. The test has to come before savedModel,
    // which takes a negative index as a request for the default selection.
    if (!window_ || index < 0 || index >= window_->settings().terminals.size())
        co_return false;
    std::unique_ptr<TerminalManageViewModel> model = savedModel(index);
    auto running = runEditorAsync(model.get(), false, std::nullopt);
    co_await std::move(running);
    const bool saved = saveChanges(*model);
    co_return saved;
}

Task<bool> TerminalController::deleteConnectionAsync(int index) {
    if (!window_ || index < 0 || index >= window_->settings().terminals.size())
        co_return false;
    // Copied, not referenced, because it has to identify the entry after the question, when the
    // list may be a different one.
    const QString name = window_->settings().terminals.at(index).name;
    // Index 1, No, is given for both index arguments, so a deletion takes a deliberate Yes, index
    // 0.
    auto asking =
        dialogs_->showMessageAsync(Loc::tr(QStringLiteral("dialog.delete_terminal_connection.title")),
                                   Loc::tr(QStringLiteral("dialog.delete_terminal_connection.question"),
                                           {{QStringLiteral("name"), name}}),
                                   yesNo(), 1, 1, MessageIcon::Warning);
    const int answer = co_await std::move(asking);
    if (answer != 0)
        co_return false;
    // The list may have changed while the question was open.
    if (index >= window_->settings().terminals.size() || window_->settings().terminals.at(index).name != name)
        co_return false;
    // Built only after the question, so it starts from the list as it now stands. For index 2 and
    // the name "router" this is reached only if entry 2 exists and is still called "router".
    std::unique_ptr<TerminalManageViewModel> model = savedModel(index);
    model->deleteSelected();
    const bool saved = saveChanges(*model);
    co_return saved;
}

Task<std::optional<QString>> TerminalController::addCategoryAsync() {
    if (!window_)
        co_return std::nullopt;
    // The present categories go along for comparison; the last argument is empty because, unlike
    // in a rename, there is no old name.
    auto asking =
        terminalDialogs_->askCategoryNameAsync(Loc::tr(QStringLiteral("dialog.new_category.title")),
                                               window_->settings().terminalCategories, std::nullopt);
    const std::optional<QString> name = co_await std::move(asking);
    if (!name)
        co_return std::nullopt;
    // Read after the dialog, so categories added in the meantime are kept. The new name goes to
    // the end: Home and Work with a new Lab become Home, Work, Lab, and the terminals are handed
    // over unchanged.
    const Settings& settings = window_->settings();
    window_->replaceTerminals(settings.terminals, settings.terminalCategories + QStringList{*name});
    window_->showStatus(Loc::tr(QStringLiteral("status.category_added"), {{QStringLiteral("name"), *name}}),
                        statusSeconds);
    co_return name;
}

Task<std::optional<QString>> TerminalController::renameCategoryAsync(QString category) {
    if (!window_)
        co_return std::nullopt;
    const QStringList categories = window_->settings().terminalCategories;
    const int position = SavedCategories::indexOf(categories, category);
    if (position < 0)
        co_return std::nullopt;
    // The stored spelling is used from here on, for the dialog, for the comparison with its answer
    // and for finding the category again.
    const QString oldName = categories.at(position);
    auto asking = terminalDialogs_->askCategoryNameAsync(
        Loc::tr(QStringLiteral("dialog.rename_category.title")), categories, oldName);
    const std::optional<QString> name = co_await std::move(asking);
    // Exactly the same text changes nothing; another letter case is a rename.
    if (!name || *name == oldName)
        co_return std::nullopt;
    // The position found before the dialog may be out of date. If Work stood at 1 after Home and
    // Home has been removed since, now is 0, and that is the position to rename. If the category
    // itself has gone, nothing changes.
    const QStringList current = window_->settings().terminalCategories;
    const int now = SavedCategories::indexOf(current, oldName);
    if (now < 0)
        co_return std::nullopt;
    // Terminals refer to their category by name, so those with the old name must change together
    // with the list, or they would point to a category that is no longer there. One
    // replaceTerminals call hands over both.
    QList<TerminalConnectionInfo> terminals = window_->settings().terminals;
    for (TerminalConnectionInfo& terminal : terminals) {
        if (SavedCategories::matches(terminal.category, oldName))
            terminal.category = *name;
    }
    window_->replaceTerminals(terminals, PanelCategories::renamed(current, now, *name));
    window_->showStatus(Loc::tr(QStringLiteral("status.category_renamed"), {{QStringLiteral("name"), *name}}),
                        statusSeconds);
    co_return name;
}

Task<bool> TerminalController::deleteCategoryAsync(QString category) {
    if (!window_)
        co_return false;
    const QStringList categories = window_->settings().terminalCategories;
    const int position = SavedCategories::indexOf(categories, category);
    if (position < 0)
        co_return false;
    const QString name = categories.at(position);
    // Counted for the question only. The loop after the answer goes through the list afresh, so a
    // count that has changed by then does no harm.
    int count = 0;
    for (const TerminalConnectionInfo& terminal : window_->settings().terminals)
        count += SavedCategories::matches(terminal.category, name) ? 1 : 0;
    auto asking = PanelCategories::confirmDeleteAsync(dialogs_, name, count);
    const bool yes = co_await std::move(asking);
    if (!yes)
        co_return false;
    // As in the rename, a position holds only for the list it was taken from, so the name is
    // looked up again.
    const QStringList current = window_->settings().terminalCategories;
    const int now = SavedCategories::indexOf(current, name);
    if (now < 0)
        co_return false;
    // Its terminals go to the main list; none is deleted.
    QList<TerminalConnectionInfo> terminals = window_->settings().terminals;
    // The main list is written as an empty but not null text, the same form that
    // addConnectionAsync and moveToCategory accept.
    for (TerminalConnectionInfo& terminal : terminals) {
        if (SavedCategories::matches(terminal.category, name))
            terminal.category = QStringLiteral("");
    }
    window_->replaceTerminals(terminals, PanelCategories::removed(current, now));
    window_->showStatus(Loc::tr(QStringLiteral("status.category_deleted"), {{QStringLiteral("name"), name}}),
                        statusSeconds);
    co_return true;
}

// No dialog is involved, so this is a plain function, and the index stays valid from its check to
// the save.
bool TerminalController::moveToCategory(int index, const QString& category) {
    if (category.isNull())
        throw ArgumentNullException(QStringLiteral("category"));
    if (!window_)
        return false;
    QList<TerminalConnectionInfo> terminals = window_->settings().terminals;
    if (index < 0 || index >= terminals.size())
        return false;
    // An empty result means there is nothing to move, and the settings stay untouched. Otherwise
    // the text that moveTarget returns is stored, not the caller's own spelling.
    const std::optional<QString> target = PanelCategories::moveTarget(window_->settings().terminalCategories,
                                                                      terminals.at(index).category, category);
    if (!target)
        return false;
    terminals[index].category = *target;
    // A move changes no category, so only the terminals are handed over.
    window_->replaceTerminals(terminals);
    window_->showStatus(PanelCategories::movedStatus(terminals.at(index).name, *target), statusSeconds);
    return true;
}

} // namespace qb
