#pragma once

#include <QDialog>
#include <QString>

class QCloseEvent;
class QHBoxLayout;
class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace qb {

// What the windows of long-running work have in common: a heading, an optional
// protocol log and a Cancel button that only asks the work to stop. Escape and closing
// the window ask the same; the window stays until the model says the work has ended.
// A window whose work ended before it was shown is dropped, since nothing would ever
// close it.
class CancellableWorkWindow : public QDialog {
    Q_OBJECT

public Q_SLOTS:
    void reject() override;

protected:
    explicit CancellableWorkWindow(QWidget* owner);

    // Missing arguments are argument errors naming "owner" and "viewModel".
    static void checkArguments(const QWidget* owner, bool hasViewModel);
    // Takes the owner's look, then builds and binds the window.
    void setUp(QWidget* owner);
    void showOver(QWidget* owner, Qt::WindowModality modality);

    virtual void build() = 0;
    virtual void bind() = 0;
    virtual bool workFinished() const = 0;
    virtual void requestCancel() = 0;

    void closeEvent(QCloseEvent* event) override;

    // Builders for the shared widgets; the caller places them in its layout.
    QLabel* createHeading(int bottomMargin);
    void createConversation(int labelTopMargin);
    QHBoxLayout* createCancelRow(int topMargin);

    // Binds the shared widgets to the model's title, heading, log, Cancel state and close request.
    template <class Model> void bindWork(Model* model) {
        bindShared(model->title(), model->heading(), model->headingVisible(), model->showConversationLog());
        auto showCancel = [this, model] { setCancelEnabled(model->cancelEnabled()); };
        auto showLog = [this, model] { showConversation(model->conversationText()); };
        showCancel();
        if (model->showConversationLog())
            showLog();
        connect(model, &Model::cancelEnabledChanged, this, showCancel);
        connect(model, &Model::conversationTextChanged, this, showLog);
        connect(model, &Model::closeRequested, this, [this] { closeOnRequest(); });
    }

    QLabel* heading_ = nullptr;
    QLabel* conversationLabel_ = nullptr;
    QPlainTextEdit* conversation_ = nullptr;
    QPushButton* cancel_ = nullptr;

private:
    void bindShared(const QString& title, const QString& heading, bool headingVisible, bool showLog);
    void setCancelEnabled(bool enabled);
    void showConversation(const QString& text);
    void closeOnRequest();
    void retranslate();

    bool closing_ = false;
};

} // namespace qb
