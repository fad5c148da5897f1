#pragma once

#include "core/configuration/TerminalConnectionInfo.h"

#include "app/viewmodels/Task.h"
#include <QDialog>
#include <functional>
#include <optional>

class QLabel;
class QListWidget;
class QPushButton;

namespace qb {

class IFileOpenDialog;
class TerminalManageViewModel;

// The terminal manager: the saved SSH and Telnet connections in a list with Add,
// Connect, Edit, Delete and Close. Additions, edits and deletions stay in the model's
// working copy, which the caller saves after the window closed; Connect and a double
// click close it with the terminal chosen. It opens at 520 x 360, shrunk to a smaller
// screen but never below 480 wide.
class TerminalManageWindow : public QDialog {
    Q_OBJECT

public:
    using Editor = std::function<Task<std::optional<TerminalConnectionInfo>>(
        std::optional<TerminalConnectionInfo>)>;

    // Missing arguments are argument errors naming "owner" and "viewModel".
    static TerminalManageWindow* create(QWidget* owner, TerminalManageViewModel* viewModel,
                                        IFileOpenDialog* picker);
    // Modal over the owner; completes when it closed.
    static Task<void> showAsync(QWidget* owner, TerminalManageViewModel* viewModel,
                                       IFileOpenDialog* picker);

    QListWidget* list() const { return list_; }
    // The terminal dialog that Add and Edit open, owned by this window.
    Editor editor;
    // The question before a deletion.
    std::function<Task<bool>(QString name)> confirmDelete;
    void connectSelected();
    Task<void> addAsync();
    Task<void> editSelectedAsync();
    Task<void> deleteSelectedAsync();

protected:
    void showEvent(QShowEvent* event) override;

private:
    TerminalManageWindow(QWidget* owner, TerminalManageViewModel* viewModel, IFileOpenDialog* picker);
    void build();
    void retranslate();
    void syncItems();
    void syncSelection();
    Task<void> notifyDuplicateAsync(QString name);
    void refocusList();

    TerminalManageViewModel* viewModel_;
    IFileOpenDialog* picker_;
    QLabel* prompt_ = nullptr;
    QListWidget* list_ = nullptr;
    QPushButton* add_ = nullptr;
    QPushButton* connect_ = nullptr;
    QPushButton* edit_ = nullptr;
    QPushButton* delete_ = nullptr;
    QPushButton* close_ = nullptr;
};

} // namespace qb
