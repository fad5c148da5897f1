#pragma once

#include <QAbstractListModel>
#include <QList>
#include <QVariant>

#include <algorithm>
#include <functional>

namespace qb {

// The signals every result list shares; the rows live in RowListModel<Row>.
class RowListModelBase : public QAbstractListModel {
    Q_OBJECT

public:
    using QAbstractListModel::QAbstractListModel;

Q_SIGNALS:
    // Rows were added, removed, reordered or cleared.
    void rowsChanged();
    // A row's selection flag changed.
    void selectionChanged();
};

// A result list over plain row records (Row has a bool isSelected and a displayText()),
// so a list of 200,000 results is 200,000 records, not 200,000 objects. Rows arrive in
// batches (one insert per batch), a row's observable values change through dataChanged,
// and a re-sort is one layout change that keeps the rows and the view's selection.
// Qt::UserRole gives the row record itself. UI thread only.
template <typename Row> class RowListModel final : public RowListModelBase {
public:
    using RowListModelBase::RowListModelBase;

    const QList<Row>& rows() const { return rows_; }
    int count() const { return int(rows_.size()); }
    const Row& at(int index) const { return rows_.at(index); }
    int selectedCount() const { return selectedCount_; }

    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : count(); }

    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid() || index.row() >= count())
            return {};
        const Row& row = rows_.at(index.row());
        if (role == Qt::DisplayRole)
            return row.displayText();
        if (role == Qt::UserRole)
            return QVariant::fromValue(row);
        return {};
    }

    void append(QList<Row> batch) {
        if (batch.isEmpty())
            return;
        const int first = count();
        beginInsertRows({}, first, first + int(batch.size()) - 1);
        for (Row& row : batch) {
            if (row.isSelected)
                ++selectedCount_;
            rows_.append(std::move(row));
        }
        endInsertRows();
        Q_EMIT rowsChanged();
    }

    void insert(int position, Row row) {
        position = std::clamp(position, 0, count());
        beginInsertRows({}, position, position);
        if (row.isSelected)
            ++selectedCount_;
        rows_.insert(position, std::move(row));
        endInsertRows();
        Q_EMIT rowsChanged();
    }

    void clear() {
        if (rows_.isEmpty())
            return;
        beginResetModel();
        rows_.clear();
        selectedCount_ = 0;
        endResetModel();
        Q_EMIT rowsChanged();
    }

    // Removes the rows for which the test holds; runs of neighbours go in one step.
    int removeWhere(const std::function<bool(const Row&)>& test) {
        int removed = 0;
        for (int end = count(); end > 0;) {
            if (!test(rows_.at(end - 1))) {
                --end;
                continue;
            }
            int start = end - 1;
            while (start > 0 && test(rows_.at(start - 1)))
                --start;
            beginRemoveRows({}, start, end - 1);
            for (int i = start; i < end; ++i)
                if (rows_.at(i).isSelected)
                    --selectedCount_;
            rows_.remove(start, end - start);
            endRemoveRows();
            removed += end - start;
            end = start;
        }
        if (removed)
            Q_EMIT rowsChanged();
        return removed;
    }

    void setSelected(int index, bool selected) {
        if (index < 0 || index >= count() || rows_.at(index).isSelected == selected)
            return;
        rows_[index].isSelected = selected;
        selectedCount_ += selected ? 1 : -1;
        const QModelIndex changed = createIndex(index, 0);
        Q_EMIT dataChanged(changed, changed);
        Q_EMIT selectionChanged();
    }

    // Changes one row in place and announces it.
    void update(int index, const std::function<void(Row&)>& change) {
        if (index < 0 || index >= count())
            return;
        const bool wasSelected = rows_.at(index).isSelected;
        change(rows_[index]);
        if (rows_.at(index).isSelected != wasSelected)
            selectedCount_ += rows_.at(index).isSelected ? 1 : -1;
        const QModelIndex changed = createIndex(index, 0);
        Q_EMIT dataChanged(changed, changed);
    }

    // Every row changed in place (texts after a language change).
    void updateAll(const std::function<void(Row&)>& change) {
        if (rows_.isEmpty())
            return;
        for (Row& row : rows_)
            change(row);
        Q_EMIT dataChanged(createIndex(0, 0), createIndex(count() - 1, 0));
    }

    // Puts the rows into a stable order by the comparison (less than); the records and
    // the view's persistent indices move with them.
    void sortStable(const std::function<bool(const Row&, const Row&)>& less) {
        if (count() < 2)
            return;
        QList<int> order(count());
        for (int i = 0; i < count(); ++i)
            order[i] = i;
        std::stable_sort(order.begin(), order.end(),
                         [&](int a, int b) { return less(rows_.at(a), rows_.at(b)); });
        bool same = true;
        for (int i = 0; i < count() && same; ++i)
            same = order.at(i) == i;
        if (same)
            return;
        Q_EMIT layoutAboutToBeChanged();
        QList<int> newPosition(count());
        QList<Row> sorted;
        sorted.reserve(count());
        for (int i = 0; i < count(); ++i) {
            newPosition[order.at(i)] = i;
            sorted.append(std::move(rows_[order.at(i)]));
        }
        rows_ = std::move(sorted);
        const QModelIndexList from = persistentIndexList();
        QModelIndexList to;
        to.reserve(from.size());
        for (const QModelIndex& index : from)
            to.append(createIndex(newPosition.value(index.row(), index.row()), 0));
        changePersistentIndexList(from, to);
        Q_EMIT layoutChanged();
        Q_EMIT rowsChanged();
    }

private:
    QList<Row> rows_;
    int selectedCount_ = 0;
};

} // namespace qb
