#pragma once

#include "app/viewmodels/Task.h"
#include <QDialog>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace qb {

// The one-line prompt (folder and category names, go to line). OK gives the text as
// typed, an empty text included; Cancel, Escape and closing give nothing.
class TextInputWindow : public QDialog {
    Q_OBJECT

public:
    // Every argument is required: argument errors name "owner", "title", "prompt" and
    // "defaultText" (a null QString counts as missing).
    static Task<std::optional<QString>> showAsync(QWidget* owner, const QString& title,
                                                         const QString& prompt, const QString& defaultText);
    static TextInputWindow* create(QWidget* owner, const QString& title, const QString& prompt,
                                   const QString& defaultText);

    const std::optional<QString>& enteredText() const { return result_; }
    QLineEdit* inputBox() const { return input_; }
    QPushButton* okButton() const { return ok_; }
    QPushButton* cancelButton() const { return cancel_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    explicit TextInputWindow(QWidget* owner);
    void focusInput();

    QLabel* prompt_ = nullptr;
    QLineEdit* input_ = nullptr;
    QPushButton* ok_ = nullptr;
    QPushButton* cancel_ = nullptr;
    std::optional<QString> result_;
};

} // namespace qb
