#pragma once

#include "app/viewmodels/Task.h"
#include <QDialog>
#include <QPointer>
#include <memory>

class QLabel;
class QPushButton;
class QScrollArea;

namespace qb {

class FailedTransfersViewModel;
class IFileSaveDialog;

// The report shown after a copy or move that skipped items: the count, the items as
// one selectable text, and Save, which writes that text to a file the user picks. A
// failed save is shown in a message box over this window, which stays open for another
// try. The keyboard walks a fixed ring of Close, Save and the report; the arrows and
// page keys scroll the report from anywhere, since it is the only thing to read.
class FailedTransfersWindow : public QDialog {
    Q_OBJECT

public:
    // Shown modally over the owner; completes when it has closed. A missing owner or
    // model is an argument error naming "owner" or "viewModel".
    static Task<> showAsync(QWidget* owner, std::shared_ptr<FailedTransfersViewModel> model);
    // Built, not shown. Without a picker the platform's save picker bound to the owner
    // is used; a given one must outlive the window.
    static FailedTransfersWindow* create(QWidget* owner, std::shared_ptr<FailedTransfersViewModel> viewModel,
                                         IFileSaveDialog* fileSave = nullptr);
    ~FailedTransfersWindow() override;

    FailedTransfersViewModel* viewModel() const { return viewModel_.get(); }
    QPushButton* saveButton() const { return save_; }
    QPushButton* closeButton() const { return close_; }
    QScrollArea* reportScroll() const { return reportScroll_; }
    // The save started by the Save button, until it ends; for tests that wait for it.
    bool isSaving() const { return saving_; }

Q_SIGNALS:
    void saveFinished();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    FailedTransfersWindow(QWidget* owner, std::shared_ptr<FailedTransfersViewModel> viewModel);
    void retranslate();
    bool handleKey(QKeyEvent* event);
    QList<QWidget*> ring() const;
    int focusedRingIndex() const;
    void focusRing(int index, Qt::FocusReason reason);
    void focusClose();
    Task<> saveAsync();

    std::shared_ptr<FailedTransfersViewModel> viewModel_;
    std::shared_ptr<IFileSaveDialog> ownFileSave_;
    IFileSaveDialog* fileSave_ = nullptr;
    QLabel* message_ = nullptr;
    QScrollArea* reportScroll_ = nullptr;
    QLabel* reportText_ = nullptr;
    QLabel* logHint_ = nullptr;
    QLabel* hint_ = nullptr;
    QPushButton* save_ = nullptr;
    QPushButton* close_ = nullptr;
    bool saving_ = false;
};

} // namespace qb
