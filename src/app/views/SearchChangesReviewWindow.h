#pragma once

#include <QDialog>
#include <QPointer>
#include <memory>
#include "app/viewmodels/Task.h"

class QCheckBox;
class QLabel;
class QListView;
class QPushButton;

namespace qb {

class SearchChangesReviewViewModel;
class TableHeaderControl;

// The modal review of a copy plan of changed files: the summary, the drawn sortable
// header over the plan (check box, path, action, source, destination), the minify
// option and Confirm (focused when it opens, so Enter confirms) and Cancel. A click
// on a row's check box, or Space on the selected rows, toggles whether it is copied.
class SearchChangesReviewWindow final : public QDialog {
    Q_OBJECT

public:
    static constexpr int cellPadding = 12;

    // Modal over the owner; completes when the window has closed.
    static Task<void> showAsync(QWidget* owner,
                                       std::shared_ptr<SearchChangesReviewViewModel> viewModel);
    // Built, not shown. Missing arguments are argument errors naming "owner" and "viewModel".
    static SearchChangesReviewWindow* create(QWidget* owner,
                                             std::shared_ptr<SearchChangesReviewViewModel> viewModel);

    QPushButton* confirmButton() const { return confirm_; }
    QListView* planList() const { return list_; }

protected:
    void showEvent(QShowEvent* event) override;
    void done(int result) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    SearchChangesReviewWindow(QWidget* owner, std::shared_ptr<SearchChangesReviewViewModel> viewModel);
    void build();
    void bind();
    void showProperty(const QString& name);

    std::shared_ptr<SearchChangesReviewViewModel> model_;
    QLabel* summary_ = nullptr;
    TableHeaderControl* header_ = nullptr;
    QListView* list_ = nullptr;
    QCheckBox* minify_ = nullptr;
    QPushButton* confirm_ = nullptr;
    QPushButton* cancel_ = nullptr;
};

} // namespace qb
