#pragma once

#include "core/configuration/FtpConnectionInfo.h"

#include "app/viewmodels/Task.h"
#include <QDialog>
#include <QStringList>
#include <memory>
#include <optional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace qb {

class ConnectViewModel;
class IFileOpenDialog;

// The connect dialog: one saved FTP, FTPS or SFTP connection to create or edit. It only
// binds its controls to the model; OK closes only once the model accepted (an empty
// host keeps it open with the focus in the host box). Browse picks a key file through
// the owner's picker. It saves nothing: the caller stores the result.
class ConnectWindow : public QDialog {
    Q_OBJECT

public:
    // Modal over the owner; the accepted connection, or none when cancelled.
    static Task<std::optional<FtpConnectionInfo>>
    showAsync(QWidget* owner, std::optional<FtpConnectionInfo> connection, IFileOpenDialog* picker,
              QStringList categories);
    // Built, not shown. A missing owner is an argument error naming "owner".
    static ConnectWindow* create(QWidget* owner, const std::optional<FtpConnectionInfo>& connection,
                                 IFileOpenDialog* picker, const QStringList& categories);

    // A missing model is an argument error naming "viewModel".
    ConnectWindow(std::shared_ptr<ConnectViewModel> viewModel, IFileOpenDialog* picker,
                  QWidget* owner = nullptr);

    ConnectViewModel* viewModel() const { return model_.get(); }
    // The model's result once the dialog was accepted, else none.
    std::optional<FtpConnectionInfo> result() const;
    void browseForKey();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void build();
    void bind();
    void retranslate();
    void showState();
    void onOk();

    std::shared_ptr<ConnectViewModel> model_;
    IFileOpenDialog* picker_ = nullptr;
    bool accepted_ = false;
    QList<std::pair<QLabel*, const char*>> labels_;
    QLineEdit* name_ = nullptr;
    QComboBox* category_ = nullptr;
    QComboBox* protocol_ = nullptr;
    QLineEdit* host_ = nullptr;
    QSpinBox* port_ = nullptr;
    QLineEdit* username_ = nullptr;
    QLineEdit* password_ = nullptr;
    QLineEdit* initialPath_ = nullptr;
    QLineEdit* sshKey_ = nullptr;
    QPushButton* sshKeyButton_ = nullptr;
    QCheckBox* tls_ = nullptr;
    QCheckBox* passive_ = nullptr;
    QPushButton* ok_ = nullptr;
    QPushButton* cancel_ = nullptr;
};

} // namespace qb
