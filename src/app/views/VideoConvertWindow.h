#pragma once

#include "app/viewmodels/Task.h"
#include "app/views/MediaDialogWindow.h"

#include <memory>

class QCheckBox;
class QComboBox;
class QGridLayout;
class QLabel;
class QRadioButton;
class QSlider;
class QWidget;

namespace qb {

class ClippingSpinBox;
class VideoConvertViewModel;

// The Convert Video dialog: a thin view over its model, which owns every list, choice
// and text. Convert closes it only while the model allows converting; Enter presses
// Convert, Escape cancels. Fixed width, as tall as its form up to a limit (the form
// scrolls beyond it), shrunk to the screen when it opens.
class VideoConvertWindow : public MediaDialogWindow {
    Q_OBJECT

public:
    // Modal over the owner; true only when Convert closed it.
    static Task<bool> showAsync(QWidget* owner, std::shared_ptr<VideoConvertViewModel> viewModel);
    // Built, not shown. Missing arguments are argument errors naming "owner" and "viewModel".
    static VideoConvertWindow* create(QWidget* owner, std::shared_ptr<VideoConvertViewModel> viewModel);

private:
    VideoConvertWindow(QWidget* owner, std::shared_ptr<VideoConvertViewModel> viewModel);
    QWidget* buildForm() override;
    void bindForm() override;
    void retranslateForm() override;
    void showFormState() override;
    bool canAccept() const override;
    QLabel* addLabel(int row, const QString& name, bool top);

    std::shared_ptr<VideoConvertViewModel> model_;
    QGridLayout* grid_ = nullptr;
    QWidget* form_ = nullptr;
    QLabel* sourceLabel_ = nullptr;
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
    bool typingBitrate_ = false;
};

} // namespace qb
