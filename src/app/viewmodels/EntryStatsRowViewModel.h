#pragma once

#include "core/statistics/EntryStatisticsReport.h"

#include <QObject>

namespace qb {

// One label/value row of the statistics window, with the selection the window shows.
class EntryStatsRowViewModel final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isSelected READ isSelected WRITE setSelected NOTIFY isSelectedChanged)

public:
    explicit EntryStatsRowViewModel(EntryStatisticsRow row, QObject* parent = nullptr);

    const EntryStatisticsRow& row() const { return row_; }
    const QString& label() const { return row_.label; }
    const QString& value() const { return row_.value; }
    bool isSectionHeader() const { return row_.isHeading; }
    // The subdirectory, relative to the report's path, that activating this row opens.
    QString targetPath() const { return row_.relativePath.value_or(QString()); }
    bool isSelected() const { return isSelected_; }
    void setSelected(bool value);
    QString toString() const { return row_.toString(); }

Q_SIGNALS:
    void isSelectedChanged();

private:
    EntryStatisticsRow row_;
    bool isSelected_ = false;
};

} // namespace qb
