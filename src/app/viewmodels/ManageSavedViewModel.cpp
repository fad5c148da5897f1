/*
 * Moves the selection and rebuilds the labels, sending each signal after the field it reports has
 * its new value.
 */
#include "app/viewmodels/ManageSavedViewModel.h"

#include <algorithm>

namespace qb {

void ManageSavedViewModel::setSelectedIndex(int index) {
    if (index == selectedIndex_)
        return;
    const bool had = hasSelection();
    selectedIndex_ = index;
    Q_EMIT selectedIndexChanged();
    if (had != hasSelection())
        Q_EMIT hasSelectionChanged();
}

void ManageSavedViewModel::rebuildItems(int wanted) {
    items_ = labels();
    Q_EMIT itemsChanged();
    const int size = count();
    const int index = size == 0 ? -1 : std::clamp(wanted, 0, size - 1);
    const bool moved = index != selectedIndex_;
    selectedIndex_ = index;
    if (moved)
        Q_EMIT selectedIndexChanged();
    // After a delete the same index can name another record while selectedIndexChanged stays
    // silent; this signal still goes out.
    Q_EMIT hasSelectionChanged();
}

} // namespace qb
