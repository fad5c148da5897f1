#pragma once

#include "app/viewmodels/ShortcutBinding.h"
#include "app/viewmodels/Task.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariant>

#include <functional>
#include <memory>
#include <utility>

namespace qb {

class Command;
class ShortcutMap;
struct ShortcutAction;

// The commands of one main window by id: the shortcut catalog's action ids, and a few
// of the window's own for commands that take a parameter ("change_language",
// "open_drive", "connect_saved") or have no key ("extract_audio"). Menus, the command
// bar, the context menu and keys look a command up by its id; each flow registers what
// the command does where the flow lives, also when it is attached after the menus were
// built: the command object of an id is made on first use and kept for the window's
// life, and a registration fills it in. Before any registration a command does nothing.
class CommandRegistry final : public QObject {
    Q_OBJECT

public:
    using Run = std::function<void(const QVariant&)>;
    using Start = std::function<Task<void>()>;
    using Test = std::function<bool()>;
    // Holds a started flow to its end and shows its error in a box with this title.
    using Keeper = std::function<void(Task<void>&&, const QString& errorTitleKey)>;

    explicit CommandRegistry(Keeper keeper, QObject* parent = nullptr);
    ~CommandRegistry() override;

    // The one command of this id.
    Command* command(const QString& id);
    // A command that acts at once, with whether it can run (none: always). A later
    // registration of the same id replaces it.
    void add(const QString& id, Run run, Test canRun = {});
    // A command that starts a flow; the keeper holds it, and its error box carries this title.
    void addFlow(const QString& id, Start start,
                 const QString& errorTitleKey = QStringLiteral("error.generic"));
    // Starts instead of the registered flow while applies() holds: a panel that shows
    // saved connections or terminals turns some keys into its list's own operations.
    void addRoute(const QString& id, Test applies, Start start);
    bool isRegistered(const QString& id) const;
    // The flow the command would start, to await it to its end; a command that acts at
    // once has acted when this returns.
    Task<void> runAsync(const QString& id);

    // The command of a shortcut action, or nullptr for an id the catalog does not know.
    Command* commandFor(const ShortcutAction& action);
    // Every action with a gesture in the map, in catalog order.
    QList<ShortcutBinding> bindings(const ShortcutMap& map);

private:
    struct Entry;
    std::shared_ptr<Entry> entry(const QString& id);
    // The route or flow that runs now with its error title; none for a command that
    // acts at once.
    static std::pair<Start, QString> startOf(const Entry& entry);

    Keeper keeper_;
    QHash<QString, std::shared_ptr<Entry>> entries_;
};

} // namespace qb
