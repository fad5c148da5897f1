#pragma once

#include "app/viewmodels/Task.h"
#include <QDialog>
#include <memory>

class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QScrollArea;

namespace qb {

class AudioExtractViewModel;

// The Extract Audio dialog: a thin view over its model. Extract closes it only while
// the model allows extracting; Enter presses Extract, Escape cancels. The three MP3
// rows are enabled only while MP3 is chosen. Fixed width, as tall as its content up to
// a limit, shrunk to the screen when it opens.
class AudioExtractWindow : public QDialog {
    Q_OBJECT

public:
    // Modal over the owner; true only when Extract closed it.
    static Task<bool> showAsync(QWidget* owner, std::shared_ptr<AudioExtractViewModel> viewModel);
    // Built, not shown. Missing arguments are argument errors naming "owner" and "viewModel".
    static AudioExtractWindow* create(QWidget* owner, std::shared_ptr<AudioExtractViewModel> viewModel);

    bool isAccepted() const { return accepted_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    AudioExtractWindow(QWidget* owner, std::shared_ptr<AudioExtractViewModel> viewModel);
    void build();
    void bind();
    void retranslate();
    void showState();
    void onExtract();

    std::shared_ptr<AudioExtractViewModel> model_;
    bool accepted_ = false;
    bool showing_ = false;
    QScrollArea* scroll_ = nullptr;
    QLabel* sourceText_ = nullptr;
    QProgressBar* checking_ = nullptr;
    QLabel* hint_ = nullptr;
    QLabel* formatLabel_ = nullptr;
    QComboBox* formatBox_ = nullptr;
    QLabel* bitrateLabel_ = nullptr;
    QComboBox* bitrateBox_ = nullptr;
    QLabel* sampleRateLabel_ = nullptr;
    QComboBox* sampleRateBox_ = nullptr;
    QLabel* channelsLabel_ = nullptr;
    QComboBox* channelsBox_ = nullptr;
    QLabel* destinationLabel_ = nullptr;
    QComboBox* destinationBox_ = nullptr;
    QLabel* outputText_ = nullptr;
    QLabel* outputHint_ = nullptr;
    QLabel* problemText_ = nullptr;
    QPushButton* extract_ = nullptr;
    QPushButton* cancel_ = nullptr;
};

} // namespace qb
