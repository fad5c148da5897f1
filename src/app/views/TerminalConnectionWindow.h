#pragma once

#include "core/configuration/TerminalConnectionInfo.h"

#include "app/viewmodels/Task.h"
#include <QDialog>
#include <QStringList>
#include <memory>
#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace qb {

class IFileOpenDialog;
class OptionalNumberBox;
class TerminalConnectionViewModel;

// The SSH / Telnet terminal dialog: one saved terminal connection to create or edit. It
// binds its controls to the model; OK closes only once the model accepted (an empty or
// refused host or user keeps it open with the focus in the host box). Browse picks a key
// file through the owner's picker. It saves nothing: the caller stores the result.
class TerminalConnectionWindow : public QDialog {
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
    void browseForKey();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void build();
    void bind();
    void retranslate();
    void showState();
    void onOk();

    std::shared_ptr<TerminalConnectionViewModel> model_;
    IFileOpenDialog* picker_ = nullptr;
    bool accepted_ = false;
    QList<std::pair<QLabel*, const char*>> labels_;
    QLineEdit* name_ = nullptr;
    QComboBox* category_ = nullptr;
    QComboBox* protocol_ = nullptr;
    QLineEdit* host_ = nullptr;
    OptionalNumberBox* port_ = nullptr;
    QLineEdit* username_ = nullptr;
    QLineEdit* sshKey_ = nullptr;
    QPushButton* sshKeyButton_ = nullptr;
    QPushButton* ok_ = nullptr;
    QPushButton* cancel_ = nullptr;
};

} // namespace qb
