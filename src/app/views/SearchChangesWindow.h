#pragma once

#include "app/views/SearchResultsWindow.h"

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
class SearchChangesWindow final : public SearchResultsWindow {
    Q_OBJECT

public:
    static constexpr int cellPadding = 12;

    // Built, not shown. Missing arguments are argument errors naming "owner" and "viewModel".
    static SearchChangesWindow* create(QWidget* owner, SearchChangesViewModel* viewModel);

    SearchChangesViewModel* viewModel() const;

protected:
    void showEvent(QShowEvent* event) override;
    void escapePressed() override;
    void cancelSearch() override;
    void setRowSelected(int row, bool selected) override;
    void activateAt(const QPoint& viewportPosition) override;
    QWidget* initialFocus() const override;
    void detachModel() override;

private:
    SearchChangesWindow(QWidget* owner, SearchChangesViewModel* viewModel);
    void build();
    void bind();
    void retranslate();
    void showProperty(const QString& name);

    QPointer<SearchChangesViewModel> model_;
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
