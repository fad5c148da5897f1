#pragma once

#include <QDialog>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QVBoxLayout;

namespace qb {

// The border-only window over the main window while remote work runs that nobody
// awaits (a panel connecting, a remote file fetched for viewing): modal to its owner,
// centred on it, deleted when it closes, and closed by its view model's finish. Its one
// button at the foot has the focus when it opens; the protocol conversation shows in a
// box that follows its last line when the setting asks for it. Subclasses build the
// rest, follow their own model and decide what Escape and a close mean for their work.
class RemoteProgressWindow : public QDialog {
    Q_OBJECT

protected:
    RemoteProgressWindow(QWidget* owner, const QString& objectName);

    // Shows a built window over its owner and says so; a window whose work ended while
    // it was built is deleted instead, since nothing would close it.
    static bool open(QWidget* owner, RemoteProgressWindow* window, bool ended);

    // The conversation's caption and box, at the bottom of the layout taking its spare
    // height; both are hidden unless shown is set.
    void addConversation(QVBoxLayout* layout, bool shown, int minimumHeight);
    void showConversation(const QString& text);
    // The row of the one button, top pixels below the content; the subclass texts it.
    void addButton(QVBoxLayout* layout, int top);

    void showEvent(QShowEvent* event) override;
    // Called once, when the window first shows.
    virtual void opened() {}

    QLabel* conversationLabel_ = nullptr;
    QPlainTextEdit* conversation_ = nullptr;
    QPushButton* button_ = nullptr;

private:
    bool opened_ = false;
};

} // namespace qb
