/*
 * Answers screen readers for widgets that supply an AccessibleTextContent. install registers a
 * factory with Qt, which then builds an interface for such a widget on request; the methods that
 * read text, caret or selection take a new content() and work on that copy. In the other direction
 * a widget calls contentChanged, and announce compares the content with what was last told and
 * sends events for the differences. The methods that would change the caret, selection or scroll
 * position do nothing.
 */
#include "app/views/documents/DocumentTextAccessible.h"

#include <QAccessibleEvent>
#include <QWidget>
#include <algorithm>

namespace qb {

namespace {

const IAccessibleTextSource* sourceOf(QObject* object) {
    auto* widget = qobject_cast<QWidget*>(object);
    return widget ? dynamic_cast<const IAccessibleTextSource*>(widget) : nullptr;
}

// The class name Qt passes is not used, as the cast finds subclasses too; null leaves the object
// to other factories.
QAccessibleInterface* createDocumentText(const QString&, QObject* object) {
    const IAccessibleTextSource* source = sourceOf(object);
    return source ? new DocumentTextAccessible(static_cast<QWidget*>(object), source) : nullptr;
}

} // namespace

DocumentTextAccessible::DocumentTextAccessible(QWidget* widget, const IAccessibleTextSource* source)
    : QAccessibleWidget(widget, QAccessible::EditableText), source_(source) {}

void DocumentTextAccessible::install() {
    // The static's initialiser runs once, so repeated calls register the factory a single time.
    static const bool installed = [] {
        QAccessible::installFactory(&createDocumentText);
        return true;
    }();
    Q_UNUSED(installed);
}

void announce(QWidget* widget, DocumentTextAccessible* accessible) {
    const AccessibleTextContent now = accessible->content();
    // Stored before the events go out, so a nested call finds nothing new to tell.
    const AccessibleTextContent before = std::exchange(accessible->announced_, now);
    if (now.text != before.text) {
        // The whole text is reported as replaced from offset 0; no smaller difference is worked
        // out.
        QAccessibleTextUpdateEvent update(widget, 0, before.text, now.text);
        QAccessible::updateAccessibility(&update);
    }
    // A negative caret is off screen and has no offset to report. New text repeats the caret event
    // even at the same offset, because that offset now stands in other text.
    if (now.caret >= 0 && (now.caret != before.caret || now.text != before.text)) {
        QAccessibleTextCursorEvent cursor(widget, now.caret);
        QAccessible::updateAccessibility(&cursor);
    }
    if (now.selectionStart != before.selectionStart || now.selectionEnd != before.selectionEnd) {
        QAccessibleTextSelectionEvent selection(widget, now.selectionStart, now.selectionEnd);
        QAccessible::updateAccessibility(&selection);
    }
}

void DocumentTextAccessible::contentChanged(QWidget* widget) {
    // Checked first, so that no interface is built and no text read while accessibility is off.
    if (!widget || !QAccessible::isActive())
        return;
    if (auto* accessible =
            dynamic_cast<DocumentTextAccessible*>(QAccessible::queryAccessibleInterface(widget)))
        announce(widget, accessible);
}

AccessibleTextContent DocumentTextAccessible::content() const {
    // The source is the widget itself, so it must not be called once the widget is destroyed.
    return isValid() ? source_->accessibleContent() : AccessibleTextContent{};
}

QAccessible::Role DocumentTextAccessible::role() const {
    return QAccessible::EditableText;
}

QAccessible::State DocumentTextAccessible::state() const {
    QAccessible::State state = QAccessibleWidget::state();
    state.multiLine = true;
    state.editable = !source_->isAccessibleReadOnly();
    state.readOnly = source_->isAccessibleReadOnly();
    state.selectableText = true;
    return state;
}

void* DocumentTextAccessible::interface_cast(QAccessible::InterfaceType type) {
    // The cast moves the pointer to the text interface base; the address of the whole object,
    // passed as void*, would be misread.
    if (type == QAccessible::TextInterface)
        return static_cast<QAccessibleTextInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
}

void DocumentTextAccessible::selection(int selectionIndex, int* startOffset, int* endOffset) const {
    const AccessibleTextContent now = content();
    // There is at most one selection, at index 0; equal ends mean none and give 0 and 0.
    if (selectionIndex != 0 || now.selectionStart == now.selectionEnd) {
        *startOffset = *endOffset = 0;
        return;
    }
    *startOffset = now.selectionStart;
    *endOffset = now.selectionEnd;
}

int DocumentTextAccessible::selectionCount() const {
    const AccessibleTextContent now = content();
    return now.selectionStart != now.selectionEnd ? 1 : 0;
}

void DocumentTextAccessible::addSelection(int, int) {}

void DocumentTextAccessible::removeSelection(int) {}

void DocumentTextAccessible::setSelection(int, int, int) {}

int DocumentTextAccessible::cursorPosition() const {
    // Off screen: the start of what is read, where reading goes on from.
    return std::max(content().caret, 0);
}

void DocumentTextAccessible::setCursorPosition(int) {}

// Both bases declare text, and the offset overload alone would hide this one, so it is passed on
// to the widget's.
QString DocumentTextAccessible::text(QAccessible::Text t) const {
    return QAccessibleWidget::text(t);
}

QString DocumentTextAccessible::text(int startOffset, int endOffset) const {
    const QString all = content().text;
    const qsizetype from = std::clamp<qsizetype>(startOffset, 0, all.size());
    // A negative end means up to the end, and an end before the start gives an empty string: in
    // five characters, 2 and -1 read three, while 4 and 2 read none.
    const qsizetype to = endOffset < 0 ? all.size() : std::clamp<qsizetype>(endOffset, from, all.size());
    return all.mid(from, to - from);
}

int DocumentTextAccessible::characterCount() const {
    return int(content().text.size());
}

QRect DocumentTextAccessible::characterRect(int) const {
    // The views draw on a grid of their own; no character box is given.
    return {};
}

int DocumentTextAccessible::offsetAtPoint(const QPoint&) const {
    // -1 tells the reader that no character is known at the point.
    return -1;
}

void DocumentTextAccessible::scrollToSubstring(int, int) {}

// Reports no attributes, over an empty range at offset.
QString DocumentTextAccessible::attributes(int offset, int* startOffset, int* endOffset) const {
    *startOffset = *endOffset = offset;
    return {};
}

} // namespace qb
