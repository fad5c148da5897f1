#pragma once

#include "app/viewmodels/Task.h"
#include <QDialog>
#include <memory>

class QCheckBox;
class QLabel;
class QPushButton;
class QRadioButton;

namespace qb {

class CompareOptionsViewModel;

// The small dialog that names the two directories of a compare and offers its scope
// and tests. OK is focused and is the default button; Escape and the close control
// cancel. It only binds controls to the model; nothing is stored.
class CompareOptionsWindow : public QDialog {
    Q_OBJECT

public:
    static constexpr int windowWidth = 480;
    static constexpr int minimumWidth = 460;

    // Modal over the owner; true only when closed by OK.
    static Task<bool> showAsync(QWidget* owner, std::shared_ptr<CompareOptionsViewModel> viewModel);
    // Built, not shown. Missing arguments are argument errors naming "owner" and "viewModel".
    static CompareOptionsWindow* create(QWidget* owner, std::shared_ptr<CompareOptionsViewModel> viewModel);

    bool isAccepted() const { return accepted_; }
    QPushButton* okButton() const { return ok_; }
    QPushButton* cancelButton() const { return cancel_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    CompareOptionsWindow(QWidget* owner, std::shared_ptr<CompareOptionsViewModel> viewModel);
    void build();
    void bind();
    void retranslate();
    void showState();

    std::shared_ptr<CompareOptionsViewModel> model_;
    bool accepted_ = false;
    QLabel* prompt_ = nullptr;
    QRadioButton* currentOnly_ = nullptr;
    QRadioButton* recursive_ = nullptr;
    QCheckBox* size_ = nullptr;
    QCheckBox* modified_ = nullptr;
    QCheckBox* content_ = nullptr;
    QPushButton* ok_ = nullptr;
    QPushButton* cancel_ = nullptr;
};

} // namespace qb
