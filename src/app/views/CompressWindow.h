#pragma once

#include "app/viewmodels/Task.h"
#include <QDialog>
#include <memory>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

namespace qb {

class CompressViewModel;

// How the selected entries are compressed: format, level, file name, one archive per
// entry, and zip encryption with method and password. The window only binds controls
// to its model, moves the focus (the name on opening, the password when encryption is
// turned on) and closes on OK only while the model accepts.
class CompressWindow : public QDialog {
    Q_OBJECT

public:
    // Modal over the owner; true only when closed by OK.
    static Task<bool> showAsync(QWidget* owner, std::shared_ptr<CompressViewModel> viewModel);
    // Built, not shown. Missing arguments are argument errors naming "owner" and "viewModel".
    static CompressWindow* create(QWidget* owner, std::shared_ptr<CompressViewModel> viewModel);

    bool isAccepted() const { return accepted_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    CompressWindow(QWidget* owner, std::shared_ptr<CompressViewModel> viewModel);
    void build();
    void bind();
    void retranslate();
    void showState();
    void showLists();
    void focusName();
    void onOk();

    std::shared_ptr<CompressViewModel> model_;
    bool accepted_ = false;
    QLabel* formatLabel_ = nullptr;
    QComboBox* format_ = nullptr;
    QLabel* levelLabel_ = nullptr;
    QComboBox* level_ = nullptr;
    QLabel* targetLabel_ = nullptr;
    QLineEdit* target_ = nullptr;
    QCheckBox* separate_ = nullptr;
    QCheckBox* encrypt_ = nullptr;
    QLabel* encryptNote_ = nullptr;
    QWidget* encryptionPanel_ = nullptr;
    QLabel* encryptionLabel_ = nullptr;
    QComboBox* encryption_ = nullptr;
    QLabel* encryptionHint_ = nullptr;
    QLabel* passwordLabel_ = nullptr;
    QLineEdit* password_ = nullptr;
    QLabel* confirmationLabel_ = nullptr;
    QLineEdit* confirmation_ = nullptr;
    QCheckBox* showPassword_ = nullptr;
    QLabel* passwordError_ = nullptr;
    QPushButton* ok_ = nullptr;
    QPushButton* cancel_ = nullptr;
};

} // namespace qb
