#pragma once

#include "core/configuration/FtpConnectionInfo.h"

#include "app/viewmodels/Task.h"
#include "app/views/SavedConnectionFormWindow.h"
#include <QStringList>
#include <memory>
#include <optional>

class QCheckBox;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace qb {

class ConnectViewModel;
class IFileOpenDialog;

// The connect dialog: one saved FTP, FTPS or SFTP connection to create or edit. Besides
// the shared fields of a saved connection's form it has the password, the initial
// directory, TLS and passive mode; an empty host keeps it open with the focus in the
// host box. It saves nothing: the caller stores the result and its password.
class ConnectWindow : public SavedConnectionFormWindow {
    Q_OBJECT

public:
    // Modal over the owner; the accepted connection, or none when cancelled.
    static Task<std::optional<FtpConnectionInfo>> showAsync(QWidget* owner,
                                                            std::optional<FtpConnectionInfo> connection,
                                                            IFileOpenDialog* picker, QStringList categories);
    // Built, not shown. A missing owner is an argument error naming "owner".
    static ConnectWindow* create(QWidget* owner, const std::optional<FtpConnectionInfo>& connection,
                                 IFileOpenDialog* picker, const QStringList& categories);

    // A missing model is an argument error naming "viewModel".
    ConnectWindow(std::shared_ptr<ConnectViewModel> viewModel, IFileOpenDialog* picker,
                  QWidget* owner = nullptr);

    ConnectViewModel* viewModel() const { return model_.get(); }
    // The model's result once the dialog was accepted, else none.
    std::optional<FtpConnectionInfo> result() const;

protected:
    QWidget* createPortBox(QWidget* form) override;
    void showState() override;
    void retranslate() override;
    bool acceptModel() override;
    void changeEvent(QEvent* event) override;

private:
    void fitFormWidth();

    std::shared_ptr<ConnectViewModel> model_;
    QSpinBox* port_ = nullptr;
    QLineEdit* password_ = nullptr;
    QLineEdit* initialPath_ = nullptr;
    QCheckBox* tls_ = nullptr;
    QCheckBox* passive_ = nullptr;
    QLineEdit* sshKey_ = nullptr;
    QPushButton* sshKeyButton_ = nullptr;
    int defaultFormWidth_ = 0;
};

} // namespace qb
