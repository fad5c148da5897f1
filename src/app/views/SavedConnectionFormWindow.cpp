/*
 * Builds and runs the common part of a form that edits a saved connection. The constructor makes
 * an empty form, addSharedFields, addKeyRow and addToForm fill it from top to bottom, and finish
 * adds the buttons, shows the model and connects the two. After that, typing goes to the view
 * model, and its propertyChanged brings the state back through showState. finish uses the shared
 * fields and the key row unchecked, so both must be added before it. OK ends in acceptModel, which
 * decides whether the dialog may close.
 */
#include "app/views/SavedConnectionFormWindow.h"

#include "app/viewmodels/IFileOpenDialog.h"
#include "app/viewmodels/MenuLabels.h"
#include "app/viewmodels/SavedConnectionFormViewModel.h"
#include "app/viewmodels/Task.h"
#include "app/views/LanguageChange.h"
#include "core/Exception.h"
#include "core/loc/Loc.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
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

// Brings a box in line with the model without telling the model. Unblocked, clear would report
// index -1 and addItems index 0 through currentIndexChanged, and the model would lose its
// selection to its own refresh.
void setItems(QComboBox* box, const QStringList& items, int index) {
    const QSignalBlocker blocker(box);
    QStringList current;
    for (int i = 0; i < box->count(); ++i)
        current.append(box->itemText(i));
    // An unchanged list is not refilled; only the index is set. An index of -1 leaves the box
    // without a selection.
    if (current != items) {
        box->clear();
        box->addItems(items);
    }
    box->setCurrentIndex(index);
}

} // namespace

SavedConnectionFormWindow::SavedConnectionFormWindow(std::shared_ptr<SavedConnectionFormViewModel> viewModel,
                                                     IFileOpenDialog* picker,
                                                     const SavedConnectionFormTexts& texts, QWidget* owner)
    : QDialog(owner), model_(std::move(viewModel)), picker_(picker), texts_(texts) {
    if (!model_)
        throw ArgumentNullException(QStringLiteral("viewModel"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(margin, margin, margin, margin);
    layout_->setSpacing(0);
    // Ties the dialog to its size hint: the user cannot resize it, and it adjusts by itself when a
    // translated text needs other room.
    layout_->setSizeConstraint(QLayout::SetFixedSize);
    form_ = new QWidget(this);
    form_->setObjectName(QStringLiteral("Form"));
    // The margins on both sides come off the window's width: 300 - 2 * 12 leaves 276 for the form.
    form_->setFixedWidth(windowWidth - 2 * margin);
    stack_ = new QVBoxLayout(form_);
    stack_->setContentsMargins(0, 0, 0, 0);
    stack_->setSpacing(2);
}

void SavedConnectionFormWindow::adoptOwner(QWidget* owner, QWidget* window) {
    window->setFont(owner->font());
    window->setPalette(owner->palette());
}

// Stacks a caption over a control, or over the row when the control sits in one with other
// widgets. The buddy is still the control, so the caption's shortcut key leads to it. The label
// stays empty here; its key is kept in labels_ and retranslate fills in the text.
void SavedConnectionFormWindow::addLabelled(const char* key, QWidget* control, QWidget* row) {
    auto* label = new QLabel(form_);
    label->setBuddy(control);
    labels_.append({label, key});
    stack_->addWidget(label);
    stack_->addWidget(row ? row : control);
    stack_->addSpacing(6);
}

QLineEdit* SavedConnectionFormWindow::addLineEdit(const char* objectName) {
    auto* edit = new QLineEdit(form_);
    edit->setObjectName(QString::fromLatin1(objectName));
    return edit;
}

QLineEdit* SavedConnectionFormWindow::addTextField(const char* objectName, const char* labelKey) {
    QLineEdit* edit = addLineEdit(objectName);
    addLabelled(labelKey, edit);
    return edit;
}

void SavedConnectionFormWindow::addSharedFields() {
    name_ = addTextField("NameBox", texts_.nameLabel);
    category_ = new QComboBox(form_);
    category_->setObjectName(QStringLiteral("CategoryBox"));
    addLabelled(texts_.categoryLabel, category_);
    protocol_ = new QComboBox(form_);
    protocol_->setObjectName(QStringLiteral("ProtocolBox"));
    addLabelled(texts_.protocolLabel, protocol_);
    host_ = addTextField("HostBox", texts_.hostLabel);
    // The port control comes from createPortBox and takes no part in showState or in the
    // connections made by finish, so its value has to be carried to and from the model elsewhere.
    QWidget* portBox = createPortBox(form_);
    portBox->setObjectName(QStringLiteral("PortBox"));
    addLabelled(texts_.portLabel, portBox);
    username_ = addTextField("UsernameBox", texts_.usernameLabel);
}

void SavedConnectionFormWindow::addKeyRow() {
    auto* keyRow = new QWidget(form_);
    auto* keyLayout = new QHBoxLayout(keyRow);
    keyLayout->setContentsMargins(0, 0, 0, 0);
    keyLayout->setSpacing(4);
    sshKey_ = addLineEdit("SshKeyBox");
    sshKeyButton_ = new QPushButton(keyRow);
    sshKeyButton_->setObjectName(QStringLiteral("SshKeyButton"));
    // Without this, a push button in a dialog takes over Enter while it has the focus, and Enter
    // would open the file choice in place of pressing OK.
    sshKeyButton_->setAutoDefault(false);
    // Adding the box to this layout moves it from the form, where addLineEdit put it, into the
    // row.
    keyLayout->addWidget(sshKey_, 1);
    keyLayout->addWidget(sshKeyButton_);
    addLabelled(texts_.sshKeyLabel, sshKey_, keyRow);
}

void SavedConnectionFormWindow::addToForm(QWidget* control) {
    stack_->addWidget(control);
}

void SavedConnectionFormWindow::finish() {
    layout_->addWidget(form_);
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
    layout_->addLayout(buttons);

    SavedConnectionFormViewModel* model = model_.get();
    // Must come after the buttons are made, since it sets their texts too.
    retranslate();
    showState();
    connect(model, &SavedConnectionFormViewModel::propertyChanged, this, [this] { showState(); });
    // textEdited fires for the user's typing but not for setText, so the texts written by
    // showState do not return to the model. The combo boxes have no such distinction in
    // currentIndexChanged, which is why setItems blocks their signals.
    connect(name_, &QLineEdit::textEdited, model, &SavedConnectionFormViewModel::setName);
    connect(host_, &QLineEdit::textEdited, model, &SavedConnectionFormViewModel::setHost);
    connect(username_, &QLineEdit::textEdited, model, &SavedConnectionFormViewModel::setUsername);
    connect(sshKey_, &QLineEdit::textEdited, model, &SavedConnectionFormViewModel::setSshKeyPath);
    connect(category_, &QComboBox::currentIndexChanged, model,
            &SavedConnectionFormViewModel::setSelectedCategoryIndex);
    connect(protocol_, &QComboBox::currentIndexChanged, model,
            &SavedConnectionFormViewModel::setSelectedProtocolIndex);
    connect(sshKeyButton_, &QPushButton::clicked, this, &SavedConnectionFormWindow::browseForKey);
    connect(ok_, &QPushButton::clicked, this, &SavedConnectionFormWindow::onOk);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    // The model goes first, because showState then reads the option lists from it and should find
    // them in the new language.
    LanguageChange::follow(this, [this, model] {
        model->retranslate();
        retranslate();
        showState();
    });
}

// Typing comes straight back here through the model. Writing the same text again would send the
// cursor to the end, so inserting a letter in the middle of a name would throw the user out of
// place.
void SavedConnectionFormWindow::showText(QLineEdit* box, const QString& text) {
    if (box->text() != text)
        box->setText(text);
}

void SavedConnectionFormWindow::setKeyRowEnabled(bool enabled) {
    sshKey_->setEnabled(enabled);
    sshKeyButton_->setEnabled(enabled);
}

void SavedConnectionFormWindow::showState() {
    const SavedConnectionFormViewModel* model = model_.get();
    setItems(category_, model->categoryOptions(), model->selectedCategoryIndex());
    setItems(protocol_, model->protocolLabels(), model->selectedProtocolIndex());
    showText(name_, model->name());
    showText(host_, model->host());
    showText(username_, model->username());
    showText(sshKey_, model->sshKeyPath());
}

void SavedConnectionFormWindow::retranslate() {
    setWindowTitle(caption(texts_.title));
    for (const auto& [label, key] : labels_)
        label->setText(caption(key));
    name_->setPlaceholderText(caption(texts_.namePlaceholder));
    host_->setPlaceholderText(caption(texts_.hostPlaceholder));
    username_->setPlaceholderText(caption(texts_.usernamePlaceholder));
    sshKey_->setPlaceholderText(caption(texts_.sshKeyPlaceholder));
    sshKeyButton_->setText(caption(texts_.sshKeyBrowse));
    ok_->setText(caption("common.ok"));
    cancel_->setText(caption("common.cancel"));
}

// When acceptModel refuses, the dialog stays open with the focus in the host box.
void SavedConnectionFormWindow::onOk() {
    if (!acceptModel()) {
        host_->setFocus(Qt::OtherFocusReason);
        return;
    }
    // Set before accept, so that handlers of the dialog's accepted and finished signals already
    // find it true.
    accepted_ = true;
    accept();
}

void SavedConnectionFormWindow::browseForKey() {
    // The picker is optional; without one the button does nothing.
    if (!picker_)
        return;
    // Taking the window first makes the pick its own: it ends when the window goes.
    auto picking = [](SavedConnectionFormWindow* window, IFileOpenDialog* picker,
                      QString start) -> Task<void> {
        auto picked = picker->pickAsync(Loc::tr(QString::fromLatin1(window->texts_.sshKeyFileTitle)), start,
                                        Loc::tr(QString::fromLatin1(window->texts_.sshKeyFileFilter)));
        const std::optional<QString> path = co_await std::move(picked);
        // A cancelled choice leaves the present key path as it was. A chosen one goes to the
        // model, not to the box, so it takes the same way back through showState as other changes.
        if (path && !path->isEmpty())
            window->model_->setSshKeyPath(*path);
    };
    // What the pick needs is passed as arguments, which a coroutine copies into its own frame.
    // Captures would live in the lambda object, which is gone when this method returns while the
    // pick is still waiting.
    picking(this, picker_, model_->sshKeyInitialDirectory());
}

void SavedConnectionFormWindow::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    name_->setFocus(Qt::OtherFocusReason);
    // Sets the focus again once the events queued by the showing have run, in case one of them
    // moved it. With this as context the call is dropped if the dialog is destroyed before then.
    QTimer::singleShot(0, this, [this] { name_->setFocus(Qt::OtherFocusReason); });
}

} // namespace qb
