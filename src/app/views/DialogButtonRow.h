#pragma once

#include <QHBoxLayout>
#include <QList>
#include <QPointer>
#include <QString>
#include <utility>

class QDialog;
class QPushButton;

namespace qb {

// The row of push buttons at the foot of a dialog, written once so that the dialogs
// keep the same spacing, widths, Enter and Escape behaviour: buttons at the left edge,
// a stretch, then the buttons at the right edge in the order they were added. Each
// button is a child of the dialog made when it is added, so the order of the add calls
// is the tab order. A button made from a catalog key shows that text without access-key
// marks and is retexted when the language changes, so the dialog's own retranslation
// leaves the row alone; a button without a key is texted by its dialog.
class DialogButtonRow final : public QHBoxLayout {
public:
    // top is the gap between the content and the row, buttonWidth the least width of
    // every button (a caller may lower it for a button that fits its own text).
    DialogButtonRow(QDialog* dialog, int top, int buttonWidth);

    // The dialog's default button: Enter presses it, and it takes Enter while focused.
    QPushButton* addDefault(const char* objectName, const char* textKey);
    // A button at the right edge that leaves Enter to the default button even while it
    // has the focus.
    QPushButton* add(const char* objectName, const char* textKey);
    // add(), and its click rejects the dialog as Escape and the close control do.
    QPushButton* addCancel(const char* objectName = "CancelButton", const char* textKey = "common.cancel");
    // A button at the left edge, before the stretch, that leaves Enter to the default.
    QPushButton* addLeading(const char* objectName, const char* textKey);

private:
    QPushButton* make(const char* objectName, const char* textKey);
    void retranslate();

    QDialog* dialog_;
    int buttonWidth_;
    int leading_ = 0;
    QList<std::pair<QPointer<QPushButton>, QString>> keyed_;
};

} // namespace qb
