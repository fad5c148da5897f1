#pragma once

#include "app/viewmodels/Task.h"
#include <QDialog>
#include <memory>

class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QGridLayout;
class QWidget;

namespace qb {

class BurnProgressViewModel;

// The window of a running burn: stage line, bar, statistics, the summary at the end
// (red after a failure or a cancellation) and the log, whose caret stays at the end. It
// never closes while its model runs: closing, and Escape, ask the model to cancel
// instead; once the burn has ended, Close, Escape, Enter or the close control end it.
class BurnProgressWindow : public QDialog {
    Q_OBJECT

public:
    // Modal over the owner; completes when the window has closed.
    static Task<void> showAsync(QWidget* owner, std::shared_ptr<BurnProgressViewModel> viewModel);
    // Built, not shown. Missing arguments are argument errors naming "owner" and "viewModel".
    static BurnProgressWindow* create(QWidget* owner, std::shared_ptr<BurnProgressViewModel> viewModel);

    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    BurnProgressWindow(QWidget* owner, std::shared_ptr<BurnProgressViewModel> viewModel);
    void build();
    void bind();
    void retranslate();
    void showState(const QString& name);
    void showStats();

    std::shared_ptr<BurnProgressViewModel> model_;
    QLabel* stageText_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QWidget* statsList_ = nullptr;
    QGridLayout* statsGrid_ = nullptr;
    QLabel* summaryText_ = nullptr;
    QLabel* logCaption_ = nullptr;
    QPlainTextEdit* logBox_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPushButton* close_ = nullptr;
};

} // namespace qb
