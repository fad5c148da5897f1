#pragma once

#include "app/viewmodels/Task.h"
#include <QDialog>
#include <memory>

class QLabel;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace qb {

class FfmpegMissingViewModel;
class IFileOpenDialog;

// The help shown when ffmpeg is missing: the install steps of this system with their
// commands to copy, the download links, "Check Again" (Enter) and "Locate Program...".
// It closes by itself once its model found the tools; the caller reads them from the
// model. Fixed width, sized to its content.
class FfmpegMissingWindow : public QDialog {
    Q_OBJECT

public:
    // Built, not shown. Missing owner or model: argument errors naming "owner" and
    // "viewModel". Without a picker the Locate button does nothing.
    static FfmpegMissingWindow* create(QWidget* owner, std::shared_ptr<FfmpegMissingViewModel> viewModel,
                                       std::shared_ptr<IFileOpenDialog> picker = {});
    // Created, prepared for the owner and shown modally; completes once it has closed.
    static Task<void> showAsync(QWidget* owner, std::shared_ptr<FfmpegMissingViewModel> viewModel,
                                       std::shared_ptr<IFileOpenDialog> picker = {});

    // Opens a link; tests put a recorder here instead of the desktop's opener.
    std::function<void(const QString&)> openLink;

private:
    FfmpegMissingWindow(QWidget* owner, std::shared_ptr<FfmpegMissingViewModel> viewModel,
                        std::shared_ptr<IFileOpenDialog> picker);
    void build();
    void bind();
    void retranslate();
    void showSteps();
    void showLinks();
    void showState();
    // Keeps the task of the last action; nobody waits for it.
    void keep(Task<void> task);

    std::shared_ptr<FfmpegMissingViewModel> model_;
    std::shared_ptr<IFileOpenDialog> picker_;
    std::optional<Task<void>> lastAction_;
    QLabel* intro_ = nullptr;
    QWidget* stepsList_ = nullptr;
    QVBoxLayout* stepsLayout_ = nullptr;
    QLabel* more_ = nullptr;
    QWidget* linksList_ = nullptr;
    QVBoxLayout* linksLayout_ = nullptr;
    QProgressBar* busy_ = nullptr;
    QLabel* status_ = nullptr;
    QPushButton* pick_ = nullptr;
    QPushButton* recheck_ = nullptr;
    QPushButton* close_ = nullptr;
};

} // namespace qb
