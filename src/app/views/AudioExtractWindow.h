#pragma once

#include "app/viewmodels/Task.h"
#include "app/views/MediaDialogWindow.h"

#include <memory>

class QComboBox;
class QLabel;

namespace qb {

class AudioExtractViewModel;

// The Extract Audio dialog: a thin view over its model. Extract closes it only while
// the model allows extracting; Enter presses Extract, Escape cancels. The three MP3
// rows are enabled only while MP3 is chosen. Fixed width, as tall as its content up to
// a limit, shrunk to the screen when it opens.
class AudioExtractWindow : public MediaDialogWindow {
    Q_OBJECT

public:
    // Modal over the owner; true only when Extract closed it.
    static Task<bool> showAsync(QWidget* owner, std::shared_ptr<AudioExtractViewModel> viewModel);
    // Built, not shown. Missing arguments are argument errors naming "owner" and "viewModel".
    static AudioExtractWindow* create(QWidget* owner, std::shared_ptr<AudioExtractViewModel> viewModel);

private:
    AudioExtractWindow(QWidget* owner, std::shared_ptr<AudioExtractViewModel> viewModel);
    QWidget* buildForm() override;
    void bindForm() override;
    void retranslateForm() override;
    void showFormState() override;
    bool canAccept() const override;

    std::shared_ptr<AudioExtractViewModel> model_;
    QLabel* hint_ = nullptr;
    QLabel* formatLabel_ = nullptr;
    QComboBox* formatBox_ = nullptr;
    QLabel* bitrateLabel_ = nullptr;
    QComboBox* bitrateBox_ = nullptr;
    QLabel* sampleRateLabel_ = nullptr;
    QComboBox* sampleRateBox_ = nullptr;
    QLabel* channelsLabel_ = nullptr;
    QComboBox* channelsBox_ = nullptr;
};

} // namespace qb
