/*
 * Presents the settings of a video conversion as a form and keeps it in step with a view model.
 * buildForm() creates the widgets in a grid, retranslateForm() gives them their captions,
 * showFormState() copies the model into them and bindForm() sends user edits back. The two
 * directions would feed each other, so model values are written with signals blocked, and
 * typingBitrate_ protects the bitrate box while its own edit is being handled. showAsync() creates
 * the window, shows it and returns a bool when it is done.
 */
#include "app/views/VideoConvertWindow.h"

#include "app/viewmodels/VideoConvertViewModel.h"
#include "app/views/DialogCompletion.h"
#include "app/views/MediaDialogParts.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QCoroFuture>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

#include <cmath>

namespace qb {

namespace {

// Serves as tick distance, step size and snapping grid of the quality slider. It has to divide
// 100, or the top end cannot be reached: with 30, a value of 100 would snap to 90.
constexpr int qualityTick = 5;

// Makes a container for several widgets in one grid cell. The widget is returned and its layout
// handed back through the second argument, which must not be null. Margins and spacing are zero,
// so callers add their own gaps.
QWidget* stack(QWidget* parent, QVBoxLayout** layout) {
    auto* widget = new QWidget(parent);
    *layout = new QVBoxLayout(widget);
    (*layout)->setContentsMargins(0, 0, 0, 0);
    (*layout)->setSpacing(0);
    return widget;
}

QComboBox* comboBox(QWidget* parent, const QString& name) {
    auto* box = new QComboBox(parent);
    box->setObjectName(name);
    // The width follows a fixed minimum of ten characters plus an icon, not the longest entry, so
    // long names from the model cannot widen the form.
    box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    box->setMinimumContentsLength(10);
    return box;
}

} // namespace

// The base is constructed first and takes the raw pointer before viewModel is moved into model_.
VideoConvertWindow::VideoConvertWindow(QWidget* owner, std::shared_ptr<VideoConvertViewModel> viewModel)
    : MediaDialogWindow(
          owner, viewModel.get(),
          Frame{"VideoConvertWindow", 600, 620, "ConvertButton", "dialog.video_convert.convert_button"}),
      model_(std::move(viewModel)) {}

VideoConvertWindow* VideoConvertWindow::create(QWidget* owner,
                                               std::shared_ptr<VideoConvertViewModel> viewModel) {
    checkArguments(owner, viewModel.get());
    auto* window = new VideoConvertWindow(owner, std::move(viewModel));
    // Runs on the finished object, as the form methods are virtual calls that need model_ to be
    // set.
    window->assemble(owner);
    return window;
}

// Puts a caption in column 0 of the given row; form_ and grid_ must exist already. With top set,
// the caption stays beside the first line of a field that can be several lines tall, and the extra
// 8 pixels above bring it down towards that line. Otherwise it is centred on a single-line field.
QLabel* VideoConvertWindow::addLabel(int row, const QString& name, bool top) {
    auto* label = new QLabel(form_);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    if (top) {
        label->setContentsMargins(0, 8, 0, 6);
        grid_->addWidget(label, row, 0, Qt::AlignLeft | Qt::AlignTop);
    } else {
        label->setContentsMargins(0, 0, 0, 6);
        grid_->addWidget(label, row, 0, Qt::AlignLeft | Qt::AlignVCenter);
    }
    return label;
}

QWidget* VideoConvertWindow::buildForm() {
    form_ = new QWidget(this);
    form_->setObjectName(QStringLiteral("Form"));
    grid_ = new QGridLayout(form_);
    grid_->setContentsMargins(0, 0, 14, 0);
    grid_->setHorizontalSpacing(0);
    grid_->setVerticalSpacing(0);
    // Column 1 holds no widget of its own: it is a 12 pixel gap between captions and fields,
    // needed because the grid spacing is zero. Column 2 takes all the extra width.
    grid_->setColumnMinimumWidth(1, 12);
    grid_->setColumnStretch(2, 1);

    sourceLabel_ = addLabel(0, QStringLiteral("SourceLabel"), true);
    sourceText_ = MediaDialogParts::text(form_, QStringLiteral("SourceText"));
    sourceText_->setContentsMargins(0, 8, 0, 6);
    grid_->addWidget(sourceText_, 0, 2);

    checking_ = checkingBar(form_);
    // The wrapper exists for its bottom margin, since the grid itself puts no space between rows.
    auto* checkingRow = new QWidget(form_);
    auto* checkingLayout = new QVBoxLayout(checkingRow);
    checkingLayout->setContentsMargins(0, 0, 0, 8);
    checkingLayout->addWidget(checking_);
    grid_->addWidget(checkingRow, 1, 2);

    presetLabel_ = addLabel(2, QStringLiteral("PresetLabel"), false);
    presetBox_ = comboBox(form_, QStringLiteral("PresetBox"));
    grid_->addWidget(presetBox_, 2, 2);
    containerLabel_ = addLabel(3, QStringLiteral("ContainerLabel"), false);
    containerBox_ = comboBox(form_, QStringLiteral("ContainerBox"));
    grid_->addWidget(containerBox_, 3, 2);

    codecLabel_ = addLabel(4, QStringLiteral("CodecLabel"), true);
    QVBoxLayout* codecLayout = nullptr;
    // Kept as a member so that showFormState() can disable the whole cell in one call; a disabled
    // parent disables its children too. The audio and output containers below are not switched
    // that way and stay local.
    codecStack_ = stack(form_, &codecLayout);
    codecStack_->setObjectName(QStringLiteral("CodecStack"));
    codecBox_ = comboBox(codecStack_, QStringLiteral("CodecBox"));
    codecLayout->addWidget(codecBox_);
    codecLayout->addSpacing(6);
    hardwareCheck_ = new QCheckBox(codecStack_);
    hardwareCheck_->setObjectName(QStringLiteral("HardwareCheck"));
    codecLayout->addWidget(hardwareCheck_);
    codecLayout->addSpacing(4);
    encoderText_ = MediaDialogParts::text(codecStack_, QStringLiteral("EncoderText"), true);
    encoderText_->setContentsMargins(0, 0, 0, 6);
    codecLayout->addWidget(encoderText_);
    grid_->addWidget(codecStack_, 4, 2);

    resolutionLabel_ = addLabel(5, QStringLiteral("ResolutionLabel"), true);
    QVBoxLayout* resolutionLayout = nullptr;
    resolutionStack_ = stack(form_, &resolutionLayout);
    resolutionBox_ = comboBox(resolutionStack_, QStringLiteral("ResolutionBox"));
    resolutionLayout->addWidget(resolutionBox_);
    resolutionLayout->addSpacing(6);
    resolutionHint_ = MediaDialogParts::text(resolutionStack_, QStringLiteral("ResolutionHint"), true);
    resolutionHint_->setContentsMargins(0, 0, 0, 6);
    resolutionLayout->addWidget(resolutionHint_);
    grid_->addWidget(resolutionStack_, 5, 2);

    qualityLabel_ = addLabel(6, QStringLiteral("QualityLabel"), true);
    // Replaces the top margin of 8 that addLabel() has just set.
    qualityLabel_->setContentsMargins(0, 6, 0, 6);
    QVBoxLayout* qualityLayout = nullptr;
    qualityStack_ = stack(form_, &qualityLayout);
    qualityLayout->setContentsMargins(0, 0, 0, 6);
    auto* qualityLine = new QHBoxLayout();
    constantQualityRadio_ = new QRadioButton(qualityStack_);
    constantQualityRadio_->setObjectName(QStringLiteral("ConstantQualityRadio"));
    qualityText_ = new QLabel(qualityStack_);
    qualityText_->setObjectName(QStringLiteral("QualityText"));
    // The radio button takes the stretch, which pushes the quality text to the right edge above
    // the slider.
    qualityLine->addWidget(constantQualityRadio_, 1);
    qualityLine->addWidget(qualityText_, 0, Qt::AlignRight | Qt::AlignVCenter);
    qualityLayout->addLayout(qualityLine);
    qualitySlider_ = new QSlider(Qt::Horizontal, qualityStack_);
    qualitySlider_->setObjectName(QStringLiteral("QualitySlider"));
    qualitySlider_->setRange(0, 100);
    qualitySlider_->setTickInterval(qualityTick);
    qualitySlider_->setTickPosition(QSlider::TicksBelow);
    // Arrow and page keys move by a full tick, so from a tick they land on the next one. Dragging
    // can stop in between, which the handler in bindForm() corrects.
    qualitySlider_->setSingleStep(qualityTick);
    qualitySlider_->setPageStep(qualityTick);
    qualityLayout->addWidget(qualitySlider_);
    auto* bitrateRow = new QHBoxLayout();
    bitrateRow->setSpacing(6);
    bitrateRadio_ = new QRadioButton(qualityStack_);
    bitrateRadio_->setObjectName(QStringLiteral("BitrateRadio"));
    bitrateBox_ = new ClippingSpinBox(qualityStack_);
    bitrateBox_->setObjectName(QStringLiteral("BitrateBox"));
    bitrateBox_->setMinimumWidth(150);
    bitrateBox_->setRange(100, 200000);
    bitrateBox_->setSingleStep(500);
    kbpsSuffix_ = new QLabel(qualityStack_);
    kbpsSuffix_->setObjectName(QStringLiteral("KbpsSuffix"));
    bitrateRow->addWidget(bitrateRadio_);
    bitrateRow->addWidget(bitrateBox_);
    bitrateRow->addWidget(kbpsSuffix_, 0, Qt::AlignVCenter);
    bitrateRow->addStretch();
    qualityLayout->addLayout(bitrateRow);
    estimateText_ = MediaDialogParts::text(qualityStack_, QStringLiteral("EstimateText"), true);
    estimateText_->setContentsMargins(0, 4, 0, 0);
    qualityLayout->addWidget(estimateText_);
    // The group makes the two radio buttons exclusive: checking one unchecks the other.
    auto* group = new QButtonGroup(this);
    group->setObjectName(QStringLiteral("VideoQualityMode"));
    group->addButton(constantQualityRadio_);
    group->addButton(bitrateRadio_);
    grid_->addWidget(qualityStack_, 6, 2);

    frameRateLabel_ = addLabel(7, QStringLiteral("FrameRateLabel"), false);
    frameRateBox_ = comboBox(form_, QStringLiteral("FrameRateBox"));
    grid_->addWidget(frameRateBox_, 7, 2);

    audioLabel_ = addLabel(8, QStringLiteral("AudioLabel"), true);
    QVBoxLayout* audioLayout = nullptr;
    QWidget* audioStack = stack(form_, &audioLayout);
    audioBox_ = comboBox(audioStack, QStringLiteral("AudioBox"));
    audioLayout->addWidget(audioBox_);
    audioLayout->addSpacing(6);
    audioHintText_ = MediaDialogParts::text(audioStack, QStringLiteral("AudioHintText"), true);
    audioHintText_->setContentsMargins(0, 0, 0, 6);
    audioLayout->addWidget(audioHintText_);
    grid_->addWidget(audioStack, 8, 2);

    destinationLabel_ = addLabel(9, QStringLiteral("DestinationLabel"), false);
    destinationBox_ = comboBox(form_, QStringLiteral("DestinationBox"));
    grid_->addWidget(destinationBox_, 9, 2);

    QVBoxLayout* outputLayout = nullptr;
    QWidget* outputStack = stack(form_, &outputLayout);
    outputLayout->setContentsMargins(0, 6, 0, 0);
    outputText_ = MediaDialogParts::text(outputStack, QStringLiteral("OutputText"));
    outputLayout->addWidget(outputText_);
    outputHint_ = MediaDialogParts::text(outputStack, QStringLiteral("OutputHint"), true);
    outputHint_->setContentsMargins(0, 0, 0, 6);
    outputLayout->addWidget(outputHint_);
    // This row has no caption, so it spans all three columns, the gap included.
    grid_->addWidget(outputStack, 10, 0, 1, 3);
    return form_;
}

// Copies the model into the widgets in one pass, so it can run again after any change. The check
// box, radio buttons, slider and bitrate box are written with their signals blocked; otherwise
// bindForm()'s handlers would send each value back to the model as if the user had entered it.
void VideoConvertWindow::showFormState() {
    VideoConvertViewModel* model = model_.get();
    MediaDialogParts::setItems(presetBox_, model->presetNames(), model->selectedPresetIndex());
    MediaDialogParts::setItems(containerBox_, model->containerNames(), model->selectedContainerIndex());
    MediaDialogParts::setItems(codecBox_, model->videoCodecNames(), model->selectedVideoCodecIndex());
    MediaDialogParts::setItems(resolutionBox_, model->resolutionNames(), model->selectedResolutionIndex());
    MediaDialogParts::setItems(frameRateBox_, model->frameRateNames(), model->selectedFrameRateIndex());
    MediaDialogParts::setItems(audioBox_, model->audioNames(), model->selectedAudioIndex());

    codecLabel_->setEnabled(model->isVideoEnabled());
    codecStack_->setEnabled(model->isVideoEnabled());
    {
        const QSignalBlocker blocker(hardwareCheck_);
        hardwareCheck_->setChecked(model->useHardware());
    }
    hardwareCheck_->setVisible(model->hardwareAvailable());
    encoderText_->setText(model->encoderText());
    // An empty text hides its label, so that it leaves no blank line in the cell. The estimate and
    // the audio hint below follow the same rule.
    encoderText_->setVisible(!model->encoderText().isEmpty());

    // These rows follow isVideoEncoding(), while the codec row follows isVideoEnabled(), so the
    // codec can stay selectable while resolution, quality and frame rate are greyed out.
    for (QWidget* widget :
         {static_cast<QWidget*>(resolutionLabel_), resolutionStack_, static_cast<QWidget*>(qualityLabel_),
          qualityStack_, static_cast<QWidget*>(frameRateLabel_), static_cast<QWidget*>(frameRateBox_)})
        widget->setEnabled(model->isVideoEncoding());
    {
        // Both buttons are blocked because checking one also unchecks the other. When the model
        // changes from constant quality to bitrate, the first setChecked(false) is ignored, as the
        // checked button of an exclusive group cannot be unchecked directly; the second call then
        // moves the mark.
        const QSignalBlocker constant(constantQualityRadio_);
        const QSignalBlocker bitrate(bitrateRadio_);
        constantQualityRadio_->setChecked(model->useConstantQuality());
        bitrateRadio_->setChecked(model->useBitrate());
    }
    qualityText_->setText(model->qualityText());
    {
        const QSignalBlocker blocker(qualitySlider_);
        // Rounded to a whole number but not to a tick: 72.6 shows as 73, because the snapping
        // handler listens to a signal that is blocked here.
        qualitySlider_->setValue(static_cast<int>(std::lround(model->quality())));
    }
    // This only matters while the surrounding quality cell is enabled; inside a disabled parent
    // the slider stays disabled either way. The same holds for the bitrate box.
    qualitySlider_->setEnabled(model->useConstantQuality());
    // While the user types, the box keeps the digits as typed; the model only hears them.
    if (!typingBitrate_ && model->bitrateValue()) {
        const QSignalBlocker blocker(bitrateBox_);
        // Fractions are cut off, so 1500.9 shows as 1500, and the spin box limits the number to
        // its range: 50 shows as 100. When the model has no bitrate, the box keeps its last
        // number.
        bitrateBox_->setValue(static_cast<int>(std::trunc(*model->bitrateValue())));
    }
    bitrateBox_->setEnabled(model->useBitrate());
    estimateText_->setText(model->estimateText());
    estimateText_->setVisible(!model->estimateText().isEmpty());
    audioHintText_->setText(model->audioHintText());
    audioHintText_->setVisible(!model->audioHintText().isEmpty());
}

// Connects user edits to the model's setters. The lambdas hold a plain model pointer, which model_
// keeps valid, and with this as context the connections end with the window.
void VideoConvertWindow::bindForm() {
    VideoConvertViewModel* model = model_.get();
    connect(presetBox_, &QComboBox::currentIndexChanged, this,
            [model](int index) { model->setSelectedPresetIndex(index); });
    connect(containerBox_, &QComboBox::currentIndexChanged, this,
            [model](int index) { model->setSelectedContainerIndex(index); });
    connect(codecBox_, &QComboBox::currentIndexChanged, this,
            [model](int index) { model->setSelectedVideoCodecIndex(index); });
    connect(resolutionBox_, &QComboBox::currentIndexChanged, this,
            [model](int index) { model->setSelectedResolutionIndex(index); });
    connect(frameRateBox_, &QComboBox::currentIndexChanged, this,
            [model](int index) { model->setSelectedFrameRateIndex(index); });
    connect(audioBox_, &QComboBox::currentIndexChanged, this,
            [model](int index) { model->setSelectedAudioIndex(index); });
    connect(hardwareCheck_, &QCheckBox::toggled, this, [model](bool on) { model->setUseHardware(on); });
    // Switching modes makes both radio buttons emit toggled, one of them with false. Reacting only
    // to true gives the model one call per switch instead of two that contradict each other.
    connect(constantQualityRadio_, &QRadioButton::toggled, this, [model](bool on) {
        if (on)
            model->setUseConstantQuality(true);
    });
    connect(bitrateRadio_, &QRadioButton::toggled, this, [model](bool on) {
        if (on)
            model->setUseBitrate(true);
    });
    // The division is done in floating point so that it rounds to the nearest tick: 47 / 5 = 9.4
    // gives 45, and 48 / 5 = 9.6 gives 50.
    connect(qualitySlider_, &QSlider::valueChanged, this, [this, model](int value) {
        // The value snaps to the ticks, whatever the mouse or keys made of it.
        const int snapped = static_cast<int>(std::lround(value / double(qualityTick))) * qualityTick;
        if (snapped != value) {
            // Without the blocker, moving the slider would enter this handler a second time. The
            // model is told the snapped value once, below.
            const QSignalBlocker blocker(qualitySlider_);
            qualitySlider_->setValue(snapped);
        }
        model->setQuality(snapped);
    });
    connect(bitrateBox_, &QSpinBox::valueChanged, this, [this, model](int value) {
        // If the setter causes showFormState() to run before it returns, the flag keeps that
        // refresh from rewriting the box under the user's cursor. It is cleared straight
        // afterwards, so later refreshes write the box again.
        typingBitrate_ = true;
        model->setBitrateValue(value);
        typingBitrate_ = false;
    });
}

// Sets only fixed captions, on widgets that buildForm() created without text, so it must run after
// that method. It can be repeated, for it changes no value or selection. Texts that depend on the
// settings, such as the estimate, come from the model in showFormState().
void VideoConvertWindow::retranslateForm() {
    sourceLabel_->setText(caption("dialog.video_convert.source_label"));
    presetLabel_->setText(caption("dialog.video_convert.preset_label"));
    containerLabel_->setText(caption("dialog.video_convert.container_label"));
    codecLabel_->setText(caption("dialog.video_convert.codec_label"));
    hardwareCheck_->setText(caption("dialog.video_convert.hardware"));
    resolutionLabel_->setText(caption("dialog.video_convert.resolution_label"));
    resolutionHint_->setText(caption("dialog.video_convert.resolution_hint"));
    qualityLabel_->setText(caption("dialog.video_convert.quality_label"));
    constantQualityRadio_->setText(caption("dialog.video_convert.quality_constant"));
    bitrateRadio_->setText(caption("dialog.video_convert.quality_bitrate"));
    kbpsSuffix_->setText(caption("dialog.video_convert.kbps_suffix"));
    frameRateLabel_->setText(caption("dialog.video_convert.fps_label"));
    audioLabel_->setText(caption("dialog.video_convert.audio_label"));
}

bool VideoConvertWindow::canAccept() const {
    return model_->canConvert();
}

// The window takes over this reference to the model. A caller that wants to read the chosen
// settings afterwards has to keep a shared pointer of its own, as only a bool comes back.
Task<bool> VideoConvertWindow::showAsync(QWidget* owner, std::shared_ptr<VideoConvertViewModel> viewModel) {
    QPointer<VideoConvertWindow> window = create(owner, std::move(viewModel));
    auto showing = DialogCompletion::showWindowModalAsync(owner, window);
    co_return co_await std::move(showing);
}

} // namespace qb
