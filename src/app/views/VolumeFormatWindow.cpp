/*
 * Asks for the file system, label and allocation unit of a volume and hands back a format request.
 * User edits go from the widgets to the model's setters, and the model's propertyChanged signal
 * brings them back through showState(), which refreshes all the fields. Two guards keep that
 * circle from feeding itself: the boxes are filled with their signals blocked, and the label
 * listens only to typing. onFormat() stores the request before the dialog closes, and showAsync()
 * collects it afterwards.
 */
#include "app/views/VolumeFormatWindow.h"

#include "app/viewmodels/VolumeFormatViewModel.h"
#include "app/views/DialogButtonRow.h"
#include "app/views/DialogCompletion.h"
#include "app/views/DialogWindows.h"
#include "app/views/LanguageChange.h"
#include "core/Exception.h"
#include "core/loc/Loc.h"
#include "core/loc/MenuText.h"

#include <QComboBox>
#include <QCoroFuture>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTimer>
#include <QVBoxLayout>

namespace qb {

namespace {

constexpr int windowWidth = 480;
constexpr int margin = 16;

// Looks the text up on each call, so calling it again after a language change is enough to refresh
// a caption.
QString caption(const char* key) {
    return MenuText::strip(Loc::tr(QString::fromLatin1(key)));
}

// Brings a box in line with the model without telling the model about it. Unblocked, clear() and
// addItems() would emit currentIndexChanged with passing values such as -1 and 0, and the handlers
// in bind() would write those over the user's choice. The list is rebuilt only when its texts
// differ; otherwise just the index is set. An index of -1 leaves nothing selected.
void setItems(QComboBox* box, const QStringList& items, int index) {
    const QSignalBlocker blocker(box);
    QStringList current;
    for (int i = 0; i < box->count(); ++i)
        current << box->itemText(i);
    if (current != items) {
        box->clear();
        box->addItems(items);
    }
    box->setCurrentIndex(index);
}

} // namespace

VolumeFormatWindow::VolumeFormatWindow(QWidget* owner, std::shared_ptr<VolumeFormatViewModel> viewModel)
    : QDialog(owner), model_(std::move(viewModel)) {}

// Both arguments are checked before the window is allocated. The widgets must exist before bind(),
// which fills them straight away.
VolumeFormatWindow* VolumeFormatWindow::create(QWidget* owner,
                                               std::shared_ptr<VolumeFormatViewModel> viewModel) {
    if (!owner)
        throw ArgumentNullException(QStringLiteral("owner"));
    if (!viewModel)
        throw ArgumentNullException(QStringLiteral("viewModel"));
    auto* window = new VolumeFormatWindow(owner, std::move(viewModel));
    window->setFont(owner->font());
    window->setPalette(owner->palette());
    window->build();
    window->bind();
    return window;
}

void VolumeFormatWindow::build() {
    setObjectName(QStringLiteral("VolumeFormatWindow"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(margin, margin, margin, margin);
    layout->setSpacing(4);
    // Ties the dialog's size to the layout, so it shrinks when the allocation unit row is hidden.
    // The width stays put, since the fields are fixed at 480 - 32 = 448 pixels.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    auto* fields = new QWidget(this);
    fields->setFixedWidth(windowWidth - 2 * margin);
    auto* stack = new QVBoxLayout(fields);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(4);
    target_ = new QLabel(fields);
    target_->setObjectName(QStringLiteral("TargetText"));
    target_->setWordWrap(true);
    QFont bold = target_->font();
    bold.setWeight(QFont::DemiBold);
    target_->setFont(bold);
    stack->addWidget(target_);
    warning_ = new QLabel(fields);
    warning_->setObjectName(QStringLiteral("WarningText"));
    warning_->setWordWrap(true);
    warning_->setStyleSheet(QStringLiteral("color: #D13438;"));
    warning_->setContentsMargins(0, 4, 0, 8);
    stack->addWidget(warning_);
    fileSystemLabel_ = new QLabel(fields);
    stack->addWidget(fileSystemLabel_);
    fileSystem_ = new QComboBox(fields);
    fileSystem_->setObjectName(QStringLiteral("FileSystemBox"));
    fileSystemLabel_->setBuddy(fileSystem_);
    stack->addWidget(fileSystem_);
    stack->addSpacing(8);
    labelLabel_ = new QLabel(fields);
    stack->addWidget(labelLabel_);
    label_ = new QLineEdit(fields);
    label_->setObjectName(QStringLiteral("LabelBox"));
    labelLabel_->setBuddy(label_);
    stack->addWidget(label_);
    stack->addSpacing(8);
    allocationLabel_ = new QLabel(fields);
    stack->addWidget(allocationLabel_);
    allocation_ = new QComboBox(fields);
    allocation_->setObjectName(QStringLiteral("AllocationUnitBox"));
    allocationLabel_->setBuddy(allocation_);
    stack->addWidget(allocation_);
    layout->addWidget(fields);

    auto* buttons = new DialogButtonRow(this, 16, 90);
    format_ = buttons->addDefault("FormatButton", "dialog.volume_format.format_button");
    cancel_ = buttons->addCancel();
    layout->addLayout(buttons);
}

// Refreshes everything that depends on the model, whichever property changed, so it can be
// repeated freely once build() has run.
void VolumeFormatWindow::showState() {
    VolumeFormatViewModel* model = model_.get();
    target_->setText(model->targetText());
    warning_->setText(model->warningText());
    setItems(fileSystem_, model->fileSystemNames(), model->selectedFileSystemIndex());
    setItems(allocation_, model->allocationUnitNames(), model->selectedAllocationUnitIndex());
    // The caption and its box are hidden together, otherwise a caption would stand over nothing
    // when there are no sizes to choose from.
    allocationLabel_->setVisible(model->hasAllocationUnitOptions());
    allocation_->setVisible(model->hasAllocationUnitOptions());
    // Setting the text moves the cursor to the end. While the user types in the middle of the
    // label the two texts normally match already, and skipping the call leaves the cursor where it
    // is.
    if (label_->text() != model->label())
        label_->setText(model->label());
    format_->setEnabled(model->canFormat());
}

void VolumeFormatWindow::bind() {
    VolumeFormatViewModel* model = model_.get();
    retranslate();
    showState();
    connect(model, &VolumeFormatViewModel::propertyChanged, this, [this] { showState(); });
    connect(fileSystem_, &QComboBox::currentIndexChanged, this,
            [model](int index) { model->setSelectedFileSystemIndex(index); });
    connect(allocation_, &QComboBox::currentIndexChanged, this,
            [model](int index) { model->setSelectedAllocationUnitIndex(index); });
    // textEdited is emitted for user input only, so the setText() in showState() does not come
    // back here as an edit.
    connect(label_, &QLineEdit::textEdited, this, [model](const QString& text) { model->setLabel(text); });
    connect(format_, &QPushButton::clicked, this, &VolumeFormatWindow::onFormat);
    LanguageChange::follow(this, [this, model] {
        // The model goes first, because showState() reads its texts and would otherwise show them
        // in the previous language.
        model->retranslate();
        retranslate();
        showState();
    });
}

void VolumeFormatWindow::retranslate() {
    setWindowTitle(caption("dialog.volume_format.title"));
    fileSystemLabel_->setText(caption("dialog.volume_format.file_system"));
    labelLabel_->setText(caption("dialog.volume_format.label"));
    allocationLabel_->setText(caption("dialog.volume_format.allocation_unit"));
}

// Without a request the dialog simply stays open. The request is stored before accept(), since
// that finishes the dialog and lets showAsync() go on to read it. No other place sets request_, so
// closing in any other way leaves it empty.
void VolumeFormatWindow::onFormat() {
    auto request = model_->toRequest();
    if (!request)
        return;
    request_ = std::move(request);
    accept();
}

void VolumeFormatWindow::focusLabel() {
    label_->setFocus(Qt::OtherFocusReason);
    label_->selectAll();
}

void VolumeFormatWindow::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    focusLabel();
    // Done a second time from the event loop, so the label still ends up focused and selected if
    // focus moves while the window is being shown.
    QTimer::singleShot(0, this, [this] { focusLabel(); });
}

Task<std::optional<VolumeFormatRequest>> VolumeFormatWindow::showAsync(QWidget* owner,
                                                                       VolumeFormatInfo info) {
    // The pointer turns null if the window is destroyed during the wait, for example along with
    // its owner. In that case the result is empty and there is nothing left to delete.
    QPointer<VolumeFormatWindow> window =
        create(owner, std::make_shared<VolumeFormatViewModel>(std::move(info)));
    DialogWindows::prepare(owner, window);
    window->setWindowModality(Qt::WindowModal);
    window->show();
    QFuture<void> closing = DialogCompletion::finished(window);
    co_await std::move(closing);
    std::optional<VolumeFormatRequest> request;
    if (window) {
        // Copied out while the window still exists; deleteLater() leaves the deletion to the event
        // loop, after handlers now on the stack have returned.
        request = window->request();
        window->deleteLater();
    }
    co_return request;
}

} // namespace qb
