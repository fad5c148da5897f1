/*
 * Adds the FTP-specific fields to the shared saved-connection form and links them to a
 * ConnectViewModel. The constructor creates the controls in their order on the form, calls finish,
 * and only then connects them; showState carries model values back with signals blocked where a
 * setter would emit. The form's width follows the texts: a change of language, password
 * placeholder or font measures it again. A connection comes out only if the window was accepted.
 */
#include "app/views/ConnectWindow.h"

#include "app/viewmodels/ConnectViewModel.h"
#include "app/viewmodels/MenuLabels.h"
#include "core/Exception.h"
#include "core/loc/Loc.h"

#include <QCheckBox>
#include <QEvent>
#include <QFontMetrics>
#include <QLayout>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>

namespace qb {

namespace {

// The entries are matched by position, so swapping two lines would put the wrong text on a field.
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

// The width a box needs to show its whole placeholder: a placeholder cannot wrap, and a
// cut hint ("optional, z. B. /home/user/proj") reads as a different example.
int placeholderWidth(const QLineEdit* box) {
    // Zero never wins the maximum in fitFormWidth, so a box without a hint asks for no extra
    // width.
    if (box->placeholderText().isEmpty())
        return 0;
    const QFontMetrics metrics(box->font());
    // The box's frame and margins: its minimum hint is that plus one widest character.
    const int chrome = box->minimumSizeHint().width() - metrics.maxWidth();
    // With a minimum hint of 30 and a widest character of 20, the chrome is 10 and a 150-pixel
    // hint needs 160. The lower bound of 0 keeps a very wide font from reducing the result.
    return metrics.horizontalAdvance(box->placeholderText()) + std::max(chrome, 0);
}

} // namespace

// The base is initialised before model_, so it receives its copy of the pointer before the
// argument is moved from.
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
    // The base form makes the key row, so its controls are fetched by object name; renaming them
    // there would leave these pointers null.
    sshKey_ = findChild<QLineEdit*>(QStringLiteral("SshKeyBox"));
    sshKeyButton_ = findChild<QPushButton*>(QStringLiteral("SshKeyButton"));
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
    // port_ is assigned only in createPortBox, which has to have run by this point. valueChanged
    // also fires on setValue, hence the blocker in showState.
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

// The range keeps 0 out and ends at the highest TCP port. setValue clamps to it: 70000 would show
// as 65535.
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
        // The blocker lives only for this block, so the user's later changes reach the model
        // again.
        const QSignalBlocker blocker(port_);
        port_->setValue(model->port());
    }
    showText(password_, model->password());
    // The comparison spares a new measurement on each refresh; only a different hint can change
    // the width needed.
    if (password_->placeholderText() != model->passwordPlaceholder()) {
        password_->setPlaceholderText(model->passwordPlaceholder());
        fitFormWidth();
    }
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
    // Comes last because it measures the texts set above.
    fitFormWidth();
}

void ConnectWindow::changeEvent(QEvent* event) {
    SavedConnectionFormWindow::changeEvent(event);
    // The window takes its owner's font after it is built.
    if (event->type() == QEvent::FontChange)
        fitFormWidth();
}

// The form keeps its narrow default width unless a hint or a check box text of the
// current language needs more; then it grows (never shrinks below the default).
void ConnectWindow::fitFormWidth() {
    QWidget* const fields = form();
    // Zero means not recorded yet. Later calls start from this first width, not the current one,
    // so the form can narrow again: with a default of 320, a hint needing 380 widens it to 380,
    // and one needing 300 brings it back to 320.
    if (!defaultFormWidth_)
        defaultFormWidth_ = fields->width();
    int needed = defaultFormWidth_;
    // Direct children only, which leaves out the editor inside the spin box.
    for (const QLineEdit* box : fields->findChildren<QLineEdit*>(Qt::FindDirectChildrenOnly))
        needed = std::max(needed, placeholderWidth(box));
    if (sshKey_ && sshKeyButton_) {
        const int spacing =
            sshKey_->parentWidget()->layout() ? sshKey_->parentWidget()->layout()->spacing() : 0;
        // The key box shares its row with the button, so both count: 200 for the hint, 6 spacing
        // and 80 for the button need 286.
        needed = std::max(needed, placeholderWidth(sshKey_) + spacing + sshKeyButton_->sizeHint().width());
    }
    // Both check boxes must exist before the first call.
    for (const QCheckBox* check : {tls_, passive_})
        needed = std::max(needed, check->sizeHint().width());
    if (needed != fields->width())
        fields->setFixedWidth(needed);
}

std::optional<FtpConnectionInfo> ConnectWindow::result() const {
    // After a cancel the model may still hold edited values; they are not handed out.
    return isAccepted() ? model_->result() : std::nullopt;
}

bool ConnectWindow::acceptModel() {
    // Only a return value of 0 counts as accepted.
    return model_->accept() == 0;
}

// Connection and categories are taken by value so that the coroutine owns them across its
// suspension.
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
