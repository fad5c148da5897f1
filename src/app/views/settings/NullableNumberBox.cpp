/*
 * Holds an optional number behind a spin box's line edit and converts between the two. Typing only
 * sets edited_; when editing ends, commit parses the text, clips it, writes it back in normal form
 * and raises valueEdited. setValue and stepBy replace the number directly and clear edited_, so a
 * later end of editing does not read their text back as input.
 */
#include "app/views/settings/NullableNumberBox.h"

#include <QLineEdit>
#include <QLocale>

#include <algorithm>
#include <cmath>

namespace qb {

NullableNumberBox::NullableNumberBox(const SettingsRange& range, QWidget* parent)
    : QAbstractSpinBox(parent), range_(range) {
    setMinimumWidth(140);
    setKeyboardTracking(false);
    setCorrectionMode(QAbstractSpinBox::CorrectToPreviousValue);
    // textEdited is raised for the user's typing but not for setText, so text written by this
    // class does not count as an edit.
    connect(lineEdit(), &QLineEdit::textEdited, this, [this] { edited_ = true; });
    connect(this, &QAbstractSpinBox::editingFinished, this, &NullableNumberBox::commit);
    lineEdit()->setText(textOf(value_));
}

QString NullableNumberBox::textOf(std::optional<double> value) const {
    if (!value)
        return QString(QLatin1String(""));
    // With no decimals, 12.5 rounds to 13, differs from the value and is printed as "12.5", while
    // 12 passes the comparison and is printed in the fixed format.
    const double rounded =
        std::round(*value * std::pow(10.0, range_.decimals)) / std::pow(10.0, range_.decimals);
    // A value with more digits than the format shows is shown whole, never rounded away.
    if (rounded != *value)
        return QString::number(*value, 'g', 15);
    return QString::number(*value, 'f', range_.decimals);
}

void NullableNumberBox::setValue(std::optional<double> value) {
    value_ = value;
    edited_ = false;
    lineEdit()->setText(textOf(value));
}

std::optional<double> NullableNumberBox::parse(const QString& text, bool* ok) const {
    QString trimmed = text.trimmed();
    *ok = true;
    if (trimmed.isEmpty())
        return std::nullopt;
    // A decimal comma is accepted too: "7,5" is read as 7.5.
    trimmed.replace(QLatin1Char(','), QLatin1Char('.'));
    const double number = trimmed.toDouble(ok);
    if (!*ok || !std::isfinite(number))
        return std::nullopt;
    return number;
}

// The range is not checked here. An out-of-range number counts as acceptable and is clipped in
// commit.
QValidator::State NullableNumberBox::validate(QString& input, int&) const {
    const QString trimmed = input.trimmed();
    if (trimmed.isEmpty() || trimmed == QLatin1String("-") || trimmed == QLatin1String(".") ||
        trimmed == QLatin1String(","))
        return QValidator::Intermediate;
    bool ok = false;
    if (trimmed.endsWith(QLatin1Char('.')) || trimmed.endsWith(QLatin1Char(','))) {
        // "7." on the way to "7.5".
        QString head = trimmed.chopped(1);
        parse(head, &ok);
        return ok ? QValidator::Intermediate : QValidator::Invalid;
    }
    parse(input, &ok);
    return ok ? QValidator::Acceptable : QValidator::Invalid;
}

void NullableNumberBox::commit() {
    if (!edited_)
        return;
    // Cleared first because editing can finish twice for one entry, on Return and again when the
    // focus leaves; the second call then returns early.
    edited_ = false;
    bool ok = false;
    std::optional<double> typed = parse(lineEdit()->text(), &ok);
    // Unreadable text, such as a lone "-", falls back to the stored value.
    if (!ok)
        typed = value_;
    if (typed)
        typed = std::clamp(*typed, range_.minimum, range_.maximum);
    value_ = typed;
    lineEdit()->setText(textOf(value_));
    Q_EMIT valueEdited(value_);
}

void NullableNumberBox::stepBy(int steps) {
    // An empty field steps from a positive fallback, otherwise from the minimum: with fallback 10
    // and step 5, one step up gives 15 if the maximum allows it.
    const double from = value_.value_or(range_.fallback > 0 ? range_.fallback : range_.minimum);
    value_ = std::clamp(from + steps * range_.step, range_.minimum, range_.maximum);
    edited_ = false;
    lineEdit()->setText(textOf(value_));
    Q_EMIT valueEdited(value_);
}

QAbstractSpinBox::StepEnabled NullableNumberBox::stepEnabled() const {
    if (isReadOnly())
        return StepNone;
    StepEnabled enabled = StepNone;
    // An empty field can step both ways, since stepBy supplies a starting point.
    if (!value_ || *value_ < range_.maximum)
        enabled |= StepUpEnabled;
    if (!value_ || *value_ > range_.minimum)
        enabled |= StepDownEnabled;
    return enabled;
}

} // namespace qb
