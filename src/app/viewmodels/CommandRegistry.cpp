#include "app/viewmodels/CommandRegistry.h"

#include "app/viewmodels/Command.h"
#include "core/shortcuts/ShortcutAction.h"
#include "core/shortcuts/ShortcutActions.h"
#include "core/shortcuts/ShortcutMap.h"

namespace qb {

namespace {

Task<void> done() {
    co_return;
}

} // namespace

struct CommandRegistry::Entry {
    Run run;
    Start start;
    QString errorTitleKey;
    Test canRun;
    QList<std::pair<Test, Start>> routes;
    Command* command = nullptr;
};

CommandRegistry::CommandRegistry(Keeper keeper, QObject* parent)
    : QObject(parent), keeper_(std::move(keeper)) {}

CommandRegistry::~CommandRegistry() = default;

std::shared_ptr<CommandRegistry::Entry> CommandRegistry::entry(const QString& id) {
    std::shared_ptr<Entry>& slot = entries_[id];
    if (!slot)
        slot = std::make_shared<Entry>();
    return slot;
}

std::pair<CommandRegistry::Start, QString> CommandRegistry::startOf(const Entry& entry) {
    for (const auto& [applies, start] : entry.routes) {
        if (applies())
            return {start, QStringLiteral("error.generic")};
    }
    return {entry.start, entry.errorTitleKey};
}

Command* CommandRegistry::command(const QString& id) {
    const std::shared_ptr<Entry> found = entry(id);
    if (!found->command) {
        // The command reads its entry at every call, so a later registration reaches
        // the menu items and keys already bound to it. The entry does not own the
        // command (this registry does), so holding it here makes no cycle.
        const std::shared_ptr<Entry> held = found;
        found->command = new Command(
            [this, held](const QVariant& parameter) {
                if (const auto [start, errorTitleKey] = startOf(*held); start)
                    keeper_(start(), errorTitleKey);
                else if (held->run)
                    held->run(parameter);
            },
            [held] { return !held->canRun || held->canRun(); }, this);
    }
    return found->command;
}

void CommandRegistry::add(const QString& id, Run run, Test canRun) {
    const std::shared_ptr<Entry> found = entry(id);
    found->run = std::move(run);
    found->start = nullptr;
    found->canRun = std::move(canRun);
    if (found->command)
        found->command->raiseCanExecuteChanged();
}

void CommandRegistry::addFlow(const QString& id, Start start, const QString& errorTitleKey) {
    const std::shared_ptr<Entry> found = entry(id);
    found->run = nullptr;
    found->start = std::move(start);
    found->errorTitleKey = errorTitleKey;
    found->canRun = nullptr;
    if (found->command)
        found->command->raiseCanExecuteChanged();
}

void CommandRegistry::addRoute(const QString& id, Test applies, Start start) {
    entry(id)->routes.append({std::move(applies), std::move(start)});
}

bool CommandRegistry::isRegistered(const QString& id) const {
    const std::shared_ptr<Entry> found = entries_.value(id);
    return found && (found->run || found->start);
}

Task<void> CommandRegistry::runAsync(const QString& id) {
    const std::shared_ptr<Entry> found = entry(id);
    if (found->canRun && !found->canRun())
        return done();
    if (const Start start = startOf(*found).first)
        return start();
    if (found->run)
        found->run(QVariant());
    return done();
}

Command* CommandRegistry::commandFor(const ShortcutAction& action) {
    if (!ShortcutActions::byId().contains(action.id))
        return nullptr;
    return command(action.id);
}

QList<ShortcutBinding> CommandRegistry::bindings(const ShortcutMap& map) {
    QList<ShortcutBinding> bindings;
    for (const ShortcutAction& action : ShortcutActions::all()) {
        const std::optional<ShortcutGesture> gesture = map.get(action.id);
        if (!gesture)
            continue;
        bindings.append(
            {action.id, *gesture, command(action.id), QVariant(), action.scope == ShortcutScope::Panel});
    }
    return bindings;
}

} // namespace qb
