/*
 * Edits an in-memory list of favourites for a dialog and keeps the row labels and the selected
 * index in step with it. Each edit changes the list, sets the changed flag and then goes through
 * rebuildItems, which remakes the labels and places the selection. The edited list and the flag
 * are read back through the accessors; nothing here saves them.
 */
#include "app/viewmodels/FavoriteListViewModel.h"

#include "core/loc/Loc.h"

#include <algorithm>

namespace qb {

FavoriteListViewModel::FavoriteListViewModel(QList<FavoriteLocation> favorites, QStringList savedConnectionNames,
                                             std::optional<FavoriteLocation> suggestion, QObject* parent)
    : QObject(parent), favorites_(std::move(favorites)), connectionNames_(std::move(savedConnectionNames)),
      suggestion_(std::move(suggestion)) {
    rebuildItems(0);
}

QString FavoriteListViewModel::labelOf(const FavoriteLocation& favorite) {
    if (favorite.locationType == FavoriteLocationType::Ftp) {
        return favorite.name + QStringLiteral("  [") + Loc::tr(QStringLiteral("favorite.type.ftp")) +
               QStringLiteral(": ") + favorite.connectionName + QStringLiteral("]  ") + favorite.path;
    }
    return favorite.name + QStringLiteral("  ") + favorite.path;
}

// Takes the index unchecked: hasSelection decides whether it points at a row, so -1 or a number
// past the end simply means no selection.
void FavoriteListViewModel::setSelectedIndex(int index) {
    if (index == selectedIndex_)
        return;
    const bool hadSelection = hasSelection();
    selectedIndex_ = index;
    Q_EMIT selectedIndexChanged();
    if (hadSelection != hasSelection())
        Q_EMIT hasSelectionChanged();
}

std::optional<FavoriteLocation> FavoriteListViewModel::selectedLocation() const {
    if (!hasSelection())
        return std::nullopt;
    return favorites_[selectedIndex_];
}

void FavoriteListViewModel::rebuildItems(int indexToSelect) {
    QStringList items;
    items.reserve(favorites_.size());
    for (const auto& favorite : std::as_const(favorites_))
        items.append(labelOf(favorite));
    items_ = std::move(items);
    Q_EMIT itemsChanged();
    const int count = static_cast<int>(favorites_.size());
    // Always announce: a view that rebuilt its rows has lost its own selection.
    const bool hadSelection = hasSelection();
    // With three rows left, a requested index of 3 becomes 2, so deleting the bottom row selects
    // the one above it; an empty list gives -1.
    selectedIndex_ = count == 0 ? -1 : std::clamp(indexToSelect, 0, count - 1);
    Q_EMIT selectedIndexChanged();
    if (hadSelection != hasSelection())
        Q_EMIT hasSelectionChanged();
}

void FavoriteListViewModel::add(const FavoriteLocation& favorite) {
    favorites_.append(favorite);
    hasChanges_ = true;
    rebuildItems(static_cast<int>(favorites_.size()) - 1);
}

void FavoriteListViewModel::replace(const FavoriteLocation& favorite) {
    if (!hasSelection())
        return;
    favorites_[selectedIndex_] = favorite;
    hasChanges_ = true;
    rebuildItems(selectedIndex_);
}

void FavoriteListViewModel::deleteSelected() {
    if (!hasSelection())
        return;
    const int index = selectedIndex_;
    favorites_.removeAt(index);
    hasChanges_ = true;
    rebuildItems(index);
}

void FavoriteListViewModel::moveRows(int first, int last, int insertIndex) {
    const int count = static_cast<int>(favorites_.size());
    if (last < first || first < 0 || first >= count)
        return;
    // A last row past the end is cut to the list: rows 3 to 9 of five take two.
    const int taken = std::min(count - 1, last) - first + 1;
    const QList<FavoriteLocation> rows = favorites_.mid(first, taken);
    favorites_.remove(first, taken);
    // insertIndex counts rows before the removal, so a block moving down must subtract its own
    // length: moving rows 0 to 1 of A B C D E to 4 leaves C D E, and target 2 gives C D A B E.
    int target = first < insertIndex ? insertIndex - taken : insertIndex;
    target = std::clamp(target, 0, static_cast<int>(favorites_.size()));
    for (int i = 0; i < taken; ++i)
        favorites_.insert(target + i, rows[i]);
    hasChanges_ = true;
    rebuildItems(target);
}

} // namespace qb
