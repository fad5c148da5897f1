#pragma once

#include <QDialog>
#include <QPointer>

class QCheckBox;
class QComboBox;
class QLabel;
class QListView;
class QPushButton;

namespace qb {

class OptionalNumberBox;
class SearchChangesViewModel;
class TableHeaderControl;

// The non-modal window that lists recently changed files: period, unit and options in
// the first row, the list's actions in the second, the drawn sortable header over a list
// whose cells are as wide as their columns, and the status line. Escape is handled
// before the focused control; the user's close cancels a run and hides; only
// closeWithOwner closes it for real.
class SearchChangesWindow final : public QDialog {
    Q_OBJECT

public:
    static constexpr int cellPadding = 12;

    // Built, not shown. Missing arguments are argument errors naming "owner" and "viewModel".
    static SearchChangesWindow* create(QWidget* owner, SearchChangesViewModel* viewModel);

    SearchChangesViewModel* viewModel() const;
    void showOrActivate(QWidget* owner);
    void closeWithOwner();
    bool isClosed() const { return closed_; }
    QListView* resultsList() const { return results_; }

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void reject() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    SearchChangesWindow(QWidget* owner, SearchChangesViewModel* viewModel);
    void build();
    void bind();
    void retranslate();
    void showProperty(const QString& name);

    QPointer<SearchChangesViewModel> model_;
    bool forceClose_ = false;
    bool closed_ = false;
    bool prepared_ = false;
    QLabel* timeLabel_ = nullptr;
    OptionalNumberBox* valueBox_ = nullptr;
    QComboBox* unitBox_ = nullptr;
    QCheckBox* recursiveCheck_ = nullptr;
    QCheckBox* qbignoreCheck_ = nullptr;
    QPushButton* searchButton_ = nullptr;
    QPushButton* removeButton_ = nullptr;
    QPushButton* addFileButton_ = nullptr;
    QPushButton* addDirectoryButton_ = nullptr;
    QCheckBox* displayChangesCheck_ = nullptr;
    QPushButton* copyButton_ = nullptr;
    QPushButton* closeButton_ = nullptr;
    QLabel* statusLabel_ = nullptr;
    TableHeaderControl* header_ = nullptr;
    QListView* results_ = nullptr;
};

} // namespace qb
