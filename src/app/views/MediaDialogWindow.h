#pragma once

#include <QDialog>

class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QScrollArea;

namespace qb {

class MediaDialogViewModel;

// The frame the Convert Video and Extract Audio dialogs share, a thin view over a
// MediaDialogViewModel: a fixed-width window whose form (each dialog builds its own)
// is as tall as its content up to a limit and scrolls beyond it, the problem line and
// the main and Cancel buttons under it. The frame shows what every media model has
// (title, source line, checking bar, destination box, output line, problem, whether
// the main button may close the dialog) and follows the language; the dialog adds its
// own options. Enter presses the main button, Escape cancels; the window is shrunk to
// the screen when it opens.
class MediaDialogWindow : public QDialog {
    Q_OBJECT

public:
    // True only when the main button closed the dialog.
    bool isAccepted() const { return accepted_; }

protected:
    struct Frame {
        const char* objectName;
        int width;
        int formMaximumHeight;
        const char* acceptButtonName;
        // Catalog key of the main button's caption.
        const char* acceptKey;
    };

    MediaDialogWindow(QWidget* owner, MediaDialogViewModel* model, const Frame& frame);

    // Missing arguments are argument errors naming "owner" and "viewModel".
    static void checkArguments(const QWidget* owner, const void* viewModel);
    // A catalog text without its menu mnemonic.
    static QString caption(const char* key);
    // The thin busy bar shown while the first file is probed.
    static QProgressBar* checkingBar(QWidget* parent);

    // Takes the owner's look, builds the frame around buildForm() and binds both.
    void assemble(QWidget* owner);

    // Builds the dialog's own form and sets the frame's widgets below on it.
    virtual QWidget* buildForm() = 0;
    // Connects the dialog's own fields to its model.
    virtual void bindForm() = 0;
    virtual void retranslateForm() = 0;
    // Shows the model's state in the dialog's own fields; never re-entered.
    virtual void showFormState() = 0;
    // Whether the main button may close the dialog now.
    virtual bool canAccept() const = 0;

    void showEvent(QShowEvent* event) override;

    QLabel* sourceText_ = nullptr;
    QProgressBar* checking_ = nullptr;
    QLabel* destinationLabel_ = nullptr;
    QComboBox* destinationBox_ = nullptr;
    QLabel* outputText_ = nullptr;
    QLabel* outputHint_ = nullptr;

private:
    void bind();
    void retranslate();
    void showState();
    void onAccept();

    MediaDialogViewModel* model_;
    Frame frame_;
    bool accepted_ = false;
    bool showing_ = false;
    QScrollArea* scroll_ = nullptr;
    QLabel* problemText_ = nullptr;
    QPushButton* accept_ = nullptr;
    QPushButton* cancel_ = nullptr;
};

} // namespace qb
