#pragma once

#include <QDialog>
#include <memory>

class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

namespace qb {

class TransferPreparationViewModel;

// The generic "working" window of long operations (destination checks, scans,
// deletes, saving pasted data): heading, message, detail line, progress bar, optional
// protocol log and Cancel. It decides nothing: the model drives every text and closes
// the window through closeRequested. Modal over its owner, but nobody waits for it.
class TransferPreparationWindow : public QDialog {
    Q_OBJECT

public:
    // Built, prepared and shown at once. Missing arguments are argument errors naming
    // "owner" and "viewModel".
    static TransferPreparationWindow* show(QWidget* owner, std::shared_ptr<TransferPreparationViewModel> viewModel);
    static TransferPreparationWindow* create(QWidget* owner,
                                             std::shared_ptr<TransferPreparationViewModel> viewModel);

    TransferPreparationViewModel* viewModel() const { return model_.get(); }

public Q_SLOTS:
    // Escape and Cancel ask the operation to stop; the window stays until it has.
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    TransferPreparationWindow(QWidget* owner, std::shared_ptr<TransferPreparationViewModel> viewModel);
    void build();
    void bind();

    std::shared_ptr<TransferPreparationViewModel> model_;
    bool closing_ = false;
    QLabel* heading_ = nullptr;
    QLabel* message_ = nullptr;
    QLabel* details_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QLabel* conversationLabel_ = nullptr;
    QPlainTextEdit* conversation_ = nullptr;
    QPushButton* cancel_ = nullptr;
};

} // namespace qb
