#include "app/views/ConnectWindow.h"

#include "app/viewmodels/ConnectViewModel.h"
#include "app/viewmodels/MenuLabels.h"
#include "core/Exception.h"
#include "core/loc/Loc.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPointer>
#include <QSignalBlocker>
#include <QSpinBox>

namespace qb {

namespace {

const SavedConnectionFormTexts texts{
    "ftp.dialog.title",
    "ftp.dialog.name_label",
    "ftp.dialog.name_placeholder",
    "ftp.dialog.category_label",
    "ftp.dialog.protocol_label",
    "ftp.dialog.host_label",
    "ftp.dialog.host_placeholder",
    "ftp.dialog.port_label",
    "ftp.dialog.username_label",
    "ftp.dialog.username_placeholder",
    "ftp.dialog.ssh_key_label",
    "ftp.dialog.ssh_key_placeholder",
    "ftp.dialog.ssh_key_browse",
    "ftp.dialog.ssh_key_file_title",
    "ftp.dialog.ssh_key_file_filter",
};

QString caption(const char* key) {
    return MenuLabels::header(QString::fromLatin1(key), true);
}

} // namespace

ConnectWindow::ConnectWindow(std::shared_ptr<ConnectViewModel> viewModel, IFileOpenDialog* picker,
                             QWidget* owner)
    : SavedConnectionFormWindow(viewModel, picker, texts, owner), model_(std::move(viewModel)) {
    setObjectName(QStringLiteral("ConnectWindow"));
    addSharedFields();
    password_ = addTextField("PasswordBox", "ftp.dialog.password_label");
    password_->setEchoMode(QLineEdit::Password);
    password_->setStyleSheet(QStringLiteral("lineedit-password-character: 9679;"));
    initialPath_ = addTextField("InitialPathBox", "ftp.dialog.initial_path_label");
    addKeyRow();
    tls_ = new QCheckBox(form());
    tls_->setObjectName(QStringLiteral("TlsCheck"));
    addToForm(tls_);
    passive_ = new QCheckBox(form());
    passive_->setObjectName(QStringLiteral("PassiveCheck"));
    addToForm(passive_);
    finish();

    ConnectViewModel* model = model_.get();
    connect(password_, &QLineEdit::textEdited, model, &ConnectViewModel::setPassword);
    connect(initialPath_, &QLineEdit::textEdited, model, &ConnectViewModel::setInitialPath);
    connect(port_, &QSpinBox::valueChanged, this, [model](int value) { model->setPortValue(double(value)); });
    connect(tls_, &QCheckBox::toggled, model, &ConnectViewModel::setUseTls);
    connect(passive_, &QCheckBox::toggled, model, &ConnectViewModel::setPassiveMode);
}

ConnectWindow* ConnectWindow::create(QWidget* owner, const std::optional<FtpConnectionInfo>& connection,
                                     IFileOpenDialog* picker, const QStringList& categories) {
    if (!owner)
        throw ArgumentNullException(QStringLiteral("owner"));
    auto* window =
        new ConnectWindow(std::make_shared<ConnectViewModel>(connection, categories), picker, owner);
    adoptOwner(owner, window);
    return window;
}

QWidget* ConnectWindow::createPortBox(QWidget* form) {
    port_ = new QSpinBox(form);
    port_->setRange(1, 65535);
    port_->setSingleStep(1);
    return port_;
}

void ConnectWindow::showState() {
    SavedConnectionFormWindow::showState();
    const ConnectViewModel* model = model_.get();
    {
        const QSignalBlocker blocker(port_);
        port_->setValue(model->port());
    }
    showText(password_, model->password());
    password_->setPlaceholderText(model->passwordPlaceholder());
    showText(initialPath_, model->initialPath());
    setKeyRowEnabled(model->sshKeyEnabled());
    {
        const QSignalBlocker tls(tls_);
        const QSignalBlocker passive(passive_);
        tls_->setChecked(model->useTls());
        passive_->setChecked(model->passiveMode());
    }
    tls_->setEnabled(model->tlsEnabled());
    passive_->setEnabled(model->passiveEnabled());
}

void ConnectWindow::retranslate() {
    SavedConnectionFormWindow::retranslate();
    initialPath_->setPlaceholderText(caption("ftp.dialog.initial_path_placeholder"));
    tls_->setText(caption("ftp.dialog.use_tls"));
    passive_->setText(caption("ftp.dialog.passive_mode"));
    passive_->setToolTip(Loc::tr(QStringLiteral("ftp.dialog.passive_mode_tooltip")));
}

std::optional<FtpConnectionInfo> ConnectWindow::result() const {
    return isAccepted() ? model_->result() : std::nullopt;
}

bool ConnectWindow::acceptModel() {
    return model_->accept() == 0;
}

Task<std::optional<FtpConnectionInfo>> ConnectWindow::showAsync(QWidget* owner,
                                                                std::optional<FtpConnectionInfo> connection,
                                                                IFileOpenDialog* picker,
                                                                QStringList categories) {
    QPointer<ConnectWindow> window = create(owner, connection, picker, categories);
    auto showing = showForResultAsync(owner, window);
    std::optional<FtpConnectionInfo> result = co_await std::move(showing);
    co_return result;
}

} // namespace qb
