#pragma once

#include "app/viewmodels/MessageRequest.h"

#include "app/viewmodels/Task.h"
#include <QDialog>
#include <QList>
#include <QStringList>
#include <optional>

class QLabel;
class QPushButton;

namespace qb {

// The program's one message box: title, message, optional icon and link, and a row of
// caller-labelled buttons; it answers the index of the chosen button, or -1 when it was
// closed without one. The keyboard is handled before the buttons see it: arrows and Tab
// walk the button row (wrapping), Enter and Space choose the focused button (the
// default one when no button has focus), Escape chooses the cancel button only when
// there is one.
class MessageWindow : public QDialog {
    Q_OBJECT

public:
    static Task<int> showAsync(QWidget* owner, const QString& title, const QString& message,
                                      const QStringList& buttons = {}, int defaultIndex = 0,
                                      int cancelIndex = -1, MessageIcon icon = MessageIcon::None);
    // Built, not shown. A missing owner is an argument error naming "owner". No labels
    // give one "common.ok" button; the default index is clamped into the row, a cancel
    // index outside it means no cancel button.
    static MessageWindow* create(QWidget* owner, const QString& title, const QString& message,
                                 const QStringList& buttons, int defaultIndex, int cancelIndex,
                                 MessageIcon icon, const std::optional<QString>& linkUrl = std::nullopt);
    // A request from a view model: one OK button that Enter, Space and Escape all press.
    static Task<void> showRequestAsync(QWidget* owner, const MessageRequest& request);

    int chosenIndex() const { return chosen_; }
    int defaultIndex() const { return defaultIndex_; }
    int cancelIndex() const { return cancelIndex_; }
    const QList<QPushButton*>& buttons() const { return buttons_; }
    QPushButton* linkButton() const { return linkButton_; }
    QWidget* iconPanel() const { return iconPanel_; }
    MessageIcon icon() const { return icon_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    explicit MessageWindow(QWidget* owner);
    bool handleKey(QKeyEvent* event);
    int focusedButton() const;
    void choose(int index);
    void focusDefault();

    QList<QPushButton*> buttons_;
    QPushButton* linkButton_ = nullptr;
    QWidget* iconPanel_ = nullptr;
    QLabel* messageText_ = nullptr;
    QWidget* buttonsPanel_ = nullptr;
    int chosen_ = -1;
    int defaultIndex_ = 0;
    int cancelIndex_ = -1;
    MessageIcon icon_ = MessageIcon::None;
    std::optional<QString> link_;
};

} // namespace qb
