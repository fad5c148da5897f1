#include "app/views/AudioExtractWindow.h"

#include "app/viewmodels/AudioExtractViewModel.h"
#include "app/views/DialogCompletion.h"
#include "app/views/DialogWindows.h"
#include "app/views/MediaDialogParts.h"
#include "app/views/WindowSizing.h"
#include "core/Exception.h"
#include "core/loc/Loc.h"
#include "core/loc/MenuText.h"

#include <QComboBox>
#include <QCoroFuture>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace qb {

namespace {

constexpr int windowWidth = 620;
constexpr int margin = 12;
constexpr int formMaximumHeight = 560;

QString caption(const char* key) {
    return MenuText::strip(Loc::tr(QString::fromLatin1(key)));
}

} // namespace

AudioExtractWindow::AudioExtractWindow(QWidget* owner, std::shared_ptr<AudioExtractViewModel> viewModel)
    : QDialog(owner), model_(std::move(viewModel)) {}

AudioExtractWindow* AudioExtractWindow::create(QWidget* owner,
                                               std::shared_ptr<AudioExtractViewModel> viewModel) {
    if (!owner)
        throw ArgumentNullException(QStringLiteral("owner"));
    if (!viewModel)
        throw ArgumentNullException(QStringLiteral("viewModel"));
    auto* window = new AudioExtractWindow(owner, std::move(viewModel));
    window->setFont(owner->font());
    window->setPalette(owner->palette());
    window->build();
    window->bind();
    return window;
}

void AudioExtractWindow::build() {
    setObjectName(QStringLiteral("AudioExtractWindow"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setFixedWidth(windowWidth);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(margin, margin, margin, margin);
    layout->setSpacing(0);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    auto* form = new QWidget(this);
    form->setObjectName(QStringLiteral("Form"));
    auto* stack = new QVBoxLayout(form);
    stack->setContentsMargins(0, 0, 12, 0);
    stack->setSpacing(10);
    sourceText_ = MediaDialogParts::text(form, QStringLiteral("SourceText"));
    stack->addWidget(sourceText_);
    checking_ = new QProgressBar(form);
    checking_->setObjectName(QStringLiteral("CheckingBar"));
    checking_->setRange(0, 0);
    checking_->setTextVisible(false);
    checking_->setFixedHeight(4);
    stack->addWidget(checking_);
    hint_ = MediaDialogParts::text(form, QStringLiteral("Hint"), true);
    stack->addWidget(hint_);

    auto* grid = new QGridLayout();
    grid->setHorizontalSpacing(0);
    grid->setVerticalSpacing(8);
    grid->setColumnMinimumWidth(1, 12);
    grid->setColumnStretch(2, 1);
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

    scroll_ = MediaDialogParts::formScroll(this, form, formMaximumHeight);
    scroll_->setFixedWidth(windowWidth - 2 * margin);
    layout->addWidget(scroll_);

    problemText_ = MediaDialogParts::boldText(this, QStringLiteral("ProblemText"));
    problemText_->setContentsMargins(0, 10, 0, 0);
    problemText_->setFixedWidth(windowWidth - 2 * margin);
    layout->addWidget(problemText_);

    auto* buttons = new QHBoxLayout();
    buttons->setContentsMargins(0, 12, 0, 0);
    buttons->setSpacing(8);
    buttons->addStretch();
    extract_ = new QPushButton(this);
    extract_->setObjectName(QStringLiteral("ExtractButton"));
    extract_->setMinimumWidth(80);
    extract_->setDefault(true);
    cancel_ = new QPushButton(this);
    cancel_->setObjectName(QStringLiteral("CancelButton"));
    cancel_->setMinimumWidth(80);
    cancel_->setAutoDefault(false);
    buttons->addWidget(extract_);
    buttons->addWidget(cancel_);
    layout->addLayout(buttons);
}

void AudioExtractWindow::showState() {
    if (showing_)
        return;
    showing_ = true;
    AudioExtractViewModel* model = model_.get();
    setWindowTitle(model->title());
    sourceText_->setText(model->sourceText());
    checking_->setVisible(model->isChecking());
    MediaDialogParts::setItems(formatBox_, model->formatNames(), model->selectedFormatIndex());
    MediaDialogParts::setItems(bitrateBox_, model->bitrateNames(), model->selectedBitrateIndex());
    MediaDialogParts::setItems(sampleRateBox_, model->sampleRateNames(), model->selectedSampleRateIndex());
    MediaDialogParts::setItems(channelsBox_, model->channelNames(), model->selectedChannelsIndex());
    MediaDialogParts::setItems(destinationBox_, model->destinationNames(), model->selectedDestinationIndex());
    for (QWidget* widget : {static_cast<QWidget*>(bitrateLabel_), static_cast<QWidget*>(bitrateBox_),
                            static_cast<QWidget*>(sampleRateLabel_), static_cast<QWidget*>(sampleRateBox_),
                            static_cast<QWidget*>(channelsLabel_), static_cast<QWidget*>(channelsBox_)})
        widget->setEnabled(model->isMp3());
    destinationBox_->setEnabled(model->hasOtherDirectory());
    outputText_->setText(model->outputText());
    outputText_->setVisible(!model->outputText().isEmpty());
    problemText_->setText(model->problemText());
    problemText_->setVisible(!model->problemText().isEmpty());
    extract_->setEnabled(model->canExtract());
    MediaDialogParts::fitScroll(scroll_, formMaximumHeight);
    showing_ = false;
}

void AudioExtractWindow::bind() {
    AudioExtractViewModel* model = model_.get();
    retranslate();
    showState();
    connect(model, &AudioExtractViewModel::propertyChanged, this, [this] { showState(); });
    connect(formatBox_, &QComboBox::currentIndexChanged, this,
            [model](int index) { model->setSelectedFormatIndex(index); });
    connect(bitrateBox_, &QComboBox::currentIndexChanged, this,
            [model](int index) { model->setSelectedBitrateIndex(index); });
    connect(sampleRateBox_, &QComboBox::currentIndexChanged, this,
            [model](int index) { model->setSelectedSampleRateIndex(index); });
    connect(channelsBox_, &QComboBox::currentIndexChanged, this,
            [model](int index) { model->setSelectedChannelsIndex(index); });
    connect(destinationBox_, &QComboBox::currentIndexChanged, this,
            [model](int index) { model->setSelectedDestinationIndex(index); });
    connect(extract_, &QPushButton::clicked, this, &AudioExtractWindow::onExtract);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    connect(&Loc::instance(), &Loc::propertyChanged, this, [this, model](const QString& name) {
        if (name != QLatin1String("Item[]"))
            return;
        model->retranslate();
        retranslate();
        showState();
    });
}

void AudioExtractWindow::retranslate() {
    hint_->setText(caption("dialog.audio_extract.hint"));
    formatLabel_->setText(caption("dialog.video_convert.container_label"));
    bitrateLabel_->setText(caption("dialog.audio_extract.bitrate"));
    sampleRateLabel_->setText(caption("dialog.audio_extract.sample_rate"));
    channelsLabel_->setText(caption("dialog.audio_extract.channels"));
    destinationLabel_->setText(caption("dialog.video_convert.destination_label"));
    outputHint_->setText(caption("dialog.video_convert.output_hint"));
    extract_->setText(caption("dialog.audio_extract.extract"));
    cancel_->setText(caption("common.cancel"));
}

void AudioExtractWindow::onExtract() {
    if (!model_->canExtract())
        return;
    accepted_ = true;
    accept();
}

void AudioExtractWindow::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    WindowSizing::clampToScreen(this);
}

Task<bool> AudioExtractWindow::showAsync(QWidget* owner,
                                                std::shared_ptr<AudioExtractViewModel> viewModel) {
    QPointer<AudioExtractWindow> window = create(owner, std::move(viewModel));
    auto showing = DialogCompletion::showWindowModalAsync(owner, window);
    co_return co_await std::move(showing);
}

} // namespace qb
