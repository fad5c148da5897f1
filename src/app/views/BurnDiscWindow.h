#pragma once

#include "app/viewmodels/Task.h"
#include <QDialog>
#include <memory>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace qb {

class BurnDiscViewModel;

// The Burn to Disc options: burner, what is in it, the data and whether it fits, write
// speed, label, verification and ejection. The window binds to its model, puts the
// focus on the label with its text selected, and closes with Burn only while the model
// allows burning. Fixed width, sized to its content, centred on the owner.
class BurnDiscWindow : public QDialog {
    Q_OBJECT

public:
    // Modal over the owner; true only when Burn closed it.
    static Task<bool> showAsync(QWidget* owner, std::shared_ptr<BurnDiscViewModel> viewModel);
    // Built, not shown. Missing arguments are argument errors naming "owner" and "viewModel".
    static BurnDiscWindow* create(QWidget* owner, std::shared_ptr<BurnDiscViewModel> viewModel);

    bool isAccepted() const { return accepted_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    BurnDiscWindow(QWidget* owner, std::shared_ptr<BurnDiscViewModel> viewModel);
    void build();
    void bind();
    void retranslate();
    void showState();
    void focusLabel();
    void onBurn();

    std::shared_ptr<BurnDiscViewModel> model_;
    bool accepted_ = false;
    QLabel* driveLabel_ = nullptr;
    QComboBox* driveBox_ = nullptr;
    QPushButton* refresh_ = nullptr;
    QLabel* mediaText_ = nullptr;
    QLabel* dataText_ = nullptr;
    QLabel* verdictText_ = nullptr;
    QLabel* spareText_ = nullptr;
    QProgressBar* checking_ = nullptr;
    QLabel* speedLabel_ = nullptr;
    QComboBox* speedBox_ = nullptr;
    QLabel* labelLabel_ = nullptr;
    QLineEdit* labelBox_ = nullptr;
    QCheckBox* verifyBox_ = nullptr;
    QCheckBox* ejectBox_ = nullptr;
    QPushButton* burn_ = nullptr;
    QPushButton* cancel_ = nullptr;
};

} // namespace qb
