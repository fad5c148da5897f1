#include "app/viewmodels/TerminalManageViewModel.h"

#include "core/Exception.h"
#include "core/loc/Loc.h"

#include <QPointer>
#include <algorithm>

namespace qb {

TerminalManageViewModel::TerminalManageViewModel(QList<TerminalConnectionInfo> connections, QObject* parent)
    : QObject(parent), connections_(std::move(connections)) {
    rebuildItems(0);
}

void TerminalManageViewModel::setSelectedIndex(int index) {
    if (index == selectedIndex_)
        return;
    const bool had = hasSelection();
    selectedIndex_ = index;
    Q_EMIT selectedIndexChanged();
    if (had != hasSelection())
        Q_EMIT hasSelectionChanged();
}

std::optional<TerminalConnectionInfo> TerminalManageViewModel::selectedConnection() const {
    if (!hasSelection())
        return std::nullopt;
    return connections_.at(selectedIndex_);
}

bool TerminalManageViewModel::connectSelected() {
    if (!hasSelection())
        return false;
    connectionToOpen_ = connections_.at(selectedIndex_);
    return true;
}

Task<std::optional<TerminalConnectionInfo>>
TerminalManageViewModel::editUntilFreeAsync(Editor editor, DuplicateNotifier notifier,
                                            std::optional<TerminalConnectionInfo> start, int skip) {
    std::optional<TerminalConnectionInfo> shown = std::move(start);
    for (;;) {
        auto editing = editor(shown);
        std::optional<TerminalConnectionInfo> accepted = co_await std::move(editing);
        if (!accepted)
            co_return std::nullopt;
        if (!hasDuplicateName(accepted->name, skip))
            co_return accepted;
        if (notifier) {
            auto notifying = notifier(accepted->name.trimmed());
            co_await std::move(notifying);
        }
        // The dialog opens again on what the user entered.
        shown = accepted;
    }
}

Task<void> TerminalManageViewModel::addAsync(Editor editor, DuplicateNotifier notifier) {
    if (!editor)
        throw ArgumentNullException(QStringLiteral("editor"));
    auto editing = editUntilFreeAsync(std::move(editor), std::move(notifier), std::nullopt, -1);
    const std::optional<TerminalConnectionInfo> accepted = co_await std::move(editing);
    if (!accepted)
        co_return;
    connections_.append(*accepted);
    changed_ = true;
    rebuildItems(int(connections_.size()) - 1);
}

Task<void> TerminalManageViewModel::editSelectedAsync(Editor editor, DuplicateNotifier notifier) {
    if (!editor)
        throw ArgumentNullException(QStringLiteral("editor"));
    if (!hasSelection())
        co_return;
    const int position = selectedIndex_;
    auto editing =
        editUntilFreeAsync(std::move(editor), std::move(notifier), connections_.at(position), position);
    const std::optional<TerminalConnectionInfo> accepted = co_await std::move(editing);
    if (!accepted || position >= connections_.size())
        co_return;
    connections_[position] = *accepted;
    changed_ = true;
    rebuildItems(position);
}

void TerminalManageViewModel::deleteSelected() {
    if (!hasSelection())
        return;
    const int position = selectedIndex_;
    connections_.removeAt(position);
    changed_ = true;
    rebuildItems(position);
}

bool TerminalManageViewModel::hasDuplicateName(const QString& name, int skip) const {
    if (name.isNull())
        throw ArgumentNullException(QStringLiteral("name"));
    const QString wanted = name.trimmed();
    for (int i = 0; i < connections_.size(); ++i) {
        if (i != skip && connections_[i].name.trimmed().compare(wanted, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

QString TerminalManageViewModel::labelOf(const TerminalConnectionInfo& connection) const {
    // Concatenated: a "%1" in a name must stay text.
    return connection.name + QStringLiteral(" [") + Loc::tr(connection.protocolLabelKey()) +
           QStringLiteral("] (") + connection.host + QLatin1Char(':') + QString::number(connection.port) +
           QLatin1Char(')');
}

void TerminalManageViewModel::rebuildItems(int wanted) {
    QStringList labels;
    labels.reserve(connections_.size());
    for (const TerminalConnectionInfo& connection : connections_)
        labels.append(labelOf(connection));
    items_ = labels;
    Q_EMIT itemsChanged();
    const int index = connections_.isEmpty() ? -1 : std::clamp(wanted, 0, int(connections_.size()) - 1);
    const bool moved = index != selectedIndex_;
    selectedIndex_ = index;
    if (moved)
        Q_EMIT selectedIndexChanged();
    Q_EMIT hasSelectionChanged();
}

} // namespace qb
