#pragma once

#include "app/viewmodels/Task.h"
#include <QDialog>
#include <memory>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QWidget;

namespace qb {

class CopyViewModel;

// The confirmation of a copy or move between the panels: the question naming the
// items, the editable target, the copy/move choice where the request allows one, the
// ignore-rules switch for copies and the offer of a separate session. The window only
// binds to its model and refuses to close on OK while the target is blank; the
// transfer controller reads the model after the window has closed.
class CopyWindow : public QDialog {
    Q_OBJECT

public:
    // Shown modally over the owner; true after OK or an accepted separate session.
    static Task<bool> showAsync(QWidget* owner, std::shared_ptr<CopyViewModel> viewModel);
    // Built, not shown. Missing arguments are argument errors naming "owner" and "viewModel".
    static CopyWindow* create(QWidget* owner, std::shared_ptr<CopyViewModel> viewModel);

    bool isAccepted() const { return accepted_; }
    QLineEdit* targetBox() const { return target_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    CopyWindow(QWidget* owner, std::shared_ptr<CopyViewModel> viewModel);
    void build();
    void bind();
    void retranslate();
    void focusTarget();
    void onOk();
    void onSeparateSession();

    std::shared_ptr<CopyViewModel> model_;
    bool accepted_ = false;
    QWidget* operationChoice_ = nullptr;
    QRadioButton* copyChoice_ = nullptr;
    QRadioButton* moveChoice_ = nullptr;
    QLabel* question_ = nullptr;
    QLineEdit* target_ = nullptr;
    QCheckBox* qbignore_ = nullptr;
    QPushButton* separateSession_ = nullptr;
    QPushButton* ok_ = nullptr;
    QPushButton* cancel_ = nullptr;
};

} // namespace qb
