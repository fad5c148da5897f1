#pragma once

#include "app/viewmodels/Task.h"
#include <QDialog>
#include <memory>

class QCheckBox;
class QComboBox;
class QGridLayout;
class QLabel;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QScrollArea;
class QSlider;
class QWidget;

namespace qb {

class ClippingSpinBox;
class VideoConvertViewModel;

// The Convert Video dialog: a thin view over its model, which owns every list, choice
// and text. Convert closes it only while the model allows converting; Enter presses
// Convert, Escape cancels. Fixed width, as tall as its form up to a limit (the form
// scrolls beyond it), shrunk to the screen when it opens.
class VideoConvertWindow : public QDialog {
    Q_OBJECT

public:
    // Modal over the owner; true only when Convert closed it.
    static Task<bool> showAsync(QWidget* owner, std::shared_ptr<VideoConvertViewModel> viewModel);
    // Built, not shown. Missing arguments are argument errors naming "owner" and "viewModel".
    static VideoConvertWindow* create(QWidget* owner, std::shared_ptr<VideoConvertViewModel> viewModel);

    bool isAccepted() const { return accepted_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    VideoConvertWindow(QWidget* owner, std::shared_ptr<VideoConvertViewModel> viewModel);
    void build();
    void bind();
    void retranslate();
    void showState();
    void onConvert();
    QLabel* addLabel(int row, const QString& name, bool top);

    std::shared_ptr<VideoConvertViewModel> model_;
    bool accepted_ = false;
    QGridLayout* grid_ = nullptr;
    QWidget* form_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QLabel* sourceLabel_ = nullptr;
    QLabel* sourceText_ = nullptr;
    QProgressBar* checking_ = nullptr;
    QLabel* presetLabel_ = nullptr;
    QComboBox* presetBox_ = nullptr;
    QLabel* containerLabel_ = nullptr;
    QComboBox* containerBox_ = nullptr;
    QLabel* codecLabel_ = nullptr;
    QWidget* codecStack_ = nullptr;
    QComboBox* codecBox_ = nullptr;
    QCheckBox* hardwareCheck_ = nullptr;
    QLabel* encoderText_ = nullptr;
    QLabel* resolutionLabel_ = nullptr;
    QWidget* resolutionStack_ = nullptr;
    QComboBox* resolutionBox_ = nullptr;
    QLabel* resolutionHint_ = nullptr;
    QLabel* qualityLabel_ = nullptr;
    QWidget* qualityStack_ = nullptr;
    QRadioButton* constantQualityRadio_ = nullptr;
    QLabel* qualityText_ = nullptr;
    QSlider* qualitySlider_ = nullptr;
    QRadioButton* bitrateRadio_ = nullptr;
    ClippingSpinBox* bitrateBox_ = nullptr;
    QLabel* kbpsSuffix_ = nullptr;
    QLabel* estimateText_ = nullptr;
    QLabel* frameRateLabel_ = nullptr;
    QComboBox* frameRateBox_ = nullptr;
    QLabel* audioLabel_ = nullptr;
    QComboBox* audioBox_ = nullptr;
    QLabel* audioHintText_ = nullptr;
    QLabel* destinationLabel_ = nullptr;
    QComboBox* destinationBox_ = nullptr;
    QLabel* outputText_ = nullptr;
    QLabel* outputHint_ = nullptr;
    QLabel* problemText_ = nullptr;
    QPushButton* convert_ = nullptr;
    QPushButton* cancel_ = nullptr;
    bool showing_ = false;
    bool typingBitrate_ = false;
};

} // namespace qb
