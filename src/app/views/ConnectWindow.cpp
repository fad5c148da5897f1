#include "app/views/ConnectWindow.h"

#include "app/viewmodels/ConnectViewModel.h"
#include "app/viewmodels/IFileOpenDialog.h"
#include "app/viewmodels/MenuLabels.h"
#include "app/views/DialogCompletion.h"
#include "app/views/DialogWindows.h"
#include "core/Exception.h"
#include "core/loc/Loc.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoroFuture>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>

namespace qb {

namespace {

constexpr int windowWidth = 300;
constexpr int margin = 12;

QString caption(const char* key) {
    return MenuLabels::header(QString::fromLatin1(key), true);
}

void setItems(QComboBox* box, const QStringList& items, int index) {
    const QSignalBlocker blocker(box);
    QStringList current;
    for (int i = 0; i < box->count(); ++i)
        current.append(box->itemText(i));
    if (current != items) {
        box->clear();
        box->addItems(items);
    }
    box->setCurrentIndex(index);
}

void setText(QLineEdit* box, const QString& text) {
    if (box->text() != text)
        box->setText(text);
}

} // namespace

ConnectWindow::ConnectWindow(std::shared_ptr<ConnectViewModel> viewModel, IFileOpenDialog* picker,
                             QWidget* owner)
    : QDialog(owner), model_(std::move(viewModel)), picker_(picker) {
    if (!model_)
        throw ArgumentNullException(QStringLiteral("viewModel"));
    build();
    bind();
}

ConnectWindow* ConnectWindow::create(QWidget* owner, const std::optional<FtpConnectionInfo>& connection,
                                     IFileOpenDialog* picker, const QStringList& categories) {
    if (!owner)
        throw ArgumentNullException(QStringLiteral("owner"));
    auto* window =
        new ConnectWindow(std::make_shared<ConnectViewModel>(connection, categories), picker, owner);
    window->setFont(owner->font());
    window->setPalette(owner->palette());
    return window;
}

void ConnectWindow::build() {
    setObjectName(QStringLiteral("ConnectWindow"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(margin, margin, margin, margin);
    layout->setSpacing(0);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    auto* form = new QWidget(this);
    form->setObjectName(QStringLiteral("Form"));
    form->setFixedWidth(windowWidth - 2 * margin);
    auto* stack = new QVBoxLayout(form);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(2);
    const auto labelled = [this, form, stack](const char* key, QWidget* control, QWidget* row = nullptr) {
        auto* label = new QLabel(form);
        label->setBuddy(control);
        labels_.append({label, key});
        stack->addWidget(label);
        stack->addWidget(row ? row : control);
        stack->addSpacing(6);
    };
    const auto box = [form](const char* name) {
        auto* edit = new QLineEdit(form);
        edit->setObjectName(QString::fromLatin1(name));
        return edit;
    };
    name_ = box("NameBox");
    labelled("ftp.dialog.name_label", name_);
    category_ = new QComboBox(form);
    category_->setObjectName(QStringLiteral("CategoryBox"));
    labelled("ftp.dialog.category_label", category_);
    protocol_ = new QComboBox(form);
    protocol_->setObjectName(QStringLiteral("ProtocolBox"));
    labelled("ftp.dialog.protocol_label", protocol_);
    host_ = box("HostBox");
    labelled("ftp.dialog.host_label", host_);
    port_ = new QSpinBox(form);
    port_->setObjectName(QStringLiteral("PortBox"));
    port_->setRange(1, 65535);
    port_->setSingleStep(1);
    labelled("ftp.dialog.port_label", port_);
    username_ = box("UsernameBox");
    labelled("ftp.dialog.username_label", username_);
    password_ = box("PasswordBox");
    password_->setEchoMode(QLineEdit::Password);
    password_->setStyleSheet(QStringLiteral("lineedit-password-character: 9679;"));
    labelled("ftp.dialog.password_label", password_);
    initialPath_ = box("InitialPathBox");
    labelled("ftp.dialog.initial_path_label", initialPath_);
    auto* keyRow = new QWidget(form);
    auto* keyLayout = new QHBoxLayout(keyRow);
    keyLayout->setContentsMargins(0, 0, 0, 0);
    keyLayout->setSpacing(4);
    sshKey_ = box("SshKeyBox");
    sshKeyButton_ = new QPushButton(keyRow);
    sshKeyButton_->setObjectName(QStringLiteral("SshKeyButton"));
    sshKeyButton_->setAutoDefault(false);
    keyLayout->addWidget(sshKey_, 1);
    keyLayout->addWidget(sshKeyButton_);
    labelled("ftp.dialog.ssh_key_label", sshKey_, keyRow);
    tls_ = new QCheckBox(form);
    tls_->setObjectName(QStringLiteral("TlsCheck"));
    stack->addWidget(tls_);
    passive_ = new QCheckBox(form);
    passive_->setObjectName(QStringLiteral("PassiveCheck"));
    stack->addWidget(passive_);
    layout->addWidget(form);

    auto* buttons = new QHBoxLayout();
    buttons->setContentsMargins(0, 12, 0, 0);
    buttons->setSpacing(8);
    buttons->addStretch();
    ok_ = new QPushButton(this);
    ok_->setObjectName(QStringLiteral("OkButton"));
    ok_->setMinimumWidth(80);
    ok_->setDefault(true);
    cancel_ = new QPushButton(this);
    cancel_->setObjectName(QStringLiteral("CancelButton"));
    cancel_->setMinimumWidth(80);
    cancel_->setAutoDefault(false);
    buttons->addWidget(ok_);
    buttons->addWidget(cancel_);
    layout->addLayout(buttons);
}

void ConnectWindow::showState() {
    ConnectViewModel* model = model_.get();
    setItems(category_, model->categoryOptions(), model->selectedCategoryIndex());
    setItems(protocol_, model->protocolLabels(), model->selectedProtocolIndex());
    setText(name_, model->name());
    setText(host_, model->host());
    {
        const QSignalBlocker blocker(port_);
        port_->setValue(model->port());
    }
    setText(username_, model->username());
    setText(password_, model->password());
    password_->setPlaceholderText(model->passwordPlaceholder());
    setText(initialPath_, model->initialPath());
    setText(sshKey_, model->sshKeyPath());
    sshKey_->setEnabled(model->sshKeyEnabled());
    sshKeyButton_->setEnabled(model->sshKeyEnabled());
    {
        const QSignalBlocker tls(tls_);
        const QSignalBlocker passive(passive_);
        tls_->setChecked(model->useTls());
        passive_->setChecked(model->passiveMode());
    }
    tls_->setEnabled(model->tlsEnabled());
    passive_->setEnabled(model->passiveEnabled());
}

void ConnectWindow::bind() {
    ConnectViewModel* model = model_.get();
    retranslate();
    showState();
    connect(model, &ConnectViewModel::propertyChanged, this, [this] { showState(); });
    connect(name_, &QLineEdit::textEdited, model, &ConnectViewModel::setName);
    connect(host_, &QLineEdit::textEdited, model, &ConnectViewModel::setHost);
    connect(username_, &QLineEdit::textEdited, model, &ConnectViewModel::setUsername);
    connect(password_, &QLineEdit::textEdited, model, &ConnectViewModel::setPassword);
    connect(initialPath_, &QLineEdit::textEdited, model, &ConnectViewModel::setInitialPath);
    connect(sshKey_, &QLineEdit::textEdited, model, &ConnectViewModel::setSshKeyPath);
    connect(category_, &QComboBox::currentIndexChanged, model, &ConnectViewModel::setSelectedCategoryIndex);
    connect(protocol_, &QComboBox::currentIndexChanged, model, &ConnectViewModel::setSelectedProtocolIndex);
    connect(port_, &QSpinBox::valueChanged, this, [model](int value) { model->setPortValue(double(value)); });
    connect(tls_, &QCheckBox::toggled, model, &ConnectViewModel::setUseTls);
    connect(passive_, &QCheckBox::toggled, model, &ConnectViewModel::setPassiveMode);
    connect(sshKeyButton_, &QPushButton::clicked, this, &ConnectWindow::browseForKey);
    connect(ok_, &QPushButton::clicked, this, &ConnectWindow::onOk);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    connect(&Loc::instance(), &Loc::propertyChanged, this, [this, model](const QString& name) {
        if (name != QLatin1String("Item[]"))
            return;
        model->retranslate();
        retranslate();
        showState();
    });
}

void ConnectWindow::retranslate() {
    setWindowTitle(caption("ftp.dialog.title"));
    for (const auto& [label, key] : labels_)
        label->setText(caption(key));
    name_->setPlaceholderText(caption("ftp.dialog.name_placeholder"));
    host_->setPlaceholderText(caption("ftp.dialog.host_placeholder"));
    username_->setPlaceholderText(caption("ftp.dialog.username_placeholder"));
    initialPath_->setPlaceholderText(caption("ftp.dialog.initial_path_placeholder"));
    sshKey_->setPlaceholderText(caption("ftp.dialog.ssh_key_placeholder"));
    sshKeyButton_->setText(caption("ftp.dialog.ssh_key_browse"));
    tls_->setText(caption("ftp.dialog.use_tls"));
    passive_->setText(caption("ftp.dialog.passive_mode"));
    passive_->setToolTip(Loc::tr(QStringLiteral("ftp.dialog.passive_mode_tooltip")));
    ok_->setText(caption("common.ok"));
    cancel_->setText(caption("common.cancel"));
}

std::optional<FtpConnectionInfo> ConnectWindow::result() const {
    return accepted_ ? model_->result() : std::nullopt;
}

void ConnectWindow::onOk() {
    if (model_->accept() != 0) {
        host_->setFocus(Qt::OtherFocusReason);
        return;
    }
    accepted_ = true;
    accept();
}

void ConnectWindow::browseForKey() {
    if (!picker_)
        return;
    // Taking the window first makes the pick its own: it ends when the window goes.
    auto picking = [](ConnectWindow* window, IFileOpenDialog* picker, QString start) -> Task<void> {
        auto picked = picker->pickAsync(Loc::tr(QStringLiteral("ftp.dialog.ssh_key_file_title")), start,
                                        Loc::tr(QStringLiteral("ftp.dialog.ssh_key_file_filter")));
        const std::optional<QString> path = co_await std::move(picked);
        if (path && !path->isEmpty())
            window->model_->setSshKeyPath(*path);
    };
    picking(this, picker_, model_->sshKeyInitialDirectory());
}

void ConnectWindow::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    name_->setFocus(Qt::OtherFocusReason);
    QTimer::singleShot(0, this, [this] { name_->setFocus(Qt::OtherFocusReason); });
}

Task<std::optional<FtpConnectionInfo>> ConnectWindow::showAsync(QWidget* owner,
                                                                std::optional<FtpConnectionInfo> connection,
                                                                IFileOpenDialog* picker,
                                                                QStringList categories) {
    QPointer<ConnectWindow> window = create(owner, connection, picker, categories);
    DialogWindows::prepare(owner, window);
    window->setWindowModality(Qt::WindowModal);
    window->show();
    QFuture<void> closing = DialogCompletion::finished(window);
    co_await std::move(closing);
    std::optional<FtpConnectionInfo> result;
    if (window) {
        result = window->result();
        window->deleteLater();
    }
    co_return result;
}

} // namespace qb
