/*
 * Fills a small form from a view model and writes each change straight back, so that the model
 * holds the current entries by the time OK is pressed. The sync methods set the combo boxes from
 * the model with signals blocked, which keeps a refill from coming back as if the user had chosen
 * something. OK goes through confirm(), which lets the model check the entries before the dialog
 * closes, and favorite() hands out the result afterwards. The connection row is visible only while
 * the model reports FTP.
 */
#include "app/views/FavoriteEditWindow.h"

#include "core/Exception.h"
#include "core/loc/Loc.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace qb {

FavoriteEditWindow* FavoriteEditWindow::create(QWidget* owner, const QStringList& savedConnectionNames,
                                               const std::optional<FavoriteLocation>& favorite) {
    // The model has to exist first, because the window's constructor reads it. Once the window is
    // its parent, Qt deletes it together with the window.
    auto* viewModel = new FavoriteEditViewModel(savedConnectionNames, favorite);
    auto* window = new FavoriteEditWindow(owner, viewModel);
    viewModel->setParent(window);
    return window;
}

FavoriteEditWindow::FavoriteEditWindow(QWidget* owner, FavoriteEditViewModel* viewModel)
    : QDialog(owner), viewModel_(viewModel) {
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setFixedWidth(300);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    auto* form = new QFormLayout;
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    form->setRowWrapPolicy(QFormLayout::WrapAllRows);

    nameLabel_ = new QLabel(this);
    nameBox_ = new QLineEdit(viewModel_->name(), this);
    nameBox_->setObjectName(QStringLiteral("NameBox"));
    nameLabel_->setBuddy(nameBox_);
    typeLabel_ = new QLabel(this);
    typeBox_ = new QComboBox(this);
    typeBox_->setObjectName(QStringLiteral("TypeBox"));
    typeLabel_->setBuddy(typeBox_);
    connectionLabel_ = new QLabel(this);
    connectionLabel_->setObjectName(QStringLiteral("ConnectionLabel"));
    connectionBox_ = new QComboBox(this);
    connectionBox_->setObjectName(QStringLiteral("ConnectionBox"));
    // Filled before the signal is connected: a combo box makes its first item current by itself,
    // and that would otherwise reach the model as a choice. syncConnectionBox sets the real index
    // later.
    connectionBox_->addItems(viewModel_->connections());
    connectionLabel_->setBuddy(connectionBox_);
    pathLabel_ = new QLabel(this);
    pathBox_ = new QLineEdit(viewModel_->path(), this);
    pathBox_->setObjectName(QStringLiteral("PathBox"));
    pathLabel_->setBuddy(pathBox_);
    form->addRow(nameLabel_, nameBox_);
    form->addRow(typeLabel_, typeBox_);
    form->addRow(connectionLabel_, connectionBox_);
    form->addRow(pathLabel_, pathBox_);
    layout->addLayout(form);

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 12, 0, 0);
    buttons->setSpacing(8);
    buttons->addStretch();
    ok_ = new QPushButton(this);
    ok_->setObjectName(QStringLiteral("OkButton"));
    ok_->setDefault(true);
    ok_->setMinimumWidth(80);
    cancel_ = new QPushButton(this);
    cancel_->setObjectName(QStringLiteral("CancelButton"));
    cancel_->setMinimumWidth(80);
    buttons->addWidget(ok_);
    buttons->addWidget(cancel_);
    layout->addLayout(buttons);
    // Keeps the dialog at its size hint, so it shrinks or grows as the connection row is hidden or
    // shown.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    connect(nameBox_, &QLineEdit::textChanged, viewModel_, &FavoriteEditViewModel::setName);
    connect(pathBox_, &QLineEdit::textChanged, viewModel_, &FavoriteEditViewModel::setPath);
    connect(typeBox_, &QComboBox::currentIndexChanged, viewModel_, &FavoriteEditViewModel::setSelectedTypeIndex);
    connect(connectionBox_, &QComboBox::currentIndexChanged, this, [this](int index) {
        // Index -1 means no current item; the model then gets no connection rather than an empty
        // name.
        viewModel_->setSelectedConnection(index < 0 ? std::nullopt
                                                    : std::optional<QString>(connectionBox_->itemText(index)));
    });
    connect(viewModel_, &FavoriteEditViewModel::isFtpChanged, this, [this] {
        connectionLabel_->setVisible(viewModel_->isFtp());
        connectionBox_->setVisible(viewModel_->isFtp());
    });
    connect(viewModel_, &FavoriteEditViewModel::typeLabelsChanged, this, &FavoriteEditWindow::syncTypeBox);
    connect(&Loc::instance(), &Loc::languageChanged, this, [this] {
        retranslate();
        // The type names come from the model, so it has to be retranslated as well; syncTypeBox
        // answers its typeLabelsChanged signal.
        viewModel_->retranslate();
    });
    connect(ok_, &QPushButton::clicked, this, &FavoriteEditWindow::confirm);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);

    retranslate();
    syncTypeBox();
    syncConnectionBox();
    // The isFtpChanged handler covers later changes only, so the starting state is applied by
    // hand.
    connectionLabel_->setVisible(viewModel_->isFtp());
    connectionBox_->setVisible(viewModel_->isFtp());
}

void FavoriteEditWindow::syncTypeBox() {
    // Unblocked, clear() would send -1 and addItems() 0 to setSelectedTypeIndex, and the model's
    // own index would be overwritten before the last line reads it.
    const QSignalBlocker blocker(typeBox_);
    typeBox_->clear();
    typeBox_->addItems(viewModel_->typeLabels());
    typeBox_->setCurrentIndex(viewModel_->selectedTypeIndex());
}

void FavoriteEditWindow::syncConnectionBox() {
    const QSignalBlocker blocker(connectionBox_);
    const auto& selected = viewModel_->selectedConnection();
    // A selected name that is not in the list also gives -1 and shows an empty box. As signals are
    // blocked, the model is not told and keeps the name.
    connectionBox_->setCurrentIndex(selected ? viewModel_->connections().indexOf(*selected) : -1);
}

void FavoriteEditWindow::retranslate() {
    setWindowTitle(Loc::tr(QStringLiteral("favorite.edit.title")));
    nameLabel_->setText(Loc::tr(QStringLiteral("favorite.edit.name_label")));
    typeLabel_->setText(Loc::tr(QStringLiteral("favorite.edit.type_label")));
    connectionLabel_->setText(Loc::tr(QStringLiteral("favorite.edit.connection_label")));
    pathLabel_->setText(Loc::tr(QStringLiteral("favorite.edit.path_label")));
    nameBox_->setPlaceholderText(Loc::tr(QStringLiteral("favorite.edit.name_placeholder")));
    pathBox_->setPlaceholderText(Loc::tr(QStringLiteral("favorite.edit.path_placeholder")));
    ok_->setText(Loc::tr(QStringLiteral("common.ok")));
    cancel_->setText(Loc::tr(QStringLiteral("common.cancel")));
}

void FavoriteEditWindow::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    nameBox_->setFocus();
    // With the whole name selected, typing replaces it at once.
    nameBox_->selectAll();
}

// The model's accept() checks the entries, the dialog's accept() closes the window. A refused
// entry leaves the dialog open with the focus on the field that needs input.
void FavoriteEditWindow::confirm() {
    switch (viewModel_->accept()) {
    case FavoriteEditViewModel::PathMissing:
        pathBox_->setFocus();
        return;
    case FavoriteEditViewModel::ConnectionMissing:
        connectionBox_->setFocus();
        return;
    case FavoriteEditViewModel::Accepted:
        // Set before accept(), which emits the closing signals, so that a handler calling
        // favorite() already gets the result.
        accepted_ = true;
        accept();
        return;
    }
}

std::optional<FavoriteLocation> FavoriteEditWindow::favorite() const {
    return accepted_ ? viewModel_->result() : std::nullopt;
}

} // namespace qb
