/*
 * Gives a number box and a date box an empty state by reserving one value at the bottom of the
 * range to mean "nothing entered". The text hooks turn blank text into that value and back into
 * blank text, while the optional accessors turn it into nullopt and back.
 */
#include "app/views/OptionalInputBoxes.h"

#include <QLineEdit>

#include <algorithm>

namespace qb {

namespace {

// The value below the range that stands for "empty".
double emptyMarker(double minimum) {
    return minimum - 1;
}

// Doubles as the lowest date the box accepts, so this very day reads back as no date.
const QDate noDate(1753, 1, 1);

} // namespace

OptionalNumberBox::OptionalNumberBox(double minimum, double maximum, QWidget* parent)
    : QDoubleSpinBox(parent), minimum_(minimum) {
    setDecimals(0);
    // The range reaches one below the real minimum: for 1 to 10 the box holds 0 to 10, and 0 is
    // empty.
    setRange(emptyMarker(minimum), maximum);
    setSingleStep(1);
    setKeyboardTracking(true);
    connect(this, &QDoubleSpinBox::valueChanged, this, [this] { Q_EMIT optionalValueChanged(); });
}

std::optional<double> OptionalNumberBox::optionalValue() const {
    if (value() < minimum_)
        return std::nullopt;
    return value();
}

void OptionalNumberBox::setOptionalValue(const std::optional<double>& value) {
    // A number below the minimum is raised to it; otherwise, with minimum 1, setting 0 would empty
    // the box.
    setValue(value ? std::max(*value, minimum_) : emptyMarker(minimum_));
}

QValidator::State OptionalNumberBox::validate(QString& text, int& position) const {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return QValidator::Acceptable;
    bool ok = false;
    trimmed.toDouble(&ok);
    // Numbers outside the range pass too, since valueFromText() clips them: with 1 to 10, "250"
    // becomes 10.
    if (ok)
        return QValidator::Acceptable;
    return QDoubleSpinBox::validate(text, position);
}

double OptionalNumberBox::valueFromText(const QString& text) const {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return emptyMarker(minimum_);
    bool ok = false;
    const double typed = trimmed.toDouble(&ok);
    if (!ok)
        return emptyMarker(minimum_);
    return std::clamp(typed, minimum_, maximum());
}

QString OptionalNumberBox::textFromValue(double value) const {
    if (value < minimum_)
        return {};
    return QString::number(value, 'f', 0);
}

void OptionalNumberBox::fixup(QString& input) const {
    if (input.trimmed().isEmpty())
        input.clear();
}

OptionalDateBox::OptionalDateBox(QWidget* parent) : QDateEdit(parent) {
    setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
    setCalendarPopup(true);
    setMinimumDate(noDate);
    connect(this, &QDateEdit::dateChanged, this, [this] { Q_EMIT optionalDateChanged(); });
}

std::optional<QDate> OptionalDateBox::optionalDate() const {
    if (date() <= noDate)
        return std::nullopt;
    return date();
}

void OptionalDateBox::setOptionalDate(const std::optional<QDate>& date) {
    // A null QDate sorts before noDate, so it also clears the box.
    setDate(date && *date > noDate ? *date : noDate);
}

QValidator::State OptionalDateBox::validate(QString& text, int& position) const {
    if (text.trimmed().isEmpty())
        return QValidator::Acceptable;
    return QDateEdit::validate(text, position);
}

QDateTime OptionalDateBox::dateTimeFromText(const QString& text) const {
    if (text.trimmed().isEmpty())
        return QDateTime(noDate, QTime(0, 0));
    return QDateEdit::dateTimeFromText(text);
}

QString OptionalDateBox::textFromDateTime(const QDateTime& dateTime) const {
    if (dateTime.date() <= noDate)
        return {};
    return QDateEdit::textFromDateTime(dateTime);
}

} // namespace qb
