#pragma once

#include "app/viewmodels/TableColumnViewModel.h"

#include <QList>
#include <QObject>
#include <QStringList>
#include <optional>

namespace qb {

// The columns of one result table: a three-state sort per column (ascending,
// descending, unsorted) from header clicks, and widths from header drags, never below
// minimumWidth. sortChanged tells the rows to re-sort; widthsChanged tells the owner to
// save (restoring stored widths through applyWidths does not). Widths round to whole
// units, halves to the even neighbour. UI thread only.
class TableColumnsViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool sortDescending READ sortDescending NOTIFY sortDescendingChanged)
    Q_PROPERTY(double totalWidth READ totalWidth NOTIFY widthsChanged)

public:
    static constexpr int minimumWidth = 24;

    // A column beyond the given widths gets minimumWidth; rightAlignedIndex -1 for none.
    TableColumnsViewModel(const QStringList& titleKeys, const QList<int>& widths, int rightAlignedIndex,
                          QObject* parent = nullptr);

    const QList<TableColumnViewModel*>& columns() const { return columns_; }
    TableColumnViewModel* column(int index) const { return columns_.value(index); }
    int count() const { return int(columns_.size()); }
    std::optional<int> sortIndex() const { return sortIndex_; }
    bool sortDescending() const { return sortDescending_; }
    double totalWidth() const;
    QList<int> widths() const;

    // A click on the header of column index.
    void sortByHeader(int index);
    void applySort(std::optional<int> index, bool descending);
    // A user resize: signals widthsChanged when the width really changes.
    void setWidth(int index, double width);
    // Stored widths; ignored unless there is one per column. Signals no widthsChanged.
    void applyWidths(const std::optional<QList<int>>& widths);
    void retranslate();

    // Whole units, halves to the even neighbour (100.5 -> 100, 101.5 -> 102).
    static int roundWidth(double width);

Q_SIGNALS:
    void sortIndexChanged();
    void sortDescendingChanged();
    void sortChanged();
    void widthsChanged();

private:
    QList<TableColumnViewModel*> columns_;
    std::optional<int> sortIndex_;
    bool sortDescending_ = false;
};

// The four columns of the changed-files list; Size is right-aligned.
class SearchChangesColumnsViewModel final : public TableColumnsViewModel {
    Q_OBJECT
public:
    explicit SearchChangesColumnsViewModel(QObject* parent = nullptr);
    TableColumnViewModel* name() const { return column(0); }
    TableColumnViewModel* path() const { return column(1); }
    TableColumnViewModel* size() const { return column(2); }
    TableColumnViewModel* modified() const { return column(3); }
};

// The five columns of the copy-plan review.
class SearchChangesReviewColumnsViewModel final : public TableColumnsViewModel {
    Q_OBJECT
public:
    explicit SearchChangesReviewColumnsViewModel(QObject* parent = nullptr);
    TableColumnViewModel* copy() const { return column(0); }
    TableColumnViewModel* path() const { return column(1); }
    TableColumnViewModel* action() const { return column(2); }
    TableColumnViewModel* source() const { return column(3); }
    TableColumnViewModel* destination() const { return column(4); }
};

} // namespace qb
