#pragma once

#include "app/views/documents/IAccessibleTextSource.h"

#include <QAccessibleWidget>

namespace qb {

// What a screen reader (and a window check reading the AT-SPI bus) gets of the drawn text
// controls, the paged text view, the hex view and the editor's text area: an editable
// text (read-only in the preview) named by the window (the file's name), whose Text
// interface holds the lines on screen with the caret and the selection, read afresh from
// the control on every call. Only a screenful is ever read, whatever the file's size.
// A screen reader reads here; it does not move the caret (the control's keys do).
class DocumentTextAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    DocumentTextAccessible(QWidget* widget, const IAccessibleTextSource* source);

    // Makes queryAccessibleInterface answer with this class for every widget that is an
    // IAccessibleTextSource.
    static void install();
    // After the control changed what it shows or where its caret is: tells the bridges
    // (text and caret events), while accessibility is active; cheap otherwise.
    static void contentChanged(QWidget* widget);

    QAccessible::Role role() const override;
    QAccessible::State state() const override;
    void* interface_cast(QAccessible::InterfaceType type) override;

    void selection(int selectionIndex, int* startOffset, int* endOffset) const override;
    int selectionCount() const override;
    void addSelection(int startOffset, int endOffset) override;
    void removeSelection(int selectionIndex) override;
    void setSelection(int selectionIndex, int startOffset, int endOffset) override;
    int cursorPosition() const override;
    void setCursorPosition(int position) override;
    QString text(QAccessible::Text t) const override;
    QString text(int startOffset, int endOffset) const override;
    int characterCount() const override;
    QRect characterRect(int offset) const override;
    int offsetAtPoint(const QPoint& point) const override;
    void scrollToSubstring(int startIndex, int endIndex) override;
    QString attributes(int offset, int* startOffset, int* endOffset) const override;

private:
    AccessibleTextContent content() const;

    const IAccessibleTextSource* source_;
    // What the last events told, so an unchanged screen sends none.
    mutable AccessibleTextContent announced_;
    friend void announce(QWidget*, DocumentTextAccessible*);
};

} // namespace qb
