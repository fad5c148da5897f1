#pragma once

#include "app/views/CancellableWorkWindow.h"

#include <memory>

class QLabel;
class QProgressBar;

namespace qb {

class TransferPreparationViewModel;

// The generic "working" window of long operations (destination checks, scans,
// deletes, saving pasted data): heading, message, detail line, progress bar, optional
// protocol log and Cancel. It decides nothing: the model drives every text and closes
// the window through closeRequested. Modal over its owner, but nobody waits for it.
class TransferPreparationWindow : public CancellableWorkWindow {
    Q_OBJECT

public:
    // Built, prepared and shown at once. Missing arguments are argument errors naming
    // "owner" and "viewModel".
    static TransferPreparationWindow* show(QWidget* owner, std::shared_ptr<TransferPreparationViewModel> viewModel);
    static TransferPreparationWindow* create(QWidget* owner,
                                             std::shared_ptr<TransferPreparationViewModel> viewModel);

    TransferPreparationViewModel* viewModel() const { return model_.get(); }

private:
    TransferPreparationWindow(QWidget* owner, std::shared_ptr<TransferPreparationViewModel> viewModel);
    void build() override;
    void bind() override;
    bool workFinished() const override;
    void requestCancel() override;

    std::shared_ptr<TransferPreparationViewModel> model_;
    QLabel* message_ = nullptr;
    QLabel* details_ = nullptr;
    QProgressBar* progress_ = nullptr;
};

} // namespace qb
