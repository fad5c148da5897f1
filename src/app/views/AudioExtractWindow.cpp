/*
 * Builds the form of a dialog that picks a format, audio quality and a destination, and ties it to
 * a view model. create() checks the arguments, constructs the window and has the base class
 * assemble it; the overrides here supply the form, its captions, its state and its bindings.
 * Values travel in a circle: showFormState() copies them from the model into the widgets, and the
 * combo boxes send a chosen index back to the model. buildForm() has to run before the other
 * overrides that touch widgets, because they use the pointers it fills in.
 */
#include "app/views/AudioExtractWindow.h"

#include "app/viewmodels/AudioExtractViewModel.h"
#include "app/views/DialogCompletion.h"
#include "app/views/MediaDialogParts.h"

#include <QComboBox>
#include <QCoroFuture>
#include <QGridLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QVBoxLayout>

namespace qb {

// The base class is initialised before model_, so viewModel.get() reads the pointer while the
// parameter still holds it. The move into model_ then empties the parameter, which must not be
// used after that.
AudioExtractWindow::AudioExtractWindow(QWidget* owner, std::shared_ptr<AudioExtractViewModel> viewModel)
    : MediaDialogWindow(
          owner, viewModel.get(),
          Frame{"AudioExtractWindow", 620, 560, "ExtractButton", "dialog.audio_extract.extract"}),
      model_(std::move(viewModel)) {}

AudioExtractWindow* AudioExtractWindow::create(QWidget* owner,
                                               std::shared_ptr<AudioExtractViewModel> viewModel) {
    // Runs before the window is allocated, so a refused argument leaves nothing behind to delete.
    checkArguments(owner, viewModel.get());
    auto* window = new AudioExtractWindow(owner, std::move(viewModel));
    // Assembly waits until the object is fully constructed: virtual calls made from a base
    // constructor would not reach the overrides of this class.
    window->assemble(owner);
    return window;
}

// Besides the widgets of this class it creates the source, checking, destination and output
// widgets, whose pointers are inherited members. The captions and lists stay empty until
// retranslateForm() and showFormState() fill them.
QWidget* AudioExtractWindow::buildForm() {
    auto* form = new QWidget(this);
    form->setObjectName(QStringLiteral("Form"));
    auto* stack = new QVBoxLayout(form);
    stack->setContentsMargins(0, 0, 12, 0);
    stack->setSpacing(10);
    sourceText_ = MediaDialogParts::text(form, QStringLiteral("SourceText"));
    stack->addWidget(sourceText_);
    checking_ = checkingBar(form);
    stack->addWidget(checking_);
    hint_ = MediaDialogParts::text(form, QStringLiteral("Hint"), true);
    stack->addWidget(hint_);

    auto* grid = new QGridLayout();
    grid->setHorizontalSpacing(0);
    grid->setVerticalSpacing(8);
    // Column 1 holds no widget. With horizontal spacing at 0 it is the 12 pixel gap between labels
    // and boxes, and column 2 takes the remaining width.
    grid->setColumnMinimumWidth(1, 12);
    grid->setColumnStretch(2, 1);
    // Takes the pointers by reference, so each call fills in two members. For example, row(1, ...)
    // puts the bitrate label in cell (1, 0) and its box in cell (1, 2).
    const auto row = [&](int index, QLabel*& label, QComboBox*& box, const QString& labelName,
                         const QString& boxName) {
        label = new QLabel(form);
        label->setObjectName(labelName);
        label->setTextFormat(Qt::PlainText);
        grid->addWidget(label, index, 0, Qt::AlignLeft | Qt::AlignVCenter);
        box = new QComboBox(form);
        box->setObjectName(boxName);
        grid->addWidget(box, index, 2);
    };
    row(0, formatLabel_, formatBox_, QStringLiteral("FormatLabel"), QStringLiteral("FormatBox"));
    row(1, bitrateLabel_, bitrateBox_, QStringLiteral("BitrateLabel"), QStringLiteral("BitrateBox"));
    row(2, sampleRateLabel_, sampleRateBox_, QStringLiteral("SampleRateLabel"),
        QStringLiteral("SampleRateBox"));
    row(3, channelsLabel_, channelsBox_, QStringLiteral("ChannelsLabel"), QStringLiteral("ChannelsBox"));
    row(4, destinationLabel_, destinationBox_, QStringLiteral("DestinationLabel"),
        QStringLiteral("DestinationBox"));
    stack->addLayout(grid);
    outputText_ = MediaDialogParts::text(form, QStringLiteral("OutputText"));
    stack->addWidget(outputText_);
    outputHint_ = MediaDialogParts::text(form, QStringLiteral("OutputHint"), true);
    stack->addWidget(outputHint_);
    return form;
}

void AudioExtractWindow::showFormState() {
    AudioExtractViewModel* model = model_.get();
    MediaDialogParts::setItems(formatBox_, model->formatNames(), model->selectedFormatIndex());
    MediaDialogParts::setItems(bitrateBox_, model->bitrateNames(), model->selectedBitrateIndex());
    MediaDialogParts::setItems(sampleRateBox_, model->sampleRateNames(), model->selectedSampleRateIndex());
    MediaDialogParts::setItems(channelsBox_, model->channelNames(), model->selectedChannelsIndex());
    // The casts give the labels and boxes one common element type, which the braced list needs.
    // Format and destination are left out, so they stay usable whatever the format.
    for (QWidget* widget : {static_cast<QWidget*>(bitrateLabel_), static_cast<QWidget*>(bitrateBox_),
                            static_cast<QWidget*>(sampleRateLabel_), static_cast<QWidget*>(sampleRateBox_),
                            static_cast<QWidget*>(channelsLabel_), static_cast<QWidget*>(channelsBox_)})
        widget->setEnabled(model->isMp3());
    outputText_->setVisible(!model->outputText().isEmpty());
}

// The lambdas hold a plain pointer to the model, which model_ keeps alive for the window.
// currentIndexChanged also fires when code changes the index, not just the user.
void AudioExtractWindow::bindForm() {
    AudioExtractViewModel* model = model_.get();
    connect(formatBox_, &QComboBox::currentIndexChanged, this,
            [model](int index) { model->setSelectedFormatIndex(index); });
    connect(bitrateBox_, &QComboBox::currentIndexChanged, this,
            [model](int index) { model->setSelectedBitrateIndex(index); });
    connect(sampleRateBox_, &QComboBox::currentIndexChanged, this,
            [model](int index) { model->setSelectedSampleRateIndex(index); });
    connect(channelsBox_, &QComboBox::currentIndexChanged, this,
            [model](int index) { model->setSelectedChannelsIndex(index); });
}

void AudioExtractWindow::retranslateForm() {
    hint_->setText(caption("dialog.audio_extract.hint"));
    formatLabel_->setText(caption("dialog.video_convert.container_label"));
    bitrateLabel_->setText(caption("dialog.audio_extract.bitrate"));
    sampleRateLabel_->setText(caption("dialog.audio_extract.sample_rate"));
    channelsLabel_->setText(caption("dialog.audio_extract.channels"));
}

bool AudioExtractWindow::canAccept() const {
    return model_->canExtract();
}

Task<bool> AudioExtractWindow::showAsync(QWidget* owner, std::shared_ptr<AudioExtractViewModel> viewModel) {
    // The window takes over the shared model here, and the QPointer turns null if the window is
    // destroyed.
    QPointer<AudioExtractWindow> window = create(owner, std::move(viewModel));
    auto showing = DialogCompletion::showWindowModalAsync(owner, window);
    co_return co_await std::move(showing);
}

} // namespace qb
