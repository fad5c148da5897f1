/*
 * Keeps the sort state and widths of a table's columns, with one child view model per column built
 * in the constructor. Header clicks go through sortByHeader, which picks the next state and leaves
 * applySort to store it, mark the columns and emit the signals. Widths live in the columns
 * themselves, so totalWidth and widths read them afresh on each call. The two subclasses at the
 * end supply only title keys, default widths and the right-aligned index.
 */
#include "app/viewmodels/TableColumnsViewModel.h"

#include "core/configuration/DialogsSettings.h"

#include <cmath>

namespace qb {

TableColumnsViewModel::TableColumnsViewModel(const QStringList& titleKeys, const QList<int>& widths,
                                             int rightAlignedIndex, QObject* parent)
    : QObject(parent) {
    columns_.reserve(titleKeys.size());
    for (int i = 0; i < titleKeys.size(); ++i) {
        const int width = std::max(i < widths.size() ? widths.at(i) : minimumWidth, minimumWidth);
        columns_.append(new TableColumnViewModel(titleKeys.at(i), i, i == rightAlignedIndex, width, this));
    }
}

double TableColumnsViewModel::totalWidth() const {
    double total = 0;
    for (const TableColumnViewModel* column : columns_)
        total += column->width();
    return total;
}

int TableColumnsViewModel::roundWidth(double width) {
    return int(std::nearbyint(width)); // the default rounding mode rounds halves to even
}

QList<int> TableColumnsViewModel::widths() const {
    QList<int> result;
    result.reserve(columns_.size());
    for (const TableColumnViewModel* column : columns_)
        result.append(roundWidth(column->width()));
    return result;
}

void TableColumnsViewModel::sortByHeader(int index) {
    if (index < 0 || index >= count())
        return;
    // Clicks on one header go ascending, descending, unsorted; a click on another header starts
    // again at ascending.
    if (sortIndex_ == index) {
        if (sortDescending_)
            applySort(std::nullopt, false);
        else
            applySort(index, true);
        return;
    }
    applySort(index, false);
}

void TableColumnsViewModel::applySort(std::optional<int> index, bool descending) {
    // An index outside the columns counts as no sort, so sortIndex_ is either empty or a valid
    // position.
    if (index && (*index < 0 || *index >= count()))
        index.reset();
    const bool indexChanged = sortIndex_ != index;
    sortIndex_ = index;
    // Without a sorted column the direction falls back to ascending. Both fields are stored before
    // the first signal, so a slot reading them sees the new pair.
    const bool effective = descending && index.has_value();
    const bool descendingChanged = sortDescending_ != effective;
    sortDescending_ = effective;
    if (indexChanged)
        Q_EMIT sortIndexChanged();
    if (descendingChanged)
        Q_EMIT sortDescendingChanged();
    for (TableColumnViewModel* column : columns_) {
        // An empty sortIndex_ equals no index, which clears the mark on every column.
        column->setIsSorted(sortIndex_ == column->index());
        column->setDescending(column->isSorted() ? sortDescending_ : false);
    }
    // Comes last, once the columns carry their new flags, and is emitted even when the sort is the
    // same as before.
    Q_EMIT sortChanged();
}

void TableColumnsViewModel::setWidth(int index, double width) {
    if (index < 0 || index >= count())
        return;
    // Rounds first, then clamps: 10.2 becomes 10 and then 24.
    const double rounded = std::max(roundWidth(width), minimumWidth);
    TableColumnViewModel* column = columns_.at(index);
    // A drag from 100 to 100.4 rounds back to 100 and ends here without a signal.
    if (std::abs(column->width() - rounded) < 0.5)
        return;
    column->setWidth(rounded);
    Q_EMIT widthsChanged();
}

void TableColumnsViewModel::applyWidths(const std::optional<QList<int>>& widths) {
    if (!widths || widths->size() != columns_.size() || columns_.isEmpty())
        return;
    for (int i = 0; i < count(); ++i)
        columns_.at(i)->setWidth(std::max(widths->at(i), minimumWidth));
}

void TableColumnsViewModel::retranslate() {
    for (TableColumnViewModel* column : columns_)
        column->announceTitle();
}

// The order of the keys must match the positions used by name(), path(), size() and modified();
// index 2 is the size column.
SearchChangesColumnsViewModel::SearchChangesColumnsViewModel(QObject* parent)
    : TableColumnsViewModel({QStringLiteral("dialog.search_changes.col_name"),
                             QStringLiteral("dialog.search_changes.col_path"),
                             QStringLiteral("dialog.search_changes.col_size"),
                             QStringLiteral("dialog.search_changes.col_modified")},
                            DialogsSettings::defaultSearchChangesColumnWidths(), 2, parent) {}

// No column has index -1, so none is right-aligned. The accessors rely on this key order too.
SearchChangesReviewColumnsViewModel::SearchChangesReviewColumnsViewModel(QObject* parent)
    : TableColumnsViewModel({QStringLiteral("dialog.search_changes.review.col_copy"),
                             QStringLiteral("dialog.search_changes.review.col_path"),
                             QStringLiteral("dialog.search_changes.review.col_action"),
                             QStringLiteral("dialog.search_changes.review.col_source"),
                             QStringLiteral("dialog.search_changes.review.col_destination")},
                            DialogsSettings::defaultSearchChangesReviewColumnWidths(), -1, parent) {}

} // namespace qb
