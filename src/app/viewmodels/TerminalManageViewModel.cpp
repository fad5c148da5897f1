/*
 * Runs the add and edit commands as coroutines over records_, with the editor and the duplicate
 * check supplied through the base class. Argument checks stand before the first wait.
 */
#include "app/viewmodels/TerminalManageViewModel.h"

#include "core/Exception.h"

namespace qb {

TerminalManageViewModel::TerminalManageViewModel(QList<TerminalConnectionInfo> connections, QObject* parent)
    : ManageSavedRecordsViewModel(std::move(connections), parent) {}

Task<void> TerminalManageViewModel::addAsync(Editor editor, DuplicateNotifier notifier) {
    if (!editor)
        throw ArgumentNullException(QStringLiteral("editor"));
    // A new record has no position in the list yet, hence -1 and no initial value.
    auto editing = editUntilFreeAsync(std::move(editor), std::move(notifier), std::nullopt, -1);
    const std::optional<TerminalConnectionInfo> accepted = co_await std::move(editing);
    if (!accepted)
        co_return;
    records_.append(*accepted);
    markChanged();
    // The new record is last: with three records before, index 3 is passed.
    rebuildItems(int(records_.size()) - 1);
}

Task<void> TerminalManageViewModel::editSelectedAsync(Editor editor, DuplicateNotifier notifier) {
    if (!editor)
        throw ArgumentNullException(QStringLiteral("editor"));
    if (!hasSelection())
        co_return;
    // Position and record are read before the editor is awaited.
    const int position = selectedIndex();
    auto replacing = replaceAsync(std::move(editor), std::move(notifier), position, records_.at(position));
    co_await std::move(replacing);
}

bool TerminalManageViewModel::hasDuplicateName(const QString& name, int skip) const {
    // A null QString is refused, but an empty one goes on to the base check.
    if (name.isNull())
        throw ArgumentNullException(QStringLiteral("name"));
    return ManageSavedRecordsViewModel::hasDuplicateName(name, skip);
}

} // namespace qb
