// ConnectionController: the changes to the saved connections and their categories. Each
// works on a snapshot of the saved list, hands the new lists to the window whole and
// writes them with the snapshot as the previous list, so the keychain items follow the
// names.
#include "app/controllers/ConnectionController.h"

#include "app/controllers/IConnectionDialogs.h"
#include "app/controllers/ITransferExecutionDialogs.h"
#include "app/controllers/PanelCategories.h"
#include "app/controllers/IConnectionWindow.h"
#include "app/viewmodels/ManageConnectionsViewModel.h"
#include "app/viewmodels/OwnedCallback.h"
#include "app/viewmodels/WorkerTask.h"
#include "core/Exception.h"
#include "core/configuration/SavedCategories.h"
#include "core/loc/Loc.h"
#include "core/loc/MenuText.h"
#include "network/credentials/ConnectionPasswords.h"
#include "network/credentials/CredentialStoreException.h"

#include <QPointer>

namespace qb {

namespace {

// The order is part of the contract: callers read answer 0 as Yes, so swapping the entries would
// reverse their decisions.
QStringList yesNo() {
    return {MenuText::strip(Loc::tr(QStringLiteral("common.yes"))),
            MenuText::strip(Loc::tr(QStringLiteral("common.no")))};
}

// Exact, case-sensitive comparison: "Server" doesn't match "server". Gives the first match, or -1
// when the name is free.
int indexOfName(const QList<FtpConnectionInfo>& connections, const QString& name) {
    for (int i = 0; i < connections.size(); ++i) {
        if (connections[i].name == name)
            return i;
    }
    return -1;
}

} // namespace

// Builds a model over a copy of the saved list; the window's settings stay untouched until
// saveManagedChangesAsync writes the result. The callers make sure that index lies within the
// snapshot.
std::unique_ptr<ManageConnectionsViewModel>
ConnectionController::savedConnectionsModel(const QList<FtpConnectionInfo>& snapshot, int index) {
    std::shared_ptr<ConnectionPasswords> passwords = passwords_;
    // Captures of a coroutine lambda live in the lambda object and not in the coroutine frame.
    // passwords is therefore copied into the worker's own lambda before the await and isn't used
    // after it. Leaving out this keeps the loader independent of the controller.
    auto loader = [passwords](FtpConnectionInfo connection) -> Task<FtpConnectionInfo> {
        auto loading = WorkerTask::run(nullptr, CancellationToken::none(), [passwords, connection] {
            return passwords->ensurePasswordLoaded(connection, CancellationToken::none());
        });
        FtpConnectionInfo loaded = co_await std::move(loading);
        co_return loaded;
    };
    auto model = std::make_unique<ManageConnectionsViewModel>(snapshot, loader);
    model->setCategories(window_->settings().connectionCategories);
    model->setSelectedIndex(index);
    return model;
}

// The model belongs to the caller, which keeps it alive by awaiting this task. An unchanged model
// ends the call with no write and no status line.
Task<void> ConnectionController::saveManagedChangesAsync(const ManageConnectionsViewModel* model,
                                                                QList<FtpConnectionInfo> previous) {
    if (!model->changed() || !window_)
        co_return;
    IConnectionWindow* const window = window_;
    // Read before the await, together with the connections, so the model isn't needed once saving
    // has begun.
    const std::optional<QString> statusKey = model->statusKey();
    // The window's list is replaced first and then stored; previous still holds the state from
    // before the change.
    window->replaceConnections(model->connections());
    auto saving = window->saveConnectionsAsync(previous);
    co_await std::move(saving);
    if (statusKey)
        window->showStatus(Loc::tr(*statusKey), 3);
}

Task<bool> ConnectionController::askReplaceAsync(QString name) {
    auto asking = dialogs_->showMessageAsync(
        Loc::tr(QStringLiteral("dialog.replace_connection.title")),
        Loc::tr(QStringLiteral("dialog.replace_connection.question"), {{QStringLiteral("name"), name}}),
        yesNo(), 1, 1, MessageIcon::Warning);
    const int answer = co_await std::move(asking);
    // Any answer other than the first button, Yes, keeps the saved connection.
    co_return answer == 0;
}

Task<void> ConnectionController::showStoreFailureAsync(QString message) {
    auto shown = dialogs_->showMessageAsync(Loc::tr(QStringLiteral("error.generic")), message, std::nullopt,
                                            0, -1, MessageIcon::Critical);
    co_await std::move(shown);
}

// Shows the dialog again and again until the name is free, the user agrees to replace the saved
// connection, or the dialog is cancelled. The result is saved first and connected afterwards.
Task<void> ConnectionController::newConnectionAsync(QString category) {
    // Null is a caller's error, while "" is valid and means the main list.
    if (category.isNull())
        throw ArgumentNullException(QStringLiteral("category"));
    if (!window_)
        co_return;
    const QList<FtpConnectionInfo> snapshot = window_->settings().connections;
    // Stays unset for the main list; for a category the dialog starts from a blank connection that
    // already carries it.
    std::optional<FtpConnectionInfo> seed;
    if (!category.isEmpty()) {
        FtpConnectionInfo info;
        info.category = category;
        seed = info;
    }
    std::optional<FtpConnectionInfo> accepted;
    int replaced = -1;
    for (;;) {
        auto showing = connectionDialogs_->showConnectDialogAsync(seed);
        accepted = co_await std::move(showing);
        // A cancel leaves the saved list as it was, even after earlier rounds of the loop.
        if (!accepted) {
            restoreFocus();
            co_return;
        }
        // A new connection under a saved name would silently take that name's place
        // (and its stored password): the user decides.
        replaced = indexOfName(snapshot, accepted->name);
        // The name is free. replaced stays -1, which means append further down.
        if (replaced < 0)
            break;
        auto asking = askReplaceAsync(accepted->name);
        const bool yes = co_await std::move(asking);
        if (yes)
            break;
        // After a No the dialog opens again with what the user typed, so only the name has to be
        // changed.
        seed = accepted;
    }
    // replaced is an index into the snapshot, so it has to be applied to a copy of that same list.
    // With "A" and "B" saved, accepting "B" overwrites entry 1 and leaves two connections, while
    // "C" is appended as a third.
    QList<FtpConnectionInfo> connections = snapshot;
    if (replaced >= 0)
        connections[replaced] = *accepted;
    else
        connections.append(*accepted);
    IConnectionWindow* const window = window_;
    window->replaceConnections(connections);
    auto saving = window->saveConnectionsAsync(snapshot);
    co_await std::move(saving);
    // "/" makes connectAsync look up the connection's own start directory. The active panel is
    // read after saving, so it is the one active at this moment.
    auto connecting = connectAsync(*accepted, QStringLiteral("/"), window->activePanel());
    co_await std::move(connecting);
}

Task<void> ConnectionController::editSavedConnectionAsync(int index) {
    if (!window_)
        co_return;
    const QList<FtpConnectionInfo> snapshot = window_->settings().connections;
    // The index comes from outside and may be out of date; it is checked against the same snapshot
    // that the model gets.
    if (index < 0 || index >= snapshot.size())
        co_return;
    std::unique_ptr<ManageConnectionsViewModel> model = savedConnectionsModel(snapshot, index);
    // The callbacks below capture these pointers and not this, and whileAlive ties them to the
    // controller's lifetime.
    IConnectionDialogs* connectionDialogs = connectionDialogs_;
    ITransferExecutionDialogs* dialogs = dialogs_;
    // The model's window holds its editor and may outlive this controller.
    auto editor = whileAlive(
        this, [connectionDialogs](FtpConnectionInfo connection) -> Task<std::optional<FtpConnectionInfo>> {
            auto showing = connectionDialogs->showConnectDialogAsync(connection);
            const std::optional<FtpConnectionInfo> accepted = co_await std::move(showing);
            co_return accepted;
        });
    // Tells the user that the name is already taken by another saved connection.
    auto notifier = whileAlive(this, [dialogs](QString name) -> Task<void> {
        auto shown = dialogs->showMessageAsync(
            Loc::tr(QStringLiteral("error.connection_name_exists")),
            Loc::tr(QStringLiteral("error.connection_name_exists_text"), {{QStringLiteral("name"), name}}),
            std::nullopt, 0, -1, MessageIcon::Critical);
        co_await std::move(shown);
    });
    // Carries the message out of the handler, since co_await isn't allowed inside a catch block.
    std::optional<QString> storeFailure;
    try {
        auto editing = model->editSelectedAsync(editor, notifier);
        co_await std::move(editing);
    } catch (const CredentialStoreException& error) {
        // Never an editor over an empty password marked loaded: saving it would delete
        // the stored one.
        storeFailure = error.message();
    }
    if (storeFailure) {
        auto shown = showStoreFailureAsync(*storeFailure);
        co_await std::move(shown);
        // Returns before the save, so a failed password load leaves the stored list and its
        // passwords as they were.
        co_return;
    }
    // If the edit changed nothing, this returns without writing.
    auto saving = saveManagedChangesAsync(model.get(), snapshot);
    co_await std::move(saving);
}

// Asks first and then deletes by the same index in the same snapshot, so the connection removed is
// the one named in the question.
Task<void> ConnectionController::deleteSavedConnectionAsync(int index) {
    if (!window_)
        co_return;
    const QList<FtpConnectionInfo> snapshot = window_->settings().connections;
    if (index < 0 || index >= snapshot.size())
        co_return;
    auto asking = dialogs_->showMessageAsync(Loc::tr(QStringLiteral("dialog.delete_connection.title")),
                                             Loc::tr(QStringLiteral("dialog.delete_connection.question"),
                                                     {{QStringLiteral("name"), snapshot[index].name}}),
                                             yesNo(), 1, 1, MessageIcon::Warning);
    const int answer = co_await std::move(asking);
    // Anything but the first button, Yes, leaves the connection in place.
    if (answer != 0)
        co_return;
    std::unique_ptr<ManageConnectionsViewModel> model = savedConnectionsModel(snapshot, index);
    // Works on the model's list alone. The connection leaves the window's settings with the save
    // below, where the snapshot still contains it.
    model->deleteSelected();
    auto saving = saveManagedChangesAsync(model.get(), snapshot);
    co_await std::move(saving);
}

// Shows the saved list in a window of its own, writes what was changed there, and then opens a
// connection if the user picked one. The save comes before the connect, so the changes are kept
// even if connecting fails.
Task<void> ConnectionController::manageConnectionsAsync() {
    if (!window_)
        co_return;
    const QList<FtpConnectionInfo> snapshot = window_->settings().connections;
    if (snapshot.isEmpty()) {
        auto shown = dialogs_->showMessageAsync(Loc::tr(QStringLiteral("ftp.connections.title")),
                                                Loc::tr(QStringLiteral("ftp.connections.empty")),
                                                std::nullopt, 0, -1, MessageIcon::Information);
        co_await std::move(shown);
        restoreFocus();
        co_return;
    }
    // Index 0 exists, because the empty list was dealt with above.
    std::unique_ptr<ManageConnectionsViewModel> model = savedConnectionsModel(snapshot, 0);
    std::optional<QString> storeFailure;
    try {
        auto showing = connectionDialogs_->showManageConnectionsAsync(model.get());
        co_await std::move(showing);
    } catch (const CredentialStoreException& error) {
        // Kept for later, so that changes made before the failure are still written; the message
        // follows the save.
        storeFailure = error.message();
    }
    // A copy, so the chosen connection doesn't depend on the model during the awaits that follow.
    const std::optional<FtpConnectionInfo> toOpen = model->connectionToOpen();
    auto saving = saveManagedChangesAsync(model.get(), snapshot);
    co_await std::move(saving);
    if (storeFailure) {
        auto shown = showStoreFailureAsync(*storeFailure);
        co_await std::move(shown);
    }
    // With nothing to open, the flow ends here and the focus goes back; otherwise connectAsync
    // takes care of the focus.
    if (!toOpen) {
        restoreFocus();
        co_return;
    }
    auto connecting = connectAsync(*toOpen, QStringLiteral("/"), window_->activePanel());
    co_await std::move(connecting);
}

Task<std::optional<QString>> ConnectionController::addCategoryAsync() {
    if (!window_)
        co_return std::nullopt;
    // The names at the time of asking, given to the dialog. The list that is extended later is
    // read again.
    const QStringList categories = window_->settings().connectionCategories;
    auto asking = connectionDialogs_->askCategoryNameAsync(
        Loc::tr(QStringLiteral("dialog.new_category.title")), categories, std::nullopt);
    const std::optional<QString> name = co_await std::move(asking);
    if (!name)
        co_return std::nullopt;
    IConnectionWindow* const window = window_;
    // Read after the dialog has closed, because the settings may have changed while it was open
    // and an older copy would undo that.
    const QList<FtpConnectionInfo> snapshot = window->settings().connections;
    // The connections stay the same, but are passed along because the window takes both lists in
    // one call.
    window->replaceConnections(snapshot, window->settings().connectionCategories + QStringList{*name});
    auto saving = window->saveConnectionsAsync(snapshot);
    co_await std::move(saving);
    window->showStatus(Loc::tr(QStringLiteral("status.category_added"), {{QStringLiteral("name"), *name}}),
                       3);
    co_return name;
}

// Renames the entry in the category list and in each connection that uses it, in one replacement,
// so no connection is left pointing at the old name.
Task<std::optional<QString>> ConnectionController::renameCategoryAsync(QString category) {
    if (!window_)
        co_return std::nullopt;
    const QStringList categories = window_->settings().connectionCategories;
    const int position = SavedCategories::indexOf(categories, category);
    if (position < 0)
        co_return std::nullopt;
    // From here on the name as listed is used in place of the caller's argument.
    const QString oldName = categories[position];
    auto asking = connectionDialogs_->askCategoryNameAsync(
        Loc::tr(QStringLiteral("dialog.rename_category.title")), categories, oldName);
    const std::optional<QString> name = co_await std::move(asking);
    // Compared exactly, so a change of case such as "Work" to "work" counts as a rename.
    if (!name || *name == oldName)
        co_return std::nullopt;
    IConnectionWindow* const window = window_;
    // Taken after the dialog, so changes made while it was open are kept. The snapshot stays
    // unmodified and serves as the previous list for the save; the edits go into the copy.
    const QList<FtpConnectionInfo> snapshot = window->settings().connections;
    QList<FtpConnectionInfo> connections = snapshot;
    for (FtpConnectionInfo& connection : connections) {
        if (SavedCategories::matches(connection.category, oldName))
            connection.category = *name;
    }
    // The position found earlier belongs to the list as it was before the dialog, so the name is
    // looked up again in the current one.
    const QStringList current = window->settings().connectionCategories;
    window->replaceConnections(
        connections, PanelCategories::renamed(current, SavedCategories::indexOf(current, oldName), *name));
    auto saving = window->saveConnectionsAsync(snapshot);
    co_await std::move(saving);
    window->showStatus(Loc::tr(QStringLiteral("status.category_renamed"), {{QStringLiteral("name"), *name}}),
                       3);
    co_return name;
}

// Removes the category but keeps its connections, which move to the main list. False means that
// the category isn't listed or the user declined.
Task<bool> ConnectionController::deleteCategoryAsync(QString category) {
    if (!window_)
        co_return false;
    const QStringList categories = window_->settings().connectionCategories;
    const int position = SavedCategories::indexOf(categories, category);
    if (position < 0)
        co_return false;
    const QString name = categories[position];
    // Counted for the question: with the categories "Work", "Home" and "Work", deleting "Work"
    // gives 2. The change itself works on a list read again after the answer.
    int count = 0;
    for (const FtpConnectionInfo& connection : window_->settings().connections)
        count += SavedCategories::matches(connection.category, name) ? 1 : 0;
    auto asking = PanelCategories::confirmDeleteAsync(dialogs_, name, count);
    const bool yes = co_await std::move(asking);
    if (!yes)
        co_return false;
    IConnectionWindow* const window = window_;
    const QList<FtpConnectionInfo> snapshot = window->settings().connections;
    QList<FtpConnectionInfo> connections = snapshot;
    for (FtpConnectionInfo& connection : connections) {
        // The main list is an empty category, written as an empty string and not as a null one,
        // which moveToCategoryAsync would refuse.
        if (SavedCategories::matches(connection.category, name))
            connection.category = QStringLiteral("");
    }
    // Looked up again for the same reason as in a rename: the list may have changed while the
    // question was open.
    const QStringList current = window->settings().connectionCategories;
    window->replaceConnections(connections,
                               PanelCategories::removed(current, SavedCategories::indexOf(current, name)));
    auto saving = window->saveConnectionsAsync(snapshot);
    co_await std::move(saving);
    window->showStatus(Loc::tr(QStringLiteral("status.category_deleted"), {{QStringLiteral("name"), name}}),
                       3);
    co_return true;
}

// There is no dialog and no await before the change, so one reading of the settings serves both
// the checks and the replacement.
Task<bool> ConnectionController::moveToCategoryAsync(int index, QString category) {
    if (category.isNull())
        throw ArgumentNullException(QStringLiteral("category"));
    if (!window_)
        co_return false;
    IConnectionWindow* const window = window_;
    const QList<FtpConnectionInfo> snapshot = window->settings().connections;
    if (index < 0 || index >= snapshot.size())
        co_return false;
    // Given the listed categories, the present category and the wanted one. Without a target
    // nothing is written, and the caller gets false.
    const std::optional<QString> target = PanelCategories::moveTarget(window->settings().connectionCategories,
                                                                      snapshot[index].category, category);
    if (!target)
        co_return false;
    QList<FtpConnectionInfo> connections = snapshot;
    // Changes the copy alone; the snapshot keeps the old category for the save.
    connections[index].category = *target;
    window->replaceConnections(connections);
    auto saving = window->saveConnectionsAsync(snapshot);
    co_await std::move(saving);
    // The name is taken from the snapshot, which a move leaves valid because it changes the
    // category and not the name or position.
    window->showStatus(PanelCategories::movedStatus(snapshot[index].name, *target), 3);
    co_return true;
}

} // namespace qb
