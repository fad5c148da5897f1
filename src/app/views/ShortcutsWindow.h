#pragma once

#include <QDialog>
#include <QLineEdit>
#include <QStyledItemDelegate>
#include <functional>
#include <memory>
#include "app/viewmodels/Task.h"

class QKeyEvent;
class QLabel;
class QListWidget;
class QPushButton;

namespace qb {

class ShortcutsViewModel;

// The read-only field that captures a key combination. It takes every key press before
// the dialog's buttons and focus navigation see it (Tab and Escape included) and never
// receives text; what to do with a press is its owner's.
class ShortcutCaptureBox final : public QLineEdit {
    Q_OBJECT

public:
    explicit ShortcutCaptureBox(QWidget* parent = nullptr);
    std::function<void(QKeyEvent*)> onKey;

protected:
    bool event(QEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
};

// Paints a shortcut row: the label on the left, the shortcut on the right; headings in
// semibold, changed shortcuts in semibold, a missing one in dimmed italics.
class ShortcutRowDelegate final : public QStyledItemDelegate {
    Q_OBJECT

public:
    enum Role { ShortcutTextRole = Qt::UserRole + 1, IsGroupRole, HasShortcutRole, IsChangedRole };
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

// The keyboard-shortcut editor: the grouped action list, the capture field with its
// buttons, the default line and the note, over one ShortcutsViewModel. Return in the
// list goes to the field; Return or Escape in the field go back to the list.
class ShortcutsWindow final : public QDialog {
    Q_OBJECT

public:
    // Modal over the owner; true only when closed by OK.
    static Task<bool> showAsync(QWidget* owner, std::shared_ptr<ShortcutsViewModel> viewModel);
    // Built, not shown. Missing arguments are argument errors naming "owner" and "viewModel".
    static ShortcutsWindow* create(QWidget* owner, std::shared_ptr<ShortcutsViewModel> viewModel);

    bool isAccepted() const { return accepted_; }
    QListWidget* list() const { return list_; }
    ShortcutCaptureBox* captureBox() const { return capture_; }
    QLabel* noteText() const { return note_; }
    QPushButton* okButton() const { return ok_; }
    QPushButton* cancelButton() const { return cancel_; }
    QPushButton* clearButton() const { return clear_; }
    QPushButton* defaultButton() const { return default_; }
    QPushButton* restoreAllButton() const { return restoreAll_; }
    void focusCapture();
    void focusList();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    ShortcutsWindow(QWidget* owner, std::shared_ptr<ShortcutsViewModel> viewModel);
    void build();
    void retranslate();
    void showRows();
    void showState();
    void onCaptureKey(QKeyEvent* event);

    std::shared_ptr<ShortcutsViewModel> model_;
    bool accepted_ = false;
    QLabel* prompt_ = nullptr;
    QListWidget* list_ = nullptr;
    QLabel* fieldLabel_ = nullptr;
    ShortcutCaptureBox* capture_ = nullptr;
    QPushButton* clear_ = nullptr;
    QPushButton* default_ = nullptr;
    QLabel* defaultText_ = nullptr;
    QLabel* note_ = nullptr;
    QPushButton* restoreAll_ = nullptr;
    QPushButton* ok_ = nullptr;
    QPushButton* cancel_ = nullptr;
};

} // namespace qb
