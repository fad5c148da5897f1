#pragma once

#include "app/viewmodels/Task.h"
#include <QDialog>
#include <memory>

class QLabel;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace qb {

class SyncImportItemViewModel;
class SyncImportViewModel;

// The import preview: the source line, the prompt, the changes grouped by category
// each with a check box, the notes, Apply and Cancel. It answers only whether Apply
// closed it; the caller reads the checked changes from the model. The rows live in one
// item view, so a package of thousands of changes opens as fast as a short one.
class SyncImportWindow : public QDialog {
    Q_OBJECT

public:
    // True only when closed by Apply.
    static Task<bool> showAsync(QWidget* owner, std::shared_ptr<SyncImportViewModel> viewModel);
    // Built, not shown. Missing arguments are argument errors naming "owner" and "viewModel".
    static SyncImportWindow* create(QWidget* owner, std::shared_ptr<SyncImportViewModel> viewModel);

    bool isAccepted() const { return accepted_; }
    QTreeWidget* changesList() const { return changes_; }
    QLabel* sourceLabel() const { return source_; }
    QLabel* notesLabel() const { return notes_; }
    QPushButton* applyButton() const { return apply_; }
    QPushButton* cancelButton() const { return cancel_; }
    // The text a row shows for its item: kind, separator and description, then the hint.
    static QString rowText(const SyncImportItemViewModel& item);

protected:
    void showEvent(QShowEvent* event) override;

private:
    SyncImportWindow(QWidget* owner, std::shared_ptr<SyncImportViewModel> viewModel);
    void build();
    void fill();
    void showTexts();

    std::shared_ptr<SyncImportViewModel> model_;
    bool accepted_ = false;
    bool filling_ = false;
    QLabel* source_ = nullptr;
    QLabel* prompt_ = nullptr;
    QTreeWidget* changes_ = nullptr;
    QLabel* notes_ = nullptr;
    QPushButton* apply_ = nullptr;
    QPushButton* cancel_ = nullptr;
};

} // namespace qb
