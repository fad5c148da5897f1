#pragma once

#include "app/views/SearchResultsWindow.h"

#include <QPointer>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListView;
class QPushButton;

namespace qb {

class OptionalDateBox;
class OptionalNumberBox;
class SearchViewModel;

// The non-modal file-search window over one SearchViewModel: the criteria box, the
// action bar and the result table with five fixed columns (200, the rest, 90, 90, 150).
// It only binds controls to the model and forwards: Escape (seen before the focused
// control) cancels a run or hides the window, a double click activates the row under
// the pointer (else the selected one), and the user's close cancels and hides, so the
// criteria and results survive. Only closeWithOwner closes it for real.
class SearchWindow final : public SearchResultsWindow {
    Q_OBJECT

public:
    static constexpr int nameWidth = 200;
    static constexpr int typeWidth = 90;
    static constexpr int sizeWidth = 90;
    static constexpr int modifiedWidth = 150;
    static constexpr int cellPadding = 12;

    // Built, not shown. Missing arguments are argument errors naming "owner" and "viewModel".
    static SearchWindow* create(QWidget* owner, SearchViewModel* viewModel);

    SearchViewModel* viewModel() const;

protected:
    void showEvent(QShowEvent* event) override;
    void escapePressed() override;
    void cancelSearch() override;
    void setRowSelected(int row, bool selected) override;
    void activateAt(const QPoint& viewportPosition) override;
    QWidget* initialFocus() const override;
    void detachModel() override;

private:
    SearchWindow(QWidget* owner, SearchViewModel* viewModel);
    void build();
    void bind();
    void retranslate();
    void showProperty(const QString& name);
    void showAll();
    void startFromEnter();

    QPointer<SearchViewModel> model_;
    QLabel* criteriaLabel_ = nullptr;
    QCheckBox* nameCheck_ = nullptr;
    QComboBox* nameModeBox_ = nullptr;
    QLineEdit* nameBox_ = nullptr;
    QCheckBox* extensionCheck_ = nullptr;
    QComboBox* extensionModeBox_ = nullptr;
    QLineEdit* extensionBox_ = nullptr;
    QLabel* typeLabel_ = nullptr;
    QComboBox* typeBox_ = nullptr;
    QLabel* hiddenLabel_ = nullptr;
    QComboBox* hiddenBox_ = nullptr;
    QCheckBox* sizeCheck_ = nullptr;
    QComboBox* sizeOperatorBox_ = nullptr;
    OptionalNumberBox* sizeBox_ = nullptr;
    QComboBox* sizeUnitBox_ = nullptr;
    QCheckBox* modifiedCheck_ = nullptr;
    QComboBox* modifiedOperatorBox_ = nullptr;
    OptionalDateBox* modifiedDateBox_ = nullptr;
    QLineEdit* modifiedTimeBox_ = nullptr;
    QCheckBox* ownerCheck_ = nullptr;
    QLineEdit* ownerBox_ = nullptr;
    QCheckBox* groupCheck_ = nullptr;
    QLineEdit* groupBox_ = nullptr;
    QCheckBox* permissionsCheck_ = nullptr;
    QLineEdit* permissionsBox_ = nullptr;
    QCheckBox* contentCheck_ = nullptr;
    QComboBox* contentModeBox_ = nullptr;
    QLineEdit* contentBox_ = nullptr;
    QCheckBox* caseSensitiveCheck_ = nullptr;
    QCheckBox* recursiveCheck_ = nullptr;
    QCheckBox* qbignoreCheck_ = nullptr;
    QLabel* statusLabel_ = nullptr;
    QPushButton* searchButton_ = nullptr;
    QPushButton* removeButton_ = nullptr;
    QPushButton* closeButton_ = nullptr;
    QWidget* header_ = nullptr;
    QListView* results_ = nullptr;
    QList<QWidget*> filterControls_;
};

} // namespace qb
