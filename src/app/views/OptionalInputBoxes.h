#pragma once

#include <QDateEdit>
#include <QDoubleSpinBox>
#include <optional>

namespace qb {

// A whole-number box that can be emptied: empty means no value. Typed values are
// clipped to the range; the arrows step from 0 when it is empty.
class OptionalNumberBox final : public QDoubleSpinBox {
    Q_OBJECT

public:
    OptionalNumberBox(double minimum, double maximum, QWidget* parent = nullptr);

    std::optional<double> optionalValue() const;
    void setOptionalValue(const std::optional<double>& value);

Q_SIGNALS:
    void optionalValueChanged();

protected:
    QValidator::State validate(QString& text, int& position) const override;
    double valueFromText(const QString& text) const override;
    QString textFromValue(double value) const override;
    void fixup(QString& input) const override;

private:
    double minimum_;
};

// A date box ("yyyy-MM-dd") with a drop-down calendar that can be cleared: an empty
// text means no date.
class OptionalDateBox final : public QDateEdit {
    Q_OBJECT

public:
    explicit OptionalDateBox(QWidget* parent = nullptr);

    std::optional<QDate> optionalDate() const;
    void setOptionalDate(const std::optional<QDate>& date);

Q_SIGNALS:
    void optionalDateChanged();

protected:
    QValidator::State validate(QString& text, int& position) const override;
    QDateTime dateTimeFromText(const QString& text) const override;
    QString textFromDateTime(const QDateTime& dateTime) const override;
};

} // namespace qb
