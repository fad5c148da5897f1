#pragma once

#include "app/viewmodels/Task.h"
#include <QDialog>
#include <functional>
#include <memory>

class QLabel;
class QPushButton;
class QTableView;

namespace qb {

class EntryStatsViewModel;
class EntryStatsTableModel;

// The statistics report as a two-column table of properties and values, driven wholly
// from the keyboard: a focus ring of Close, Copy and the table; a current row with a
// selection anchor, moved by the arrows, the page keys, Home and End (Shift extends);
// Ctrl+C copies the selected rows or the whole report; Enter on a subdirectory row
// activates it, and the model then closes the window so that the caller can open it.
// The table paints only its visible rows, so a tree with many subdirectories costs
// one row object each and nothing per widget.
class EntryStatsWindow : public QDialog {
    Q_OBJECT

public:
    // A missing owner or model is an argument error naming "owner" or "viewModel".
    static EntryStatsWindow* create(QWidget* owner, std::shared_ptr<EntryStatsViewModel> viewModel);
    // Shown modally over the owner; completes when it has closed. The model then tells
    // which subdirectory was activated, if any.
    static Task<> showAsync(QWidget* owner, std::shared_ptr<EntryStatsViewModel> viewModel);
    ~EntryStatsWindow() override;

    EntryStatsViewModel* viewModel() const { return viewModel_.get(); }
    QTableView* rowsList() const { return list_; }
    QPushButton* copyButton() const { return copy_; }
    QPushButton* closeButton() const { return close_; }
    int currentRow() const { return currentRow_; }
    int anchorRow() const { return anchorRow_; }
    // Where copied texts go; the application clipboard unless a test replaces it.
    std::function<void(const QString&)> clipboardWriter;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool event(QEvent* event) override;

private:
    EntryStatsWindow(QWidget* owner, std::shared_ptr<EntryStatsViewModel> viewModel);
    enum class Ring { None = -1, Close = 0, Copy = 1, List = 2 };

    void retranslate();
    bool handleKey(QKeyEvent* event);
    Ring focusedRingItem() const;
    void focusRing(int index);
    void focusClose();
    void focusTable();
    int pageRows() const;
    void moveCurrentRow(int key, bool extend);
    void setCurrentRow(int index, bool extend);
    void syncSelectionFromModel();
    void syncSelectionToModel();
    void onPointerPressed(QMouseEvent* event);
    void copyText(const QString& text);
    void updateDefaultButton(QObject* focused);

    std::shared_ptr<EntryStatsViewModel> viewModel_;
    EntryStatsTableModel* tableModel_ = nullptr;
    QLabel* pathLabel_ = nullptr;
    QTableView* list_ = nullptr;
    QLabel* hint_ = nullptr;
    QPushButton* copy_ = nullptr;
    QPushButton* copyName_ = nullptr;
    QPushButton* copyPath_ = nullptr;
    QPushButton* close_ = nullptr;
    int currentRow_ = 0;
    int anchorRow_ = 0;
    bool syncingSelection_ = false;
};

} // namespace qb
