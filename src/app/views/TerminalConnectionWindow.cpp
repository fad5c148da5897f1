#include "app/views/TerminalConnectionWindow.h"

#include "app/viewmodels/IFileOpenDialog.h"
#include "app/viewmodels/MenuLabels.h"
#include "app/viewmodels/TerminalConnectionViewModel.h"
#include "app/views/DialogCompletion.h"
#include "app/views/DialogWindows.h"
#include "app/views/OptionalInputBoxes.h"
#include "core/Exception.h"
#include "core/loc/Loc.h"

#include <QComboBox>
#include <QCoroFuture>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalBlocker>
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

TerminalConnectionWindow::TerminalConnectionWindow(std::shared_ptr<TerminalConnectionViewModel> viewModel,
                                                   IFileOpenDialog* picker, QWidget* owner)
    : QDialog(owner), model_(std::move(viewModel)), picker_(picker) {
    if (!model_)
        throw ArgumentNullException(QStringLiteral("viewModel"));
    build();
    bind();
}

TerminalConnectionWindow*
TerminalConnectionWindow::create(QWidget* owner, const std::optional<TerminalConnectionInfo>& connection,
                                 IFileOpenDialog* picker, const QStringList& categories) {
    if (!owner)
        throw ArgumentNullException(QStringLiteral("owner"));
    auto* window = new TerminalConnectionWindow(
        std::make_shared<TerminalConnectionViewModel>(connection, categories), picker, owner);
    window->setFont(owner->font());
    window->setPalette(owner->palette());
    return window;
}

void TerminalConnectionWindow::build() {
    setObjectName(QStringLiteral("TerminalConnectionWindow"));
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
    labelled("terminal.dialog.name_label", name_);
    category_ = new QComboBox(form);
    category_->setObjectName(QStringLiteral("CategoryBox"));
    labelled("terminal.dialog.category_label", category_);
    protocol_ = new QComboBox(form);
    protocol_->setObjectName(QStringLiteral("ProtocolBox"));
    labelled("terminal.dialog.protocol_label", protocol_);
    host_ = box("HostBox");
    labelled("terminal.dialog.host_label", host_);
    port_ = new OptionalNumberBox(1, 65535, form);
    port_->setObjectName(QStringLiteral("PortBox"));
    labelled("terminal.dialog.port_label", port_);
    username_ = box("UsernameBox");
    labelled("terminal.dialog.username_label", username_);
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
    labelled("terminal.dialog.ssh_key_label", sshKey_, keyRow);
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

void TerminalConnectionWindow::showState() {
    TerminalConnectionViewModel* model = model_.get();
    setItems(category_, model->categoryOptions(), model->selectedCategoryIndex());
    setItems(protocol_, model->protocolLabels(), model->selectedProtocolIndex());
    setText(name_, model->name());
    setText(host_, model->host());
    if (port_->optionalValue() != model->portValue()) {
        const QSignalBlocker blocker(port_);
        port_->setOptionalValue(model->portValue());
    }
    setText(username_, model->username());
    setText(sshKey_, model->sshKeyPath());
    const bool ssh = model->sshFieldsEnabled();
    username_->setEnabled(ssh);
    sshKey_->setEnabled(ssh);
    sshKeyButton_->setEnabled(ssh);
}

void TerminalConnectionWindow::bind() {
    TerminalConnectionViewModel* model = model_.get();
    retranslate();
    showState();
    connect(model, &TerminalConnectionViewModel::propertyChanged, this, [this] { showState(); });
    connect(name_, &QLineEdit::textEdited, model, &TerminalConnectionViewModel::setName);
    connect(host_, &QLineEdit::textEdited, model, &TerminalConnectionViewModel::setHost);
    connect(username_, &QLineEdit::textEdited, model, &TerminalConnectionViewModel::setUsername);
    connect(sshKey_, &QLineEdit::textEdited, model, &TerminalConnectionViewModel::setSshKeyPath);
    connect(category_, &QComboBox::currentIndexChanged, model,
            &TerminalConnectionViewModel::setSelectedCategoryIndex);
    connect(protocol_, &QComboBox::currentIndexChanged, model,
            &TerminalConnectionViewModel::setSelectedProtocolIndex);
    connect(port_, &OptionalNumberBox::optionalValueChanged, this,
            [this, model] { model->setPortValue(port_->optionalValue()); });
    connect(sshKeyButton_, &QPushButton::clicked, this, &TerminalConnectionWindow::browseForKey);
    connect(ok_, &QPushButton::clicked, this, &TerminalConnectionWindow::onOk);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    connect(&Loc::instance(), &Loc::propertyChanged, this, [this, model](const QString& name) {
        if (name != QLatin1String("Item[]"))
            return;
        model->retranslate();
        retranslate();
        showState();
    });
}

void TerminalConnectionWindow::retranslate() {
    setWindowTitle(caption("terminal.dialog.title"));
    for (const auto& [label, key] : labels_)
        label->setText(caption(key));
    name_->setPlaceholderText(caption("terminal.dialog.name_placeholder"));
    host_->setPlaceholderText(caption("terminal.dialog.host_placeholder"));
    username_->setPlaceholderText(caption("terminal.dialog.username_placeholder"));
    sshKey_->setPlaceholderText(caption("terminal.dialog.ssh_key_placeholder"));
    sshKeyButton_->setText(caption("terminal.dialog.ssh_key_browse"));
    ok_->setText(caption("common.ok"));
    cancel_->setText(caption("common.cancel"));
}

std::optional<TerminalConnectionInfo> TerminalConnectionWindow::result() const {
    return accepted_ ? model_->result() : std::nullopt;
}

void TerminalConnectionWindow::onOk() {
    // A port still being typed reaches the model before it is read.
    model_->setPortValue(port_->optionalValue());
    if (!model_->accept()) {
        host_->setFocus(Qt::OtherFocusReason);
        return;
    }
    accepted_ = true;
    accept();
}

void TerminalConnectionWindow::browseForKey() {
    if (!picker_)
        return;
    // Taking the window first makes the pick its own: it ends when the window goes.
    auto picking = [](TerminalConnectionWindow* window, IFileOpenDialog* picker,
                      QString start) -> Task<void> {
        auto picked = picker->pickAsync(Loc::tr(QStringLiteral("terminal.dialog.ssh_key_file_title")), start,
                                        Loc::tr(QStringLiteral("terminal.dialog.ssh_key_file_filter")));
        const std::optional<QString> path = co_await std::move(picked);
        if (path && !path->isEmpty())
            window->model_->setSshKeyPath(*path);
    };
    picking(this, picker_, model_->sshKeyInitialDirectory());
}

void TerminalConnectionWindow::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    name_->setFocus(Qt::OtherFocusReason);
    QTimer::singleShot(0, this, [this] { name_->setFocus(Qt::OtherFocusReason); });
}

Task<std::optional<TerminalConnectionInfo>>
TerminalConnectionWindow::showAsync(QWidget* owner, std::optional<TerminalConnectionInfo> connection,
                                    IFileOpenDialog* picker, QStringList categories) {
    QPointer<TerminalConnectionWindow> window = create(owner, connection, picker, categories);
    DialogWindows::prepare(owner, window);
    window->setWindowModality(Qt::WindowModal);
    window->show();
    QFuture<void> closing = DialogCompletion::finished(window);
    co_await std::move(closing);
    std::optional<TerminalConnectionInfo> result;
    if (window) {
        result = window->result();
        window->deleteLater();
    }
    co_return result;
}

} // namespace qb
