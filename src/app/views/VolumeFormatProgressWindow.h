#pragma once

#include "app/controllers/IVolumeFormatDialogs.h"
#include "core/CancellationToken.h"
#include "core/volumes/VolumeFormatInfo.h"

#include "app/viewmodels/Task.h"
#include <QDialog>
#include <memory>

class QLabel;
class QProgressBar;
class QPushButton;

namespace qb {

class VolumeFormatProgressViewModel;

// Runs one erase and shows its stages and result. The operation starts when the window
// first opens, on a worker thread; the window cannot close while it runs (closing or
// Escape asks to cancel instead, which counts only until the erase has started).
class VolumeFormatProgressWindow : public QDialog {
    Q_OBJECT

public:
    // Modal over the owner; true exactly when the volume was formatted. A null owner or
    // operation is an argument error naming "owner" or "operation".
    static Task<bool> showAsync(QWidget* owner, VolumeFormatRequest request, VolumeFormatOperation operation);
    static VolumeFormatProgressWindow* create(QWidget* owner,
                                              std::shared_ptr<VolumeFormatProgressViewModel> viewModel,
                                              VolumeFormatOperation operation);

    VolumeFormatProgressViewModel* viewModel() const { return model_.get(); }

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

public Q_SLOTS:
    void reject() override;

private:
    VolumeFormatProgressWindow(QWidget* owner, std::shared_ptr<VolumeFormatProgressViewModel> viewModel,
                               VolumeFormatOperation operation);
    void build();
    void bind();
    void showState();
    Task<void> runAsync();

    std::shared_ptr<VolumeFormatProgressViewModel> model_;
    VolumeFormatOperation operation_;
    CancellationSource cancellation_;
    bool started_ = false;
    QLabel* stage_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QLabel* result_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPushButton* close_ = nullptr;
};

} // namespace qb
