#pragma once

#include "app/viewmodels/Task.h"
#include <QDialog>
#include <memory>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace qb {

class ClipboardPasteViewModel;

// The modal question of a clipboard paste that is not a file list: a drop-down of the
// forms, the size of the chosen one and the file name. It opens with the name's stem
// selected, so typing replaces the name but keeps the extension.
class ClipboardPasteWindow : public QDialog {
    Q_OBJECT

public:
    static constexpr int windowWidth = 380;

    // True when the user confirmed with OK. A missing owner or model is an argument error
    // naming "owner" or "viewModel".
    static Task<bool> showAsync(QWidget* owner, std::shared_ptr<ClipboardPasteViewModel> viewModel);
    static ClipboardPasteWindow* create(QWidget* owner, std::shared_ptr<ClipboardPasteViewModel> viewModel);

    ClipboardPasteViewModel* viewModel() const { return viewModel_.get(); }
    bool isConfirmed() const { return confirmed_; }
    QComboBox* formBox() const { return formBox_; }
    QLineEdit* targetBox() const { return targetBox_; }
    QPushButton* okButton() const { return ok_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    ClipboardPasteWindow(QWidget* owner, std::shared_ptr<ClipboardPasteViewModel> viewModel);
    void retranslate();
    void syncForms();
    void syncName();
    void selectStem();
    void confirm();

    std::shared_ptr<ClipboardPasteViewModel> viewModel_;
    QLabel* formLabel_ = nullptr;
    QComboBox* formBox_ = nullptr;
    QLabel* sizeText_ = nullptr;
    QLabel* targetLabel_ = nullptr;
    QLineEdit* targetBox_ = nullptr;
    QPushButton* ok_ = nullptr;
    QPushButton* cancel_ = nullptr;
    bool confirmed_ = false;
};

} // namespace qb
