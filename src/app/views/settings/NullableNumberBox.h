#pragma once

#include "app/viewmodels/SettingsRanges.h"

#include <QAbstractSpinBox>
#include <QLineEdit>
#include <optional>

namespace qb {

// A numeric field that may be empty and keeps the exact value it was given: 12.5 in a
// whole-number field shows as "12.5" and stays 12.5 until the user edits it. Typed values
// are read when editing ends and clipped to the range; the arrows step by the range's
// step. QDoubleSpinBox can be neither empty nor exact.
class NullableNumberBox final : public QAbstractSpinBox {
    Q_OBJECT

public:
    explicit NullableNumberBox(const SettingsRange& range, QWidget* parent = nullptr);

    std::optional<double> value() const { return value_; }
    // Shows the value; not an edit, so valueEdited is not raised.
    void setValue(std::optional<double> value);
    const SettingsRange& range() const { return range_; }
    QString textOf(std::optional<double> value) const;
    QLineEdit* editor() const { return lineEdit(); }

    void stepBy(int steps) override;
    QValidator::State validate(QString& input, int& pos) const override;

Q_SIGNALS:
    void valueEdited(std::optional<double> value);

protected:
    StepEnabled stepEnabled() const override;

private:
    void commit();
    std::optional<double> parse(const QString& text, bool* ok) const;

    SettingsRange range_;
    std::optional<double> value_;
    bool edited_ = false;
};

} // namespace qb
