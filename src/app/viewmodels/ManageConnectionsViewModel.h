#pragma once

#include "core/configuration/FtpConnectionInfo.h"

#include "app/viewmodels/Task.h"
#include <QList>
#include <QObject>
#include <QStringList>
#include <functional>
#include <optional>

namespace qb {

// The connection manager's working copy of the saved connections: labels, the selected
// one, connect, edit (the stored password loaded first, a name another connection has
// refused with a notice and the editor opened again on what was entered) and delete.
// Its caller saves the copy when it changed, shows the status it recorded and opens
// the connection chosen. The edit and delete commands of a panel's list use it too,
// without a window. UI thread only.
class ManageConnectionsViewModel final : public QObject {
    Q_OBJECT

public:
    using PasswordLoader = std::function<Task<FtpConnectionInfo>(FtpConnectionInfo)>;
    using Editor = std::function<Task<std::optional<FtpConnectionInfo>>(FtpConnectionInfo)>;
    using DuplicateNotifier = std::function<Task<void>(QString)>;

    explicit ManageConnectionsViewModel(QList<FtpConnectionInfo> connections, PasswordLoader loader = {},
                                        QObject* parent = nullptr);

    const QList<FtpConnectionInfo>& connections() const { return connections_; }
    const QStringList& categories() const { return categories_; }
    void setCategories(const QStringList& categories) { categories_ = categories; }
    const QStringList& items() const { return items_; }
    int selectedIndex() const { return selectedIndex_; }
    void setSelectedIndex(int index);
    bool hasSelection() const { return selectedIndex_ >= 0 && selectedIndex_ < connections_.size(); }
    std::optional<FtpConnectionInfo> selectedConnection() const;
    const std::optional<FtpConnectionInfo>& connectionToOpen() const { return connectionToOpen_; }
    bool changed() const { return changed_; }
    const std::optional<QString>& statusKey() const { return statusKey_; }

    bool connectSelected();
    // A missing editor is an argument error naming "editor".
    Task<void> editSelectedAsync(Editor editor, DuplicateNotifier notifier = {});
    void deleteSelected();
    bool hasDuplicateName(const QString& name, int skip) const;
    QString labelOf(const FtpConnectionInfo& connection) const;
    void rebuildItems(int wanted);

Q_SIGNALS:
    void itemsChanged();
    void selectedIndexChanged();
    void hasSelectionChanged();

private:
    QList<FtpConnectionInfo> connections_;
    PasswordLoader loader_;
    QStringList categories_;
    QStringList items_;
    int selectedIndex_ = -1;
    std::optional<FtpConnectionInfo> connectionToOpen_;
    bool changed_ = false;
    std::optional<QString> statusKey_;
};

} // namespace qb
