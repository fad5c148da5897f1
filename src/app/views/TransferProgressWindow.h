#pragma once

#include "app/views/CancellableWorkWindow.h"

#include <memory>

class QLabel;
class QProgressBar;

namespace qb {

class TransferProgressViewModel;

// Shows a running copy or move: the current file and its progress, the bytes line,
// totals over all bytes and all files, speed and elapsed time, the optional protocol
// log and Cancel. Owned by the main window but not modal, so the user can look at the
// panels meanwhile; the model closes it when the transfer has finished.
class TransferProgressWindow : public CancellableWorkWindow {
    Q_OBJECT

public:
    // Built, prepared and shown at once. Missing arguments are argument errors naming
    // "owner" and "viewModel".
    static TransferProgressWindow* show(QWidget* owner, std::shared_ptr<TransferProgressViewModel> viewModel);
    static TransferProgressWindow* create(QWidget* owner, std::shared_ptr<TransferProgressViewModel> viewModel);

    TransferProgressViewModel* viewModel() const { return model_.get(); }

private:
    TransferProgressWindow(QWidget* owner, std::shared_ptr<TransferProgressViewModel> viewModel);
    void build() override;
    void bind() override;
    bool workFinished() const override;
    void requestCancel() override;
    void fitHeight();

    std::shared_ptr<TransferProgressViewModel> model_;
    QLabel* file_ = nullptr;
    QProgressBar* fileProgress_ = nullptr;
    QLabel* bytes_ = nullptr;
    QLabel* total_ = nullptr;
    QProgressBar* totalProgress_ = nullptr;
    QLabel* totalFiles_ = nullptr;
    QProgressBar* totalFilesProgress_ = nullptr;
    QLabel* stats_ = nullptr;
};

} // namespace qb
