#pragma once

#include "core/configuration/FtpConnectionInfo.h"

#include "app/viewmodels/Task.h"
#include <QDialog>
#include <functional>
#include <optional>

class QLabel;
class QListWidget;
class QPushButton;

namespace qb {

class IFileOpenDialog;
class ManageConnectionsViewModel;

// The connection manager: the saved connections in a list with Connect, Edit, Delete and
// Close. Edits and deletions stay in the model's working copy, which the caller saves
// after the window closed; Connect and a double click close it with the connection
// chosen. It keeps its size (520 x 360).
class ManageConnectionsWindow : public QDialog {
    Q_OBJECT

public:
    using Editor = std::function<Task<std::optional<FtpConnectionInfo>>(FtpConnectionInfo)>;

    // Missing arguments are argument errors naming "owner" and "viewModel".
    static ManageConnectionsWindow* create(QWidget* owner, ManageConnectionsViewModel* viewModel,
                                           IFileOpenDialog* picker);
    // Modal over the owner; completes when it closed.
    static Task<void> showAsync(QWidget* owner, ManageConnectionsViewModel* viewModel,
                                       IFileOpenDialog* picker);

    QListWidget* list() const { return list_; }
    // The connect dialog the Edit button opens; tests answer it through this hook.
    Editor editor;
    // The question before a deletion; tests answer it through this hook.
    std::function<Task<bool>(QString name)> confirmDelete;
    void connectSelected();
    Task<void> editSelectedAsync();
    Task<void> deleteSelectedAsync();

protected:
    void showEvent(QShowEvent* event) override;

private:
    ManageConnectionsWindow(QWidget* owner, ManageConnectionsViewModel* viewModel, IFileOpenDialog* picker);
    void build();
    void retranslate();
    void syncItems();
    void syncSelection();

    ManageConnectionsViewModel* viewModel_;
    IFileOpenDialog* picker_;
    QLabel* prompt_ = nullptr;
    QListWidget* list_ = nullptr;
    QPushButton* connect_ = nullptr;
    QPushButton* edit_ = nullptr;
    QPushButton* delete_ = nullptr;
    QPushButton* close_ = nullptr;
};

} // namespace qb
