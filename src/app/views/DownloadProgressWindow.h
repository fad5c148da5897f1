#pragma once

#include <QDialog>
#include <QPointer>

class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

namespace qb {

class DownloadProgressViewModel;

// The border-only window over the main window while a remote file is fetched for
// viewing. Nobody awaits it: the reader goes on with the download and the model's
// finish closes it. Escape and Cancel ask the model to cancel (once); closing it
// before the finish counts as a cancel, and it never refuses to close.
class DownloadProgressWindow final : public QDialog {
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
    void showEvent(QShowEvent* event) override;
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
    QLabel* conversationLabel_ = nullptr;
    QPlainTextEdit* conversation_ = nullptr;
    QPushButton* cancel_ = nullptr;
    bool opened_ = false;
};

} // namespace qb
