#pragma once

#include "app/controllers/ITransferExecutionDialogs.h"

#include <QList>
#include <QObject>
#include <functional>

class QWidget;

namespace qb {

// What a running transfer or file operation of a main window shows over it: the
// preparation and progress windows, messages and the failed transfers, with the panels
// and the command bar off while it runs and focus back on the active panel after. The
// transfer and the file-operation dialogs both build on it.
//
// A child of the window: its flows run in the window's task scope, and it outlives the
// controllers that hold it.
class MainWindowExecutionDialogs : public QObject, public virtual ITransferExecutionDialogs {
    Q_OBJECT

public:
    void showPreparation(const std::shared_ptr<TransferPreparationViewModel>& model) override;
    void showProgress(const std::shared_ptr<TransferProgressViewModel>& model) override;
    Task<int> showMessageAsync(QString title, QString message, std::optional<QStringList> buttons,
                               int defaultIndex, int cancelIndex, MessageIcon icon) override;
    Task<> showFailedTransfersAsync(std::shared_ptr<FailedTransfersViewModel> model) override;
    void setTransferControlsEnabled(bool enabled) override;
    void restoreActivePanelFocus() override;

protected:
    // window: the owner of the dialogs (and of this object); transferControls: what a
    // running transfer turns off, each as a whole so that its parts keep their own
    // states; restoreFocus: puts focus back on the window's active panel.
    MainWindowExecutionDialogs(QWidget* window, QList<QWidget*> transferControls,
                               std::function<void()> restoreFocus);

    QWidget* window() const { return window_; }

private:
    QWidget* window_;
    QList<QWidget*> transferControls_;
    std::function<void()> restoreFocus_;
};

} // namespace qb
