#pragma once

#include <QDialog>
#include <memory>

class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

namespace qb {

class TransferProgressViewModel;

// Shows a running copy or move: the current file and its progress, the bytes line,
// totals over all bytes and all files, speed and elapsed time, the optional protocol
// log and Cancel. Owned by the main window but not modal, so the user can look at the
// panels meanwhile; the model closes it when the transfer has finished.
class TransferProgressWindow : public QDialog {
    Q_OBJECT

public:
    // Built, prepared and shown at once. Missing arguments are argument errors naming
    // "owner" and "viewModel".
    static TransferProgressWindow* show(QWidget* owner, std::shared_ptr<TransferProgressViewModel> viewModel);
    static TransferProgressWindow* create(QWidget* owner, std::shared_ptr<TransferProgressViewModel> viewModel);

    TransferProgressViewModel* viewModel() const { return model_.get(); }

public Q_SLOTS:
    // Escape and Cancel ask the transfer to stop; the window stays until it has.
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    TransferProgressWindow(QWidget* owner, std::shared_ptr<TransferProgressViewModel> viewModel);
    void build();
    void bind();
    void fitHeight();

    std::shared_ptr<TransferProgressViewModel> model_;
    bool closing_ = false;
    QLabel* heading_ = nullptr;
    QLabel* file_ = nullptr;
    QProgressBar* fileProgress_ = nullptr;
    QLabel* bytes_ = nullptr;
    QLabel* total_ = nullptr;
    QProgressBar* totalProgress_ = nullptr;
    QLabel* totalFiles_ = nullptr;
    QProgressBar* totalFilesProgress_ = nullptr;
    QLabel* stats_ = nullptr;
    QLabel* conversationLabel_ = nullptr;
    QPlainTextEdit* conversation_ = nullptr;
    QPushButton* cancel_ = nullptr;
};

} // namespace qb
