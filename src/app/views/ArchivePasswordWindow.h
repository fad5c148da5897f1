#pragma once

#include "app/viewmodels/Task.h"
#include <QDialog>
#include <memory>
#include <optional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace qb {

class ArchivePasswordViewModel;

// The modal question for an encrypted zip's password: the prompt, a masked box with
// a show-password switch, the refusal line after a wrong answer, OK and Cancel. The
// answer is the password exactly as typed, or none for Cancel, Escape and the close
// control; the window keeps it only until its caller has read it.
class ArchivePasswordWindow : public QDialog {
    Q_OBJECT

public:
    static Task<std::optional<QString>> showAsync(QWidget* owner,
                                                         std::shared_ptr<ArchivePasswordViewModel> viewModel);
    // Built, not shown. Missing arguments are argument errors naming "owner" and "viewModel".
    static ArchivePasswordWindow* create(QWidget* owner, std::shared_ptr<ArchivePasswordViewModel> viewModel);

    const std::optional<QString>& result() const { return result_; }
    QLineEdit* passwordBox() const { return password_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    ArchivePasswordWindow(QWidget* owner, std::shared_ptr<ArchivePasswordViewModel> viewModel);
    void build();
    void bind();
    void showTexts();
    void onOk();

    std::shared_ptr<ArchivePasswordViewModel> model_;
    std::optional<QString> result_;
    QLabel* prompt_ = nullptr;
    QLabel* passwordLabel_ = nullptr;
    QLineEdit* password_ = nullptr;
    QCheckBox* showPassword_ = nullptr;
    QLabel* error_ = nullptr;
    QPushButton* ok_ = nullptr;
    QPushButton* cancel_ = nullptr;
};

} // namespace qb
