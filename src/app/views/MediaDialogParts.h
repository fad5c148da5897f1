#pragma once

#include <QSpinBox>
#include <QStringList>

class QComboBox;
class QDialog;
class QLabel;
class QScrollArea;
class QWidget;

namespace qb {

// Pieces the media dialogs (video conversion, audio extraction) share.
class MediaDialogParts {
public:
    // Puts the model's list and index into a box without echoing them back.
    static void setItems(QComboBox* box, const QStringList& items, int index);
    // A wrapped plain-text label; dimmed ones are the hints under a field.
    static QLabel* text(QWidget* parent, const QString& name, bool dimmed = false);
    static QLabel* boldText(QWidget* parent, const QString& name);
    // A vertical-only scroll area that is as tall as its content up to maximumHeight.
    static QScrollArea* formScroll(QWidget* parent, QWidget* form, int maximumHeight);
    // The height the scroll area should take for its content now.
    static void fitScroll(QScrollArea* scroll, int maximumHeight);
};

// A number box that takes any typed whole number and clips it to its range, where
// QSpinBox would refuse a value with too many digits outright.
class ClippingSpinBox : public QSpinBox {
public:
    using QSpinBox::QSpinBox;

protected:
    QValidator::State validate(QString& input, int& position) const override;
    int valueFromText(const QString& text) const override;
    void fixup(QString& input) const override;
};

} // namespace qb
