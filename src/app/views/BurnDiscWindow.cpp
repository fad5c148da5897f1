/*
 * Shows a dialog that gathers the options for writing a disc and reports whether the user
 * confirmed them. create() builds the widgets, then bind() fills them from the view model and
 * connects both directions: edits call the model's setters, and a change in the model runs
 * showState(), which refreshes the whole window. Because that refresh writes to the same widgets
 * the user edits, it blocks signals or skips unchanged text so that its own writes are not sent
 * back as edits. Confirming goes through onBurn(), which asks the model once more before it closes
 * the window.
 */
#include "app/views/BurnDiscWindow.h"

#include "app/viewmodels/BurnDiscViewModel.h"
#include "app/views/DialogButtonRow.h"
#include "app/views/DialogCompletion.h"
#include "app/views/DialogWindows.h"
#include "app/views/LanguageChange.h"
#include "core/Exception.h"
#include "core/loc/Loc.h"
#include "core/loc/MenuText.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoroFuture>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTimer>
#include <QVBoxLayout>

namespace qb {

namespace {

constexpr int windowWidth = 460;
constexpr int margin = 12;
constexpr int maximumLabelLength = 32;

QString caption(const char* key) {
    return MenuText::strip(Loc::tr(QString::fromLatin1(key)));
}

// The gap above the text is part of the label's own margin, not layout spacing, so it vanishes
// together with a hidden label. Plain text format shows any markup characters in the text
// literally.
QLabel* wrapped(QWidget* parent, const QString& name, int top) {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    label->setContentsMargins(0, top, 0, 0);
    return label;
}

// Brings a box in line with the model without telling the model about it. Unblocked, clear() would
// report index -1 to the connected setter as if the user had dropped the selection. The list is
// rebuilt only if its texts differ: with "A", "B" already present and index 1 wanted, just the
// selection moves. An index of -1 leaves nothing selected.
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

BurnDiscWindow::BurnDiscWindow(QWidget* owner, std::shared_ptr<BurnDiscViewModel> viewModel)
    : QDialog(owner), model_(std::move(viewModel)) {}

BurnDiscWindow* BurnDiscWindow::create(QWidget* owner, std::shared_ptr<BurnDiscViewModel> viewModel) {
    if (!owner)
        throw ArgumentNullException(QStringLiteral("owner"));
    if (!viewModel)
        throw ArgumentNullException(QStringLiteral("viewModel"));
    // Both arguments have been checked by now, so a throw above leaves no window to clean up.
    auto* window = new BurnDiscWindow(owner, std::move(viewModel));
    // The owner's font is set before build(), because the bold verdict font is derived there from
    // the font a new label inherits.
    window->setFont(owner->font());
    window->setPalette(owner->palette());
    window->build();
    window->bind();
    return window;
}

void BurnDiscWindow::build() {
    setObjectName(QStringLiteral("BurnDiscWindow"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(margin, margin, margin, margin);
    layout->setSpacing(0);
    // Ties the window to the size its content asks for. It grows and shrinks as lines appear or
    // hide, and the user cannot resize it.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    auto* fields = new QWidget(this);
    // The fields get what the two side margins leave: 460 - 2 * 12 = 436 pixels. A fixed width
    // also gives the wrapped labels a definite line length.
    fields->setFixedWidth(windowWidth - 2 * margin);
    auto* stack = new QVBoxLayout(fields);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(2);

    driveLabel_ = new QLabel(fields);
    driveLabel_->setObjectName(QStringLiteral("DriveLabel"));
    stack->addWidget(driveLabel_);
    auto* driveRow = new QHBoxLayout();
    driveRow->setContentsMargins(0, 0, 0, 6);
    driveRow->setSpacing(8);
    driveBox_ = new QComboBox(fields);
    driveBox_->setObjectName(QStringLiteral("DriveBox"));
    refresh_ = new QPushButton(fields);
    refresh_->setObjectName(QStringLiteral("RefreshButton"));
    // Buttons in a dialog are auto-default unless told otherwise, so with the focus here Enter
    // would refresh instead of pressing Burn.
    refresh_->setAutoDefault(false);
    driveRow->addWidget(driveBox_, 1);
    driveRow->addWidget(refresh_);
    stack->addLayout(driveRow);

    mediaText_ = wrapped(fields, QStringLiteral("MediaText"), 0);
    stack->addWidget(mediaText_);
    dataText_ = wrapped(fields, QStringLiteral("DataText"), 4);
    stack->addWidget(dataText_);
    verdictText_ = wrapped(fields, QStringLiteral("VerdictText"), 4);
    QFont bold = verdictText_->font();
    bold.setWeight(QFont::Bold);
    verdictText_->setFont(bold);
    stack->addWidget(verdictText_);
    spareText_ = wrapped(fields, QStringLiteral("SpareText"), 4);
    auto* dim = new QGraphicsOpacityEffect(spareText_);
    dim->setOpacity(0.75);
    spareText_->setGraphicsEffect(dim);
    stack->addWidget(spareText_);
    checking_ = new QProgressBar(fields);
    checking_->setObjectName(QStringLiteral("CheckingBar"));
    // An empty range turns the bar into a busy indicator with no percentage.
    checking_->setRange(0, 0);
    checking_->setTextVisible(false);
    checking_->setFixedHeight(4);
    stack->addSpacing(6);
    stack->addWidget(checking_);

    speedLabel_ = wrapped(fields, QStringLiteral("SpeedLabel"), 10);
    stack->addWidget(speedLabel_);
    speedBox_ = new QComboBox(fields);
    speedBox_->setObjectName(QStringLiteral("SpeedBox"));
    stack->addWidget(speedBox_);
    labelLabel_ = wrapped(fields, QStringLiteral("LabelLabel"), 10);
    stack->addWidget(labelLabel_);
    labelBox_ = new QLineEdit(fields);
    labelBox_->setObjectName(QStringLiteral("LabelBox"));
    labelBox_->setMaxLength(maximumLabelLength);
    stack->addWidget(labelBox_);
    verifyBox_ = new QCheckBox(fields);
    verifyBox_->setObjectName(QStringLiteral("VerifyBox"));
    stack->addSpacing(8);
    stack->addWidget(verifyBox_);
    ejectBox_ = new QCheckBox(fields);
    ejectBox_->setObjectName(QStringLiteral("EjectBox"));
    stack->addWidget(ejectBox_);
    layout->addWidget(fields);

    auto* buttons = new DialogButtonRow(this, 12, 80);
    burn_ = buttons->addDefault("BurnButton", "dialog.burn.burn_button");
    cancel_ = buttons->addCancel();
    layout->addLayout(buttons);
}

// Copies the whole model state into the widgets, whichever property changed. It can run while the
// user is typing or choosing, so each write has to leave an already matching widget undisturbed.
void BurnDiscWindow::showState() {
    BurnDiscViewModel* model = model_.get();
    setItems(driveBox_, model->driveNames(), model->selectedDriveIndex());
    mediaText_->setText(model->mediaText());
    dataText_->setText(model->dataText());
    verdictText_->setText(model->verdictText());
    verdictText_->setVisible(!model->verdictText().isEmpty());
    spareText_->setText(model->spareText());
    spareText_->setVisible(!model->spareText().isEmpty());
    checking_->setVisible(model->isChecking());
    setItems(speedBox_, model->speedNames(), model->selectedSpeedIndex());
    speedBox_->setEnabled(model->hasSpeeds());
    // setText() would move the cursor to the end and drop the selection. When the model reports
    // back the text just typed, the two are equal and the cursor stays where it is. No blocker is
    // needed, since textEdited does not fire for setText().
    if (labelBox_->text() != model->label())
        labelBox_->setText(model->label());
    {
        // Without the blockers, setChecked() would emit toggled and call the model's setters from
        // inside a refresh. The braces end the blocking before the Burn button is updated.
        const QSignalBlocker verify(verifyBox_);
        verifyBox_->setChecked(model->verify());
        const QSignalBlocker eject(ejectBox_);
        ejectBox_->setChecked(model->eject());
    }
    burn_->setEnabled(model->canBurn());
}

// Needs the widgets from build(). The first fill comes before the connections, so the starting
// values are displayed without being reported as edits.
void BurnDiscWindow::bind() {
    BurnDiscViewModel* model = model_.get();
    retranslate();
    showState();
    connect(model, &BurnDiscViewModel::propertyChanged, this, [this] { showState(); });
    connect(driveBox_, &QComboBox::currentIndexChanged, this,
            [model](int index) { model->setSelectedDriveIndex(index); });
    connect(speedBox_, &QComboBox::currentIndexChanged, this,
            [model](int index) { model->setSelectedSpeedIndex(index); });
    connect(labelBox_, &QLineEdit::textEdited, this, [model](const QString& text) { model->setLabel(text); });
    connect(verifyBox_, &QCheckBox::toggled, this, [model](bool on) { model->setVerify(on); });
    connect(ejectBox_, &QCheckBox::toggled, this, [model](bool on) { model->setEject(on); });
    connect(refresh_, &QPushButton::clicked, this, [model] {
        auto task = model->refreshMediaAsync();
        Q_UNUSED(task);
    });
    connect(burn_, &QPushButton::clicked, this, &BurnDiscWindow::onBurn);
    LanguageChange::follow(this, [this, model] {
        // The model goes first, so that showState() reads its texts in the new language.
        model->retranslate();
        retranslate();
        showState();
    });
}

void BurnDiscWindow::retranslate() {
    setWindowTitle(caption("dialog.burn.title"));
    driveLabel_->setText(caption("dialog.burn.drive_label"));
    refresh_->setText(caption("dialog.burn.refresh"));
    speedLabel_->setText(caption("dialog.burn.speed_label"));
    labelLabel_->setText(caption("dialog.burn.label_label"));
    verifyBox_->setText(caption("dialog.burn.verify"));
    ejectBox_->setText(caption("dialog.burn.eject"));
}

// Checks the model itself instead of relying on the button, whose enabled state dates from the
// last refresh.
void BurnDiscWindow::onBurn() {
    if (!model_->canBurn())
        return;
    // Set before accept(), which emits its signals at once: a slot that runs on them already sees
    // isAccepted() as true. Closing by another route leaves it false.
    accepted_ = true;
    accept();
}

// Selecting the whole text means that the first key typed replaces the proposed label.
void BurnDiscWindow::focusLabel() {
    labelBox_->setFocus(Qt::OtherFocusReason);
    labelBox_->selectAll();
}

void BurnDiscWindow::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    focusLabel();
    // Repeats the focus once the event loop runs again, so a focus change made while the window is
    // still being shown does not have the last word. Tying the timer to the window drops the call
    // if the window is gone by then.
    QTimer::singleShot(0, this, [this] { focusLabel(); });
}

Task<bool> BurnDiscWindow::showAsync(QWidget* owner, std::shared_ptr<BurnDiscViewModel> viewModel) {
    // The window now shares ownership of the model, and the pointer clears itself if the window is
    // destroyed.
    QPointer<BurnDiscWindow> window = create(owner, std::move(viewModel));
    auto showing = DialogCompletion::showWindowModalAsync(owner, window);
    co_return co_await std::move(showing);
}

} // namespace qb
