/*
 * Declares a Qt model that exposes a list of favourites to a view as text labels plus one selected
 * index. Its edits finish in rebuildItems, so labels and favourites share row numbers.
 */
#pragma once

#include "core/configuration/FavoriteLocation.h"

#include <QObject>
#include <QStringList>
#include <optional>

namespace qb {

// The favourites dialog's working copy: nothing reaches the settings until the
// dialog closes and the window saves the list.
class FavoriteListViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QStringList items READ items NOTIFY itemsChanged)
    Q_PROPERTY(int selectedIndex READ selectedIndex WRITE setSelectedIndex NOTIFY selectedIndexChanged)
    Q_PROPERTY(bool hasSelection READ hasSelection NOTIFY hasSelectionChanged)

public:
    FavoriteListViewModel(QList<FavoriteLocation> favorites, QStringList savedConnectionNames,
                          std::optional<FavoriteLocation> suggestion, QObject* parent = nullptr);

    const QList<FavoriteLocation>& favorites() const { return favorites_; }
    const QStringList& savedConnectionNames() const { return connectionNames_; }
    // Only stored and handed back; the model does not add it to the list.
    const std::optional<FavoriteLocation>& suggestion() const { return suggestion_; }
    const QStringList& items() const { return items_; }
    int selectedIndex() const { return selectedIndex_; }
    void setSelectedIndex(int index);
    // selectedLocation, replace and deleteSelected rely on this range check before they index the
    // list.
    bool hasSelection() const { return selectedIndex_ >= 0 && selectedIndex_ < favorites_.size(); }
    std::optional<FavoriteLocation> selectedLocation() const;
    bool hasChanges() const { return hasChanges_; }

    void add(const FavoriteLocation& favorite);
    void replace(const FavoriteLocation& favorite);
    void deleteSelected();
    void moveRows(int first, int last, int insertIndex);
    // The list must be changed first, since both the labels and the clamped index are taken from
    // its current content.
    void rebuildItems(int indexToSelect);

    static QString labelOf(const FavoriteLocation& favorite);

Q_SIGNALS:
    void itemsChanged();
    void selectedIndexChanged();
    void hasSelectionChanged();

private:
    QList<FavoriteLocation> favorites_;
    QStringList connectionNames_;
    std::optional<FavoriteLocation> suggestion_;
    QStringList items_;
    int selectedIndex_ = -1;
    // Set by each edit and not cleared again; changing only the selection leaves it alone.
    bool hasChanges_ = false;
};

} // namespace qb
