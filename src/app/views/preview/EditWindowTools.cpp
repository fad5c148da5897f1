// The image tools of the edit window: size, crop and magic-wand tabs over the output
// format and path, bound both ways to the model's fields.

#include "app/viewmodels/EditViewModel.h"
#include "app/views/OptionalInputBoxes.h"
#include "app/views/preview/EditWindow.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTabWidget>
#include <QVBoxLayout>

namespace qb {

namespace {

// A box left blank stays blank: no value gives no value, not 0. The cast drops the fraction
// towards zero, so 12.9 becomes 12.
std::optional<qint64> wholeNumber(const std::optional<double>& value) {
    if (!value)
        return std::nullopt;
    return static_cast<qint64>(*value);
}

// The way back, from the model's whole number to the box's double; a missing number again stays
// missing, which shows the box empty.
std::optional<double> shown(const std::optional<qint64>& value) {
    if (!value)
        return std::nullopt;
    return static_cast<double>(*value);
}

OptionalNumberBox* numberBox(QWidget* parent, const char* name, double minimum, double maximum) {
    auto* box = new OptionalNumberBox(minimum, maximum, parent);
    box->setObjectName(QString::fromLatin1(name));
    box->setFixedWidth(120);
    return box;
}

QLabel* fieldLabel(QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setProperty("class", QStringLiteral("field"));
    label->setAlignment(Qt::AlignVCenter | Qt::AlignLeft);
    return label;
}

// Hands the page's row back through the reference, so the caller can use one variable for tab
// after tab. The tab starts with an empty title, and widgets added to the row become children of
// the page even when they were created with another parent.
QWidget* tabRow(QTabWidget* tabs, const char* name, QHBoxLayout*& layout) {
    auto* page = new QWidget(tabs);
    page->setObjectName(QString::fromLatin1(name));
    layout = new QHBoxLayout(page);
    layout->setContentsMargins(0, 6, 0, 6);
    layout->setSpacing(8);
    tabs->addTab(page, QString());
    return page;
}

// Compares as whole numbers, so a box holding 12.5 is left alone while the model says 12, and a
// blank box while the model has no value. Rewriting only on a real difference keeps what the user
// is typing. The signals are blocked because a refresh from the model must not return to it as an
// edit.
void setBox(OptionalNumberBox* box, const std::optional<qint64>& value) {
    if (wholeNumber(box->optionalValue()) == value)
        return;
    const QSignalBlocker blocker(box);
    box->setOptionalValue(shown(value));
}

// Blocked for the same reason: whatever a new limit does to the value in the box must not be sent
// to the model as if the user had typed it.
void setBoxMaximum(OptionalNumberBox* box, qint64 maximum) {
    if (box->maximum() == double(maximum))
        return;
    const QSignalBlocker blocker(box);
    box->setMaximum(double(maximum));
}

} // namespace

// Creates the widgets first and connects them last, so nothing set up during building reaches a
// model setter. Labels, tab titles and button texts are left empty here; values, the crop limits
// and the formats arrive with refreshImageTools(). The handlers read model_ when a signal comes,
// not when they are connected.
QWidget* EditWindow::buildImageTools() {
    auto* tools = new QWidget(this);
    tools->setObjectName(QStringLiteral("ImageTools"));
    auto* layout = new QVBoxLayout(tools);
    layout->setContentsMargins(0, 8, 0, 0);
    layout->setSpacing(6);
    imageTabs_ = new QTabWidget(tools);
    imageTabs_->setObjectName(QStringLiteral("ImageTabs"));
    layout->addWidget(imageTabs_);

    QHBoxLayout* row = nullptr;
    tabRow(imageTabs_, "DimensionsTab", row);
    widthLabel_ = fieldLabel(tools);
    widthBox_ = numberBox(tools, "WidthBox", 1, EditViewModel::maximumOutputSide);
    heightLabel_ = fieldLabel(tools);
    heightBox_ = numberBox(tools, "HeightBox", 1, EditViewModel::maximumOutputSide);
    keepAspect_ = new QCheckBox(tools);
    keepAspect_->setObjectName(QStringLiteral("KeepAspectCheck"));
    row->addWidget(widthLabel_);
    row->addWidget(widthBox_);
    row->addWidget(heightLabel_);
    row->addWidget(heightBox_);
    row->addWidget(keepAspect_);
    row->addStretch(1);

    // From here on row is the crop tab's layout; tabRow() replaces it, so the order of these
    // blocks decides which tab a widget lands in.
    tabRow(imageTabs_, "CropTab", row);
    // These ranges only hold until the first refresh for a visible image, which takes the real
    // maxima from the model.
    cropXBox_ = numberBox(tools, "CropXBox", 0, 0);
    cropYBox_ = numberBox(tools, "CropYBox", 0, 0);
    cropWidthBox_ = numberBox(tools, "CropWidthBox", 0, 1);
    cropHeightBox_ = numberBox(tools, "CropHeightBox", 0, 1);
    // Labels are appended in the order of the boxes, so an index into cropLabels_ means x, y,
    // width, height: index 2 belongs to cropWidthBox_.
    for (OptionalNumberBox* box : {cropXBox_, cropYBox_, cropWidthBox_, cropHeightBox_}) {
        QLabel* label = fieldLabel(tools);
        cropLabels_.append(label);
        row->addWidget(label);
        row->addWidget(box);
    }
    cropButton_ = new QPushButton(tools);
    cropButton_->setObjectName(QStringLiteral("CropButton"));
    // Push buttons in a dialog are auto-default unless told otherwise, so Enter in a number box
    // could press this one and crop the picture.
    cropButton_->setAutoDefault(false);
    row->addSpacing(12);
    row->addWidget(cropButton_);
    row->addStretch(1);

    tabRow(imageTabs_, "MagicTab", row);
    toleranceLabel_ = fieldLabel(tools);
    toleranceBox_ = numberBox(tools, "ToleranceBox", 0, 255);
    removeBackground_ = new QPushButton(tools);
    removeBackground_->setObjectName(QStringLiteral("RemoveBackgroundButton"));
    removeBackground_->setAutoDefault(false);
    clearSelection_ = new QPushButton(tools);
    clearSelection_->setObjectName(QStringLiteral("ClearSelectionButton"));
    clearSelection_->setAutoDefault(false);
    selectionCaption_ = fieldLabel(tools);
    selectionLabel_ = fieldLabel(tools);
    selectionLabel_->setObjectName(QStringLiteral("SelectionLabel"));
    row->addWidget(toleranceLabel_);
    row->addWidget(toleranceBox_);
    row->addSpacing(12);
    row->addWidget(removeBackground_);
    row->addWidget(clearSelection_);
    row->addSpacing(12);
    row->addWidget(selectionCaption_);
    row->addWidget(selectionLabel_);
    row->addStretch(1);

    auto* output = new QWidget(tools);
    output->setObjectName(QStringLiteral("OutputRow"));
    auto* grid = new QGridLayout(output);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(8);
    formatLabel_ = fieldLabel(output);
    formatBox_ = new QComboBox(output);
    formatBox_->setObjectName(QStringLiteral("FormatBox"));
    formatBox_->setMinimumWidth(110);
    pathLabel_ = fieldLabel(output);
    pathLabel_->setContentsMargins(12, 0, 0, 0);
    pathBox_ = new QLineEdit(output);
    pathBox_->setObjectName(QStringLiteral("PathBox"));
    grid->addWidget(formatLabel_, 0, 0);
    grid->addWidget(formatBox_, 0, 1);
    grid->addWidget(pathLabel_, 0, 2);
    grid->addWidget(pathBox_, 0, 3);
    // The path box takes all spare width; the format box and the labels keep theirs.
    grid->setColumnStretch(3, 1);
    layout->addWidget(output);

    // Each handler passes the box's present content, so clearing a box sends "no value" to the
    // model instead of a zero. It does not loop, since setBox() blocks the box's signals on the
    // way back.
    connect(widthBox_, &OptionalNumberBox::optionalValueChanged, this,
            [this] { model_->setImageWidthValue(wholeNumber(widthBox_->optionalValue())); });
    connect(heightBox_, &OptionalNumberBox::optionalValueChanged, this,
            [this] { model_->setImageHeightValue(wholeNumber(heightBox_->optionalValue())); });
    connect(keepAspect_, &QCheckBox::toggled, this, [this](bool checked) { model_->setKeepAspect(checked); });
    connect(cropXBox_, &OptionalNumberBox::optionalValueChanged, this,
            [this] { model_->setCropXValue(wholeNumber(cropXBox_->optionalValue())); });
    connect(cropYBox_, &OptionalNumberBox::optionalValueChanged, this,
            [this] { model_->setCropYValue(wholeNumber(cropYBox_->optionalValue())); });
    connect(cropWidthBox_, &OptionalNumberBox::optionalValueChanged, this,
            [this] { model_->setCropWidthValue(wholeNumber(cropWidthBox_->optionalValue())); });
    connect(cropHeightBox_, &OptionalNumberBox::optionalValueChanged, this,
            [this] { model_->setCropHeightValue(wholeNumber(cropHeightBox_->optionalValue())); });
    connect(toleranceBox_, &OptionalNumberBox::optionalValueChanged, this,
            [this] { model_->setWandToleranceValue(wholeNumber(toleranceBox_->optionalValue())); });
    connect(cropButton_, &QPushButton::clicked, this, [this] { model_->applyCrop(); });
    connect(removeBackground_, &QPushButton::clicked, this, [this] { model_->removeSelectedBackground(); });
    connect(clearSelection_, &QPushButton::clicked, this, [this] { model_->clearSelection(); });
    // A combo box without a current item reports an empty text. That is not a format, so the model
    // keeps the one it has.
    connect(formatBox_, &QComboBox::currentTextChanged, this, [this](const QString& format) {
        if (!format.isEmpty())
            model_->setSelectedFormat(format);
    });
    // textEdited comes from the user's typing and not from setText(), so refreshImageTools() can
    // write the path without blocking signals.
    connect(pathBox_, &QLineEdit::textEdited, this,
            [this](const QString& path) { model_->setOutputPath(path); });
    return tools;
}

// Copies the model's state into the tools and may be called as often as needed, since values are
// written only where they differ. Without a visible image it returns at once and the tools keep
// their last content.
void EditWindow::refreshImageTools() {
    EditViewModel& model = *model_;
    if (!model.isImageVisible())
        return;
    setBox(widthBox_, model.imageWidthValue());
    setBox(heightBox_, model.imageHeightValue());
    if (keepAspect_->isChecked() != model.keepAspect()) {
        const QSignalBlocker blocker(keepAspect_);
        keepAspect_->setChecked(model.keepAspect());
    }
    // Limits go before values. The x box starts with the range 0 to 0; if the model has a maximum
    // of 799 and a value of 300, the maximum must be raised first or 300 lies outside the range.
    setBoxMaximum(cropXBox_, model.cropXMaximum());
    setBoxMaximum(cropYBox_, model.cropYMaximum());
    setBoxMaximum(cropWidthBox_, model.cropWidthMaximum());
    setBoxMaximum(cropHeightBox_, model.cropHeightMaximum());
    setBox(cropXBox_, model.cropXValue());
    setBox(cropYBox_, model.cropYValue());
    setBox(cropWidthBox_, model.cropWidthValue());
    setBox(cropHeightBox_, model.cropHeightValue());
    setBox(toleranceBox_, model.wandToleranceValue());
    removeBackground_->setEnabled(model.selectionActionsEnabled());
    clearSelection_->setEnabled(model.selectionActionsEnabled());
    selectionLabel_->setText(model.selectionText());
    // Refilling changes the current item twice, to none on clear() and to the first format on
    // addItems(). Blocking keeps that first format from replacing the model's choice, which the
    // next step selects again.
    if (formatBox_->count() != model.formats().size()) {
        const QSignalBlocker blocker(formatBox_);
        formatBox_->clear();
        formatBox_->addItems(model.formats());
    }
    if (formatBox_->currentText() != model.selectedFormat()) {
        const QSignalBlocker blocker(formatBox_);
        formatBox_->setCurrentText(model.selectedFormat());
    }
    // setText() moves the cursor to the end, so writing an equal text would throw the user out of
    // the middle of a path being edited.
    if (pathBox_->text() != model.outputPath())
        pathBox_->setText(model.outputPath());
}

} // namespace qb
