/*
 * Supplies the widgets the media dialogs are built from. The scroll area is measured when
 * formScroll() creates it and again only when fitScroll() is called, so a caller whose content
 * changes has to call that itself. The spin box's overrides work as a chain: validate() lets an
 * out-of-range number be typed, valueFromText() clips it, and fixup() writes the clipped number
 * back as text.
 */
#include "app/views/MediaDialogParts.h"

#include <QComboBox>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>

#include <algorithm>

namespace qb {

void MediaDialogParts::setItems(QComboBox* box, const QStringList& items, int index) {
    // Without the blocker, clear() and addItems() would report passing indexes to whoever listens
    // to the box.
    const QSignalBlocker blocker(box);
    QStringList current;
    for (int i = 0; i < box->count(); ++i)
        current << box->itemText(i);
    if (current != items) {
        box->clear();
        box->addItems(items);
    }
    // An index outside the list selects nothing: with three items, 3 becomes -1.
    box->setCurrentIndex(index >= 0 && index < items.size() ? index : -1);
}

QLabel* MediaDialogParts::text(QWidget* parent, const QString& name, bool dimmed) {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    if (dimmed) {
        auto* effect = new QGraphicsOpacityEffect(label);
        effect->setOpacity(0.75);
        label->setGraphicsEffect(effect);
    }
    return label;
}

QLabel* MediaDialogParts::boldText(QWidget* parent, const QString& name) {
    QLabel* label = text(parent, name);
    QFont bold = label->font();
    bold.setWeight(QFont::Bold);
    label->setFont(bold);
    return label;
}

QScrollArea* MediaDialogParts::formScroll(QWidget* parent, QWidget* form, int maximumHeight) {
    auto* scroll = new QScrollArea(parent);
    scroll->setObjectName(QStringLiteral("FormScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setWidgetResizable(true);
    scroll->setWidget(form);
    fitScroll(scroll, maximumHeight);
    return scroll;
}

void MediaDialogParts::fitScroll(QScrollArea* scroll, int maximumHeight) {
    QWidget* form = scroll->widget();
    // Wrapped texts make the form's height depend on its width.
    const int width = scroll->width();
    const int wanted = form->hasHeightForWidth() ? form->heightForWidth(width) : form->sizeHint().height();
    // The limit wins over the form's minimum: wanted 300, minimum 340 and limit 320 give 320, and
    // the rest scrolls.
    const int height = std::min(std::max(wanted, form->minimumSizeHint().height()), maximumHeight);
    scroll->setFixedHeight(height);
}

QValidator::State ClippingSpinBox::validate(QString& input, int&) const {
    const QString digits = input.trimmed();
    // Unfinished input has to stay possible, or the field could not be emptied or a minus typed
    // first.
    if (digits.isEmpty() || digits == QLatin1String("-"))
        return QValidator::Intermediate;
    bool ok = false;
    digits.toLongLong(&ok);
    return ok ? QValidator::Acceptable : QValidator::Invalid;
}

int ClippingSpinBox::valueFromText(const QString& text) const {
    bool ok = false;
    const qlonglong typed = text.trimmed().toLongLong(&ok);
    if (!ok)
        return value();
    // Clipped before narrowing: with a range of 1 to 100, 4294967297 gives 100, while casting
    // first would wrap it to 1.
    return static_cast<int>(std::clamp<qlonglong>(typed, minimum(), maximum()));
}

void ClippingSpinBox::fixup(QString& input) const {
    input = textFromValue(valueFromText(input));
}

} // namespace qb
