#pragma once

#include <QAbstractItemView>
#include <QItemSelectionModel>
#include <QPoint>
#include <QVariant>
#include <optional>

namespace qb {

// The row a result list's double click means: the row under the pointer, else the
// list's selected row; only when its data (under role) holds a T.
template <typename T>
std::optional<T> rowAt(const QAbstractItemView* list, const QPoint& viewportPosition,
                       int role = Qt::UserRole) {
    if (!list)
        return std::nullopt;
    const auto asRow = [role](const QModelIndex& index) -> std::optional<T> {
        if (!index.isValid())
            return std::nullopt;
        const QVariant data = index.data(role);
        if (data.metaType() != QMetaType::fromType<T>())
            return std::nullopt;
        return data.value<T>();
    };
    if (std::optional<T> under = asRow(list->indexAt(viewportPosition)))
        return under;
    const QItemSelectionModel* selection = list->selectionModel();
    if (!selection)
        return std::nullopt;
    const QModelIndexList selected = selection->selectedRows();
    return selected.isEmpty() ? std::nullopt : asRow(selected.first());
}

} // namespace qb
