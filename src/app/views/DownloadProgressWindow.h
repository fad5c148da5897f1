#pragma once

#include "app/views/RemoteProgressWindow.h"

#include <QPointer>

class QLabel;
class QProgressBar;

namespace qb {

class DownloadProgressViewModel;

// The window over the main window while a remote file is fetched for viewing: the
// reader goes on with the download and the model's finish closes it. Escape and Cancel
// ask the model to cancel (once); closing it before the finish counts as a cancel, and
// it never refuses to close.
class DownloadProgressWindow final : public RemoteProgressWindow {
    Q_OBJECT

public:
    // A missing model is an argument error naming "viewModel".
    explicit DownloadProgressWindow(DownloadProgressViewModel* viewModel, QWidget* owner = nullptr);
    ~DownloadProgressWindow() override;

    // Builds, prepares and shows the window modally over the owner and returns it at
    // once. Missing arguments: "owner", "viewModel".
    static DownloadProgressWindow* show(QWidget* owner, DownloadProgressViewModel* viewModel);

    DownloadProgressViewModel* viewModel() const;

public Q_SLOTS:
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void build();
    void bind();
    void refresh();

    QPointer<DownloadProgressViewModel> viewModel_;
    QLabel* fileLabel_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QLabel* bytesLabel_ = nullptr;
    QLabel* statsLabel_ = nullptr;
};

} // namespace qb
