#pragma once

#include "core/configuration/TerminalConnectionInfo.h"

#include "app/viewmodels/Task.h"
#include <QList>
#include <QObject>
#include <QStringList>
#include <functional>
#include <optional>

namespace qb {

// The terminal manager's working copy of the saved SSH and Telnet connections: labels,
// the selected one, connect, add and edit (a name another terminal has, in any letter
// case, is refused with a notice and the editor opens again on what was entered) and
// delete. Its caller saves the copy when it changed and then opens the terminal chosen.
// The add, edit and delete commands of a panel's Terminals list use it too, without a
// window. UI thread only.
class TerminalManageViewModel final : public QObject {
    Q_OBJECT

public:
    // None: a new terminal; the accepted terminal, or none when cancelled.
    using Editor = std::function<Task<std::optional<TerminalConnectionInfo>>(
        std::optional<TerminalConnectionInfo>)>;
    using DuplicateNotifier = std::function<Task<void>(QString)>;

    explicit TerminalManageViewModel(QList<TerminalConnectionInfo> connections, QObject* parent = nullptr);

    const QList<TerminalConnectionInfo>& connections() const { return connections_; }
    const QStringList& categories() const { return categories_; }
    void setCategories(const QStringList& categories) { categories_ = categories; }
    const QStringList& items() const { return items_; }
    int selectedIndex() const { return selectedIndex_; }
    void setSelectedIndex(int index);
    bool hasSelection() const { return selectedIndex_ >= 0 && selectedIndex_ < connections_.size(); }
    std::optional<TerminalConnectionInfo> selectedConnection() const;
    const std::optional<TerminalConnectionInfo>& connectionToOpen() const { return connectionToOpen_; }
    bool changed() const { return changed_; }

    bool connectSelected();
    // A missing editor is an argument error naming "editor". An error of the editor or
    // the notifier ends the operation with the list unchanged.
    Task<void> addAsync(Editor editor, DuplicateNotifier notifier = {});
    Task<void> editSelectedAsync(Editor editor, DuplicateNotifier notifier = {});
    void deleteSelected();
    // Trimmed names, any letter case; skip (-1 for none) is not compared.
    bool hasDuplicateName(const QString& name, int skip) const;
    QString labelOf(const TerminalConnectionInfo& connection) const;
    void rebuildItems(int wanted);

Q_SIGNALS:
    void itemsChanged();
    void selectedIndexChanged();
    void hasSelectionChanged();

private:
    // Runs the editor until the name is free or the user cancels.
    Task<std::optional<TerminalConnectionInfo>>
    editUntilFreeAsync(Editor editor, DuplicateNotifier notifier, std::optional<TerminalConnectionInfo> start,
                       int skip);

    QList<TerminalConnectionInfo> connections_;
    QStringList categories_;
    QStringList items_;
    int selectedIndex_ = -1;
    std::optional<TerminalConnectionInfo> connectionToOpen_;
    bool changed_ = false;
};

} // namespace qb
