#pragma once

#include "app/viewmodels/Task.h"
#include "app/views/DialogCompletion.h"
#include <QDialog>
#include <QList>
#include <QPointer>
#include <memory>
#include <type_traits>
#include <utility>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace qb {

class IFileOpenDialog;
class SavedConnectionFormViewModel;

// The catalog keys of a saved connection's form, as its dialog names them.
struct SavedConnectionFormTexts {
    const char* title;
    const char* nameLabel;
    const char* namePlaceholder;
    const char* categoryLabel;
    const char* protocolLabel;
    const char* hostLabel;
    const char* hostPlaceholder;
    const char* portLabel;
    const char* usernameLabel;
    const char* usernamePlaceholder;
    const char* sshKeyLabel;
    const char* sshKeyPlaceholder;
    const char* sshKeyBrowse;
    const char* sshKeyFileTitle;
    const char* sshKeyFileFilter;
};

// The dialog of one saved connection (the connect dialog, the terminal dialog): 300
// wide, its height fitted to a stack of labelled fields (name, category, protocol, host,
// port and user, then the dialog's own, the key row with Browse, its own again) above
// the OK / Cancel row. It binds the shared fields to the model both ways, follows the
// catalog while open, opens with the focus in the name box, and closes on OK only once
// the model accepted (else the focus goes to the host box). Browse picks a key file
// through the owner's picker. It saves nothing: the caller stores the result.
class SavedConnectionFormWindow : public QDialog {
    Q_OBJECT

public:
    bool isAccepted() const { return accepted_; }
    void browseForKey();

protected:
    // A missing model is an argument error naming "viewModel".
    SavedConnectionFormWindow(std::shared_ptr<SavedConnectionFormViewModel> viewModel,
                              IFileOpenDialog* picker, const SavedConnectionFormTexts& texts, QWidget* owner);

    // The window takes the owner's font and palette.
    static void adoptOwner(QWidget* owner, QWidget* window);
    // Shows a made dialog window-modal over its owner and completes with its result once
    // it has closed (none when it went with its owner); the dialog is deleted then.
    template <typename Window>
    static auto showForResultAsync(QWidget* owner, QPointer<Window> window)
        -> Task<std::remove_cvref_t<decltype(window->result())>> {
        DialogWindows::prepare(owner, window);
        window->setWindowModality(Qt::WindowModal);
        window->show();
        QFuture<void> closing = DialogCompletion::finished(window);
        co_await std::move(closing);
        std::remove_cvref_t<decltype(window->result())> result;
        if (window) {
            result = window->result();
            window->deleteLater();
        }
        co_return result;
    }

    // Building, top to bottom: the shared fields down to the user name, the dialog's own
    // through addTextField and addToForm, the key row, its own again, then finish().
    void addSharedFields();
    QLineEdit* addTextField(const char* objectName, const char* labelKey);
    void addKeyRow();
    void addToForm(QWidget* control);
    // Adds the OK / Cancel row and binds the shared fields; the dialog binds its own.
    void finish();

    // Sets a box's text only when it differs, so the cursor stays where the user is.
    static void showText(QLineEdit* box, const QString& text);
    QWidget* form() const { return form_; }
    QLineEdit* usernameBox() const { return username_; }
    void setKeyRowEnabled(bool enabled);

    // Shows the model's state; a dialog adds its own fields to both.
    virtual void showState();
    virtual void retranslate();
    // The port box, made in its place in the form so the tab order follows the form.
    virtual QWidget* createPortBox(QWidget* form) = 0;
    // False when the model refused what was entered.
    virtual bool acceptModel() = 0;

    void showEvent(QShowEvent* event) override;

private:
    void addLabelled(const char* key, QWidget* control, QWidget* row = nullptr);
    QLineEdit* addLineEdit(const char* objectName);
    void onOk();

    std::shared_ptr<SavedConnectionFormViewModel> model_;
    IFileOpenDialog* picker_ = nullptr;
    SavedConnectionFormTexts texts_;
    bool accepted_ = false;
    QVBoxLayout* layout_ = nullptr;
    QWidget* form_ = nullptr;
    QVBoxLayout* stack_ = nullptr;
    QList<std::pair<QLabel*, const char*>> labels_;
    QLineEdit* name_ = nullptr;
    QComboBox* category_ = nullptr;
    QComboBox* protocol_ = nullptr;
    QLineEdit* host_ = nullptr;
    QLineEdit* username_ = nullptr;
    QLineEdit* sshKey_ = nullptr;
    QPushButton* sshKeyButton_ = nullptr;
    QPushButton* ok_ = nullptr;
    QPushButton* cancel_ = nullptr;
};

} // namespace qb
