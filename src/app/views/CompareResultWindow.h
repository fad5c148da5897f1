#pragma once

#include "app/viewmodels/Task.h"
#include <QDialog>
#include <functional>
#include <memory>

class QLabel;
class QListView;
class QPushButton;
class QWidget;

namespace qb {

class CompareResultViewModel;
class IFileSaveDialog;

// The modal list of the differences of one compare: summary, a select bar, a table of
// path, difference and the two sides' values, and the buttons that copy the list, save
// it as CSV, or ask for a synchronisation or a deletion of the chosen rows. The window
// never touches files: a request or a double-clicked row closes it, and the compare flow
// reads the model. The three right columns of the header and of every row share their
// widths; the list paints only its visible rows, so 100,000 differences open at once.
class CompareResultWindow : public QDialog {
    Q_OBJECT

public:
    static constexpr int cellPaddingX = 12;
    static constexpr int cellPaddingY = 3;

    // Modal over the owner; completes when it has closed. No picker: the platform's.
    static Task<void> showAsync(QWidget* owner, std::shared_ptr<CompareResultViewModel> viewModel,
                                       IFileSaveDialog* fileSave = nullptr);
    // Built, not shown. Missing arguments are argument errors naming "owner" and "viewModel".
    static CompareResultWindow* create(QWidget* owner, std::shared_ptr<CompareResultViewModel> viewModel,
                                       IFileSaveDialog* fileSave = nullptr);
    ~CompareResultWindow() override;

    // Closed by a request or an activation (the model says which).
    bool isAccepted() const { return accepted_; }
    CompareResultViewModel* viewModel() const { return model_.get(); }
    QListView* rowsList() const { return list_; }
    // The widths of the difference, left and right columns, shared by header and rows.
    QList<int> sharedColumnWidths() const;
    // The difference, left and right widths for a row of rowWidth whose path column needs
    // pathNeed: the columns get what they need (needs) while the path still fits, and
    // otherwise the left and right columns give up room, down to their floors and in
    // proportion to what each can give, until the path fits or they are at their floors.
    // The difference column never shrinks: its texts are short and all alike.
    static QList<int> fitColumns(int rowWidth, int pathNeed, const QList<int>& needs,
                                 const QList<int>& floors);
    // Where copied texts go: the application clipboard unless a test replaces it; an
    // empty writer (no clipboard) copies nothing.
    std::function<void(const QString&)> clipboardWriter;

    void copyList();
    Task<void> saveAsync();

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    CompareResultWindow(QWidget* owner, std::shared_ptr<CompareResultViewModel> viewModel,
                        IFileSaveDialog* fileSave);
    void build();
    void bind();
    void retranslate();
    void showState();
    void measureColumns();
    void alignHeader();
    void readSelectionFromModel();
    void writeSelectionToModel();

    std::shared_ptr<CompareResultViewModel> model_;
    std::unique_ptr<IFileSaveDialog> ownFileSave_;
    IFileSaveDialog* fileSave_ = nullptr;
    bool accepted_ = false;
    bool syncingSelection_ = false;
    QList<int> widths_{0, 0, 0};
    // Measured: what the three columns and the path need, and what they keep at least.
    QList<int> needs_{0, 0, 0};
    QList<int> floors_{0, 0, 0};
    int pathNeed_ = 0;
    bool shownOnce_ = false;
    void fitToRows();
    QLabel* summary_ = nullptr;
    QWidget* selectBar_ = nullptr;
    QLabel* selectLabel_ = nullptr;
    QPushButton* leftOnly_ = nullptr;
    QPushButton* rightOnly_ = nullptr;
    QPushButton* both_ = nullptr;
    QPushButton* all_ = nullptr;
    QWidget* header_ = nullptr;
    QList<QLabel*> headerLabels_;
    QListView* list_ = nullptr;
    QPushButton* copy_ = nullptr;
    QPushButton* save_ = nullptr;
    QPushButton* synchronize_ = nullptr;
    QPushButton* delete_ = nullptr;
    QPushButton* close_ = nullptr;
};

} // namespace qb
