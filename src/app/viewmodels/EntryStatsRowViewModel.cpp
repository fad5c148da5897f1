/*
 * Holds one report row and its selection flag, and signals only when the flag really changes.
 */
#include "app/viewmodels/EntryStatsRowViewModel.h"

namespace qb {

EntryStatsRowViewModel::EntryStatsRowViewModel(EntryStatisticsRow row, QObject* parent)
    : QObject(parent), row_(std::move(row)) {}

void EntryStatsRowViewModel::setSelected(bool value) {
    if (isSelected_ == value)
        return;
    isSelected_ = value;
    Q_EMIT isSelectedChanged();
}

} // namespace qb
