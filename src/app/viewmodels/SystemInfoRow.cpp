/*
 * Setters store a new value and signal only when it differs from the old one, so a caller can push
 * a complete set of texts at every refresh and listeners hear just the differences. A section owns
 * its rows through the Qt parent tree.
 */
#include "app/viewmodels/SystemInfoRow.h"

#include <cmath>

namespace qb {

SystemInfoRow::SystemInfoRow(QString id, QObject* parent) : QObject(parent), id_(std::move(id)) {}

void SystemInfoRow::setLabel(const QString& value) {
    if (label_ == value)
        return;
    label_ = value;
    Q_EMIT labelChanged();
}

void SystemInfoRow::setValue(const QString& value) {
    if (value_ == value)
        return;
    value_ = value;
    Q_EMIT valueChanged();
}

void SystemInfoRow::setPercent(std::optional<double> value) {
    // NaN never equals itself, so a plain comparison would signal at every refresh. Going from 40
    // to 40 is silent, 40 to absent is a change.
    const bool same = percent_.has_value() == value.has_value() &&
                      (!value || *percent_ == *value || (std::isnan(*percent_) && std::isnan(*value)));
    if (same)
        return;
    percent_ = value;
    // The bar's presence and length are both derived from this value, so their signals go with it.
    Q_EMIT percentChanged();
    Q_EMIT hasBarChanged();
    Q_EMIT barValueChanged();
}

void SystemInfoRow::setIsNearlyFull(bool value) {
    if (isNearlyFull_ == value)
        return;
    isNearlyFull_ = value;
    Q_EMIT isNearlyFullChanged();
}

void SystemInfoRow::setToolTip(const std::optional<QString>& value) {
    if (toolTip_ == value)
        return;
    toolTip_ = value;
    Q_EMIT toolTipChanged();
}

QString SystemInfoRow::toString() const {
    return label_ + QStringLiteral(": ") + value_;
}

SystemInfoSection::SystemInfoSection(QString id, QString title, QList<SystemInfoRow*> rows, QObject* parent)
    : QObject(parent), id_(std::move(id)), title_(std::move(title)), rows_(std::move(rows)) {
    // The rows are deleted together with the section from here on.
    for (SystemInfoRow* row : rows_)
        row->setParent(this);
}

void SystemInfoSection::setTitle(const QString& value) {
    if (title_ == value)
        return;
    title_ = value;
    Q_EMIT titleChanged();
}

} // namespace qb
