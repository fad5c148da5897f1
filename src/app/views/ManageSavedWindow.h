#pragma once

#include "app/viewmodels/Task.h"
#include <QDialog>
#include <QString>
#include <functional>

class QLabel;
class QListWidget;
class QPushButton;

namespace qb {

class IFileOpenDialog;
class ManageSavedViewModel;

// The catalog keys of a manager of saved entries, as its dialog names them; no add key:
// no Add button.
struct ManageSavedTexts {
    const char* title;
    const char* prompt;
    const char* add;
    const char* connect;
    const char* edit;
    const char* remove;
    const char* close;
    const char* deleteTitle;
    const char* deleteQuestion;
    const char* nameExistsTitle;
    const char* nameExistsText;
};

// A manager of saved entries (connections, terminals): the prompt, the list of the
// model's labels, and a row of buttons (Add when the dialog has one, Connect, Edit,
// Delete, then Close at the far end). Connect, Edit and Delete need a selection.
// Changes stay in the model's working copy, which the caller saves after the window
// closed; Connect and a double click close it with the entry chosen. Delete asks first;
// a name another entry has is told in a message box. The texts follow the catalog. It
// opens at 520 x 360, never narrower than 480.
class ManageSavedWindow : public QDialog {
    Q_OBJECT

public:
    using DuplicateNotifier = std::function<Task<void>(QString)>;

    QListWidget* list() const { return list_; }
    // The question before a deletion; tests answer it through this hook.
    std::function<Task<bool>(QString name)> confirmDelete;
    bool isAccepted() const { return result() == QDialog::Accepted; }
    void connectSelected();
    virtual Task<void> editSelectedAsync() = 0;
    Task<void> deleteSelectedAsync();

protected:
    // Missing arguments are argument errors naming "owner" and "viewModel". The window
    // takes the owner's font and palette.
    ManageSavedWindow(QWidget* owner, ManageSavedViewModel* viewModel, IFileOpenDialog* picker,
                      const ManageSavedTexts& texts);

    IFileOpenDialog* picker() const { return picker_; }
    QPushButton* addButton() const { return add_; }
    QPushButton* closeButton() const { return close_; }
    // Tells of a name another entry has; it does nothing once the window has gone.
    DuplicateNotifier duplicateNotifier();
    // After a deletion the model made.
    virtual void deleted() {}

private:
    void build();
    void retranslate();
    void syncItems();
    void syncSelection();
    Task<bool> askDeleteAsync(QString name);
    Task<void> notifyDuplicateAsync(QString name);

    ManageSavedViewModel* viewModel_;
    IFileOpenDialog* picker_;
    ManageSavedTexts texts_;
    QLabel* prompt_ = nullptr;
    QListWidget* list_ = nullptr;
    QPushButton* add_ = nullptr;
    QPushButton* connect_ = nullptr;
    QPushButton* edit_ = nullptr;
    QPushButton* delete_ = nullptr;
    QPushButton* close_ = nullptr;
};

} // namespace qb
