#pragma once

#include "app/viewmodels/Task.h"
#include <QDialog>
#include <memory>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace qb {

class DirectoryPropertiesViewModel;

// A directory's path and its disc-template mark: a preset or a capacity typed in bytes.
// The window binds its controls to the model, puts the focus on the check box when it
// opens, and closes on OK only while the model accepts. Fixed width, sized to its
// content, centred on the owner.
class DirectoryPropertiesWindow : public QDialog {
    Q_OBJECT

public:
    // Modal over the owner; true only when closed by OK.
    static Task<bool> showAsync(QWidget* owner,
                                       std::shared_ptr<DirectoryPropertiesViewModel> viewModel);
    // Built, not shown. Missing arguments are argument errors naming "owner" and "viewModel".
    static DirectoryPropertiesWindow* create(QWidget* owner,
                                             std::shared_ptr<DirectoryPropertiesViewModel> viewModel);

    bool isAccepted() const { return accepted_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    DirectoryPropertiesWindow(QWidget* owner, std::shared_ptr<DirectoryPropertiesViewModel> viewModel);
    void build();
    void bind();
    void retranslate();
    void showState();
    void focusCheck();
    void onOk();

    std::shared_ptr<DirectoryPropertiesViewModel> model_;
    bool accepted_ = false;
    QLabel* pathCaption_ = nullptr;
    QLabel* pathText_ = nullptr;
    QLabel* features_ = nullptr;
    QCheckBox* discTemplateCheck_ = nullptr;
    QComboBox* presetBox_ = nullptr;
    QLabel* capacityLabel_ = nullptr;
    QLineEdit* capacityBox_ = nullptr;
    QLabel* capacityPreview_ = nullptr;
    QLabel* capacityError_ = nullptr;
    QLabel* hint_ = nullptr;
    QPushButton* ok_ = nullptr;
    QPushButton* cancel_ = nullptr;
};

} // namespace qb
