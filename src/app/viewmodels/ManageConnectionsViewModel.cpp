#include "app/viewmodels/ManageConnectionsViewModel.h"

#include "core/Exception.h"
#include "core/loc/Loc.h"

#include <QPointer>
#include <algorithm>

namespace qb {

ManageConnectionsViewModel::ManageConnectionsViewModel(QList<FtpConnectionInfo> connections,
                                                       PasswordLoader loader, QObject* parent)
    : QObject(parent), connections_(std::move(connections)), loader_(std::move(loader)) {
    rebuildItems(0);
}

void ManageConnectionsViewModel::setSelectedIndex(int index) {
    if (index == selectedIndex_)
        return;
    const bool had = hasSelection();
    selectedIndex_ = index;
    Q_EMIT selectedIndexChanged();
    if (had != hasSelection())
        Q_EMIT hasSelectionChanged();
}

std::optional<FtpConnectionInfo> ManageConnectionsViewModel::selectedConnection() const {
    if (!hasSelection())
        return std::nullopt;
    return connections_.at(selectedIndex_);
}

bool ManageConnectionsViewModel::connectSelected() {
    if (!hasSelection())
        return false;
    connectionToOpen_ = connections_.at(selectedIndex_);
    return true;
}

Task<void> ManageConnectionsViewModel::editSelectedAsync(Editor editor, DuplicateNotifier notifier) {
    if (!editor)
        throw ArgumentNullException(QStringLiteral("editor"));
    if (!hasSelection())
        co_return;
    const int position = selectedIndex_;
    FtpConnectionInfo connection = connections_.at(position);
    if (loader_ && !connection.passwordLoaded) {
        auto loading = loader_(connection);
        connection = co_await std::move(loading);
    }
    for (;;) {
        auto editing = editor(connection);
        const std::optional<FtpConnectionInfo> accepted = co_await std::move(editing);
        if (!accepted)
            co_return;
        if (hasDuplicateName(accepted->name, position)) {
            if (notifier) {
                auto notifying = notifier(accepted->name.trimmed());
                co_await std::move(notifying);
            }
            connection = *accepted;
            continue;
        }
        if (position >= connections_.size())
            co_return;
        connections_[position] = *accepted;
        changed_ = true;
        statusKey_ = QStringLiteral("status.ftp_connection_updated");
        rebuildItems(position);
        co_return;
    }
}

void ManageConnectionsViewModel::deleteSelected() {
    if (!hasSelection())
        return;
    const int position = selectedIndex_;
    connections_.removeAt(position);
    changed_ = true;
    statusKey_ = QStringLiteral("status.ftp_connection_deleted");
    rebuildItems(position);
}

bool ManageConnectionsViewModel::hasDuplicateName(const QString& name, int skip) const {
    const QString wanted = name.trimmed();
    for (int i = 0; i < connections_.size(); ++i) {
        if (i != skip && connections_[i].name.trimmed().compare(wanted, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

QString ManageConnectionsViewModel::labelOf(const FtpConnectionInfo& connection) const {
    // One pass: a second arg() would fill a "%1" that the name itself holds.
    return QStringLiteral("%1 [%2] (%3:%4)")
        .arg(connection.name, Loc::tr(connection.protocolLabelKey()), connection.host,
             QString::number(connection.port));
}

void ManageConnectionsViewModel::rebuildItems(int wanted) {
    QStringList labels;
    labels.reserve(connections_.size());
    for (const FtpConnectionInfo& connection : connections_)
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
