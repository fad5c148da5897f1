#pragma once

#include "core/configuration/TerminalConnectionInfo.h"

#include "app/viewmodels/Task.h"
#include "app/views/SavedConnectionFormWindow.h"
#include <QStringList>
#include <memory>
#include <optional>

namespace qb {

class IFileOpenDialog;
class OptionalNumberBox;
class TerminalConnectionViewModel;

// The SSH / Telnet terminal dialog: one saved terminal connection to create or edit,
// with the shared fields of a saved connection's form; the user and key are disabled
// for Telnet. An empty or refused host or user keeps it open with the focus in the host
// box. It saves nothing: the caller stores the result.
class TerminalConnectionWindow : public SavedConnectionFormWindow {
    Q_OBJECT

public:
    // Modal over the owner; the accepted connection, or none when cancelled.
    static Task<std::optional<TerminalConnectionInfo>>
    showAsync(QWidget* owner, std::optional<TerminalConnectionInfo> connection, IFileOpenDialog* picker,
              QStringList categories);
    // Built, not shown. A missing owner is an argument error naming "owner".
    static TerminalConnectionWindow* create(QWidget* owner,
                                            const std::optional<TerminalConnectionInfo>& connection,
                                            IFileOpenDialog* picker, const QStringList& categories);

    // A missing model is an argument error naming "viewModel".
    TerminalConnectionWindow(std::shared_ptr<TerminalConnectionViewModel> viewModel, IFileOpenDialog* picker,
                             QWidget* owner = nullptr);

    TerminalConnectionViewModel* viewModel() const { return model_.get(); }
    // The model's result once the dialog was accepted, else none.
    std::optional<TerminalConnectionInfo> result() const;

protected:
    QWidget* createPortBox(QWidget* form) override;
    void showState() override;
    bool acceptModel() override;

private:
    std::shared_ptr<TerminalConnectionViewModel> model_;
    OptionalNumberBox* port_ = nullptr;
};

} // namespace qb
