/*
 * Joins a textless check box and a wrapping label so that they act as one control. The checked
 * state lives in the inner box alone; clicks on the label are caught by an event filter and toggle
 * that box, whose signal is passed on.
 */
#include "app/views/settings/WrappingCheckBox.h"

#include <QCheckBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>

namespace qb {

WrappingCheckBox::WrappingCheckBox(QWidget* parent)
    : QWidget(parent), box_(new QCheckBox(this)), caption_(new QLabel(this)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(box_, 0, Qt::AlignTop);
    layout->addWidget(caption_, 1);
    caption_->setWordWrap(true);
    caption_->setBuddy(box_);
    caption_->installEventFilter(this);
    setFocusProxy(box_);
    // Forwarding the box's own signal means that setChecked raises toggled as well whenever it
    // changes the state.
    connect(box_, &QCheckBox::toggled, this, &WrappingCheckBox::toggled);
}

void WrappingCheckBox::setText(const QString& text) {
    caption_->setText(text);
    // The box shows no text of its own, so assistive tools need the caption as its name.
    box_->setAccessibleName(text);
}

QString WrappingCheckBox::text() const {
    return caption_->text();
}

bool WrappingCheckBox::isChecked() const {
    return box_->isChecked();
}

void WrappingCheckBox::setChecked(bool checked) {
    box_->setChecked(checked);
}

bool WrappingCheckBox::eventFilter(QObject* watched, QEvent* event) {
    if (watched == caption_ && event->type() == QEvent::MouseButtonRelease && isEnabled()) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        // A release outside the caption does not toggle, so a press can be abandoned by dragging
        // away.
        if (mouse->button() == Qt::LeftButton && caption_->rect().contains(mouse->position().toPoint())) {
            box_->setFocus(Qt::MouseFocusReason);
            box_->toggle();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace qb
