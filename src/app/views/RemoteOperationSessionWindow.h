#pragma once

#include "app/controllers/ITransferExecutionDialogs.h"
#include "app/viewmodels/Task.h"

#include <QPointer>
#include <QWidget>
#include <memory>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace qb {

class RemoteOperationSessionViewModel;

// The window of a separate remote session: its heading, servers, working or progress
// panel and status, Cancel while it runs and Close when it has ended. It has no owner
// and is not modal, so it and the main window stay usable, and it outlives the main
// window. It owns the session's run: the run's tasks are in this window's scope, not in
// that of the main window that started it, so closing the main window neither asks
// about the session nor stops it, and the session reports its end here. It is the
// session's dialog seam: after a cancel request no question is shown and open ones
// close. Closing it while the session runs asks to cancel, and it goes once the session
// has disconnected.
class RemoteOperationSessionWindow final : public QWidget, public ITransferExecutionDialogs {
    Q_OBJECT

public:
    // A missing session is an argument error naming "session".
    explicit RemoteOperationSessionWindow(std::shared_ptr<RemoteOperationSessionViewModel> session);
    ~RemoteOperationSessionWindow() override;

    // Shows the window without an owner (the owner only lends its look) and starts the
    // session's run unless it has started already.
    static RemoteOperationSessionWindow* show(QWidget* owner,
                                              std::shared_ptr<RemoteOperationSessionViewModel> session);

    const std::shared_ptr<RemoteOperationSessionViewModel>& session() const { return session_; }

    void showPreparation(const std::shared_ptr<TransferPreparationViewModel>& model) override;
    void showProgress(const std::shared_ptr<TransferProgressViewModel>& model) override;
    Task<int> showMessageAsync(QString title, QString message, std::optional<QStringList> buttons,
                               int defaultIndex, int cancelIndex, MessageIcon icon) override;
    Task<> showFailedTransfersAsync(std::shared_ptr<FailedTransfersViewModel> model) override;
    void setTransferControlsEnabled(bool) override {}
    void restoreActivePanelFocus() override {}

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void build();
    void onSessionChanged();
    void showWorkingPanels();
    void scrollConversations();
    void closeOwnedWindows();
    Task<void> runAsync(std::shared_ptr<RemoteOperationSessionViewModel> session);

    std::shared_ptr<RemoteOperationSessionViewModel> session_;
    QLabel* status_ = nullptr;
    QWidget* preparationContent_ = nullptr;
    QWidget* progressContent_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPushButton* close_ = nullptr;
    bool closeAsked_ = false;
    QObject* shownPreparation_ = nullptr;
    QObject* shownProgress_ = nullptr;
    // Last: the session's run and this window's dialogs run in it.
    TaskScope tasks_{this};
};

} // namespace qb
