#pragma once

#include "app/viewmodels/Task.h"
#include <QDialog>
#include <memory>
#include <optional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

namespace qb {

class SyncPassphraseViewModel;

// The password of a settings file: the prompt, one masked box for loading or two for
// saving, the show-password switch, the error line, the hint and the keychain notice,
// OK and Cancel. 460 wide, as tall as its content, not resizable. OK does nothing
// until the model accepts the text; the answer is the passphrase as it stood then.
// Both boxes are emptied when the window closes.
class SyncPassphraseWindow : public QDialog {
    Q_OBJECT

public:
    static constexpr int windowWidth = 460;

    // The passphrase, or none for Cancel, Escape and the close control.
    static Task<std::optional<QString>> showAsync(QWidget* owner,
                                                         std::shared_ptr<SyncPassphraseViewModel> viewModel);
    // Built, not shown. Missing arguments are argument errors naming "owner" and "viewModel".
    static SyncPassphraseWindow* create(QWidget* owner, std::shared_ptr<SyncPassphraseViewModel> viewModel);

    bool isAccepted() const { return result_.has_value(); }
    // Taken once by the opener; the window keeps no copy afterwards.
    std::optional<QString> takeResult();

    QLineEdit* passphraseBox() const { return passphrase_; }
    QLineEdit* confirmationBox() const { return confirmation_; }
    QWidget* confirmationPanel() const { return confirmationPanel_; }
    QCheckBox* showCharactersCheck() const { return showCharacters_; }
    QLabel* errorLabel() const { return error_; }
    QLabel* hintLabel() const { return hint_; }
    QLabel* keychainNoticeLabel() const { return notice_; }
    QPushButton* okButton() const { return ok_; }
    QPushButton* cancelButton() const { return cancel_; }

    void done(int result) override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    SyncPassphraseWindow(QWidget* owner, std::shared_ptr<SyncPassphraseViewModel> viewModel);
    void build();
    void bind();
    void showTexts();
    void showState();
    void onOk();

    std::shared_ptr<SyncPassphraseViewModel> model_;
    std::optional<QString> result_;
    QLabel* prompt_ = nullptr;
    QLabel* passphraseLabel_ = nullptr;
    QLineEdit* passphrase_ = nullptr;
    QWidget* confirmationPanel_ = nullptr;
    QLabel* confirmationLabel_ = nullptr;
    QLineEdit* confirmation_ = nullptr;
    QCheckBox* showCharacters_ = nullptr;
    QLabel* error_ = nullptr;
    QLabel* hint_ = nullptr;
    QLabel* notice_ = nullptr;
    QPushButton* ok_ = nullptr;
    QPushButton* cancel_ = nullptr;
};

} // namespace qb
