#include "app/viewmodels/CompareResultViewModel.h"

#include "core/loc/DisplayName.h"

#include "app/viewmodels/IFileSaveDialog.h"
#include "app/viewmodels/WorkerTask.h"
#include "core/Exception.h"
#include "core/compare/CompareReport.h"
#include "core/compare/DirectoryDifferenceKinds.h"
#include "core/filesystems/FileSystemException.h"
#include "core/filesystems/LocalFileSystem.h"
#include "core/loc/Loc.h"

#include <QPointer>
#include <QSet>

namespace qb {

CompareResultRowViewModel::CompareResultRowViewModel(DirectoryDifference value)
    : difference(std::move(value)), statusText(CompareReport::statusText(difference)) {}

bool CompareResultRowViewModel::isOn(CompareSide side) const {
    return side == CompareSide::Left ? difference.kind != DirectoryDifferenceKind::MissingLeft
                                     : difference.kind != DirectoryDifferenceKind::MissingRight;
}

namespace {

// One text per kind, looked up once per list instead of once per row: a result may
// hold 100,000 differences.
QStringList statusTexts() {
    QStringList texts;
    for (int kind = 0; kind <= int(DirectoryDifferenceKind::ReadError); ++kind)
        texts << Loc::tr(DirectoryDifferenceKinds::translationKey(DirectoryDifferenceKind(kind)));
    return texts;
}

} // namespace

CompareResultListModel::CompareResultListModel(QList<CompareResultRowViewModel> rows, QObject* parent)
    : QAbstractListModel(parent), rows_(std::move(rows)) {}

int CompareResultListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : count();
}

QVariant CompareResultListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= count())
        return {};
    const CompareResultRowViewModel& row = rows_.at(index.row());
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole)
        return DisplayName::of(row.relativePath());
    if (role == Qt::UserRole)
        return QVariant::fromValue(row);
    return {};
}

CompareResultViewModel::CompareResultViewModel(DirectoryCompareResult result,
                                               const std::optional<QStringList>& pathsToSelect,
                                               QObject* parent)
    : QObject(parent), result_(std::move(result)) {
    QSet<QString> chosen;
    if (pathsToSelect)
        chosen = QSet<QString>(pathsToSelect->begin(), pathsToSelect->end());
    QList<CompareResultRowViewModel> rows;
    rows.reserve(result_.differences.size());
    int selected = 0;
    const QStringList statuses = statusTexts();
    for (const DirectoryDifference& difference : result_.differences) {
        CompareResultRowViewModel row;
        row.difference = difference;
        row.statusText = statuses.value(int(difference.kind));
        row.isSelected = chosen.contains(difference.relativePath);
        selected += row.isSelected ? 1 : 0;
        rows.append(std::move(row));
    }
    rows_ = new CompareResultListModel(std::move(rows), this);
    selectedCount_ = selected;
    summary_ = buildSummary(result_);
}

QList<CompareResultRowViewModel> CompareResultViewModel::selectedRows() const {
    QList<CompareResultRowViewModel> selected;
    for (const CompareResultRowViewModel& row : rows_->rows_)
        if (row.isSelected)
            selected.append(row);
    return selected;
}

QStringList CompareResultViewModel::selectedPaths() const {
    QStringList paths;
    for (const CompareResultRowViewModel& row : rows_->rows_)
        if (row.isSelected)
            paths.append(row.relativePath());
    return paths;
}

void CompareResultViewModel::setSelectedCount(int count) {
    if (count == selectedCount_)
        return;
    const bool had = hasSelection();
    selectedCount_ = count;
    Q_EMIT selectionChanged();
    if (had != hasSelection())
        Q_EMIT hasSelectionChanged();
}

void CompareResultViewModel::setRowSelected(int index, bool selected) {
    if (index < 0 || index >= rows_->count() || rows_->rows_.at(index).isSelected == selected)
        return;
    rows_->rows_[index].isSelected = selected;
    setSelectedCount(selectedCount_ + (selected ? 1 : -1));
}

void CompareResultViewModel::setSelectedIndexes(const QList<int>& indexes) {
    QList<bool> chosen(rows_->count(), false);
    for (const int index : indexes)
        if (index >= 0 && index < rows_->count())
            chosen[index] = true;
    int count = 0;
    for (int i = 0; i < rows_->count(); ++i) {
        rows_->rows_[i].isSelected = chosen.at(i);
        count += chosen.at(i) ? 1 : 0;
    }
    setSelectedCount(count);
}

void CompareResultViewModel::replaceSelection(
    const std::function<bool(const CompareResultRowViewModel&)>& chosen) {
    int count = 0;
    for (CompareResultRowViewModel& row : rows_->rows_) {
        row.isSelected = chosen(row);
        count += row.isSelected ? 1 : 0;
    }
    setSelectedCount(count);
    Q_EMIT selectionReplaced();
}

void CompareResultViewModel::selectOnly(CompareSide side) {
    replaceSelection([side](const CompareResultRowViewModel& row) {
        return row.isOn(side) && !DirectoryDifferenceKinds::isOnBothSides(row.difference.kind);
    });
}

void CompareResultViewModel::selectOnBothSides() {
    replaceSelection([](const CompareResultRowViewModel& row) {
        return DirectoryDifferenceKinds::isOnBothSides(row.difference.kind);
    });
}

void CompareResultViewModel::selectAll() {
    replaceSelection([](const CompareResultRowViewModel&) { return true; });
}

void CompareResultViewModel::request(CompareResultAction action,
                                     const QList<DirectoryDifference>& differences) {
    requestedAction_ = action;
    requestedDifferences_ = differences;
    Q_EMIT closeRequested();
}

void CompareResultViewModel::requestSynchronize() {
    if (!hasRows())
        return;
    QList<DirectoryDifference> chosen;
    for (const CompareResultRowViewModel& row : rows_->rows_)
        if (row.isSelected || !hasSelection())
            chosen.append(row.difference);
    request(CompareResultAction::Synchronize, chosen);
}

void CompareResultViewModel::requestDelete() {
    if (!hasRows() || !hasSelection())
        return;
    QList<DirectoryDifference> chosen;
    for (const CompareResultRowViewModel& row : rows_->rows_)
        if (row.isSelected)
            chosen.append(row.difference);
    request(CompareResultAction::Delete, chosen);
}

void CompareResultViewModel::activateRow(const CompareResultRowViewModel& row) {
    activatedPath_ = row.relativePath();
    Q_EMIT closeRequested();
}

Task<std::optional<QString>> CompareResultViewModel::saveAsync(IFileSaveDialog* dialog) {
    if (!dialog)
        throw ArgumentNullException(QStringLiteral("dialog"));
    // Taken now: the report is of the result as shown when the user asked.
    const QByteArray bytes = CompareReport::csvBytes(result_);
    auto picking = dialog->pickAsync(Loc::tr(QStringLiteral("compare.results.save_title")),
                                     QStringLiteral("directory-compare.csv"));
    const std::optional<QString> path = co_await std::move(picking);
    if (!path || path->isEmpty())
        co_return std::nullopt;
    const QString target = *path;
    try {
        auto writing = WorkerTask::run(nullptr, CancellationToken::none(), [target, bytes] {
            LocalFileSystem fileSystem;
            fileSystem.writeFile(target, bytes, {}, CancellationToken::none());
        });
        co_await std::move(writing);
    } catch (const FileSystemException& error) {
        co_return error.message();
    } catch (const ArgumentException& error) {
        co_return error.message();
    }
    co_return std::nullopt;
}

QString CompareResultViewModel::buildSummary(const DirectoryCompareResult& result) {
    if (result.differences.isEmpty())
        return Loc::tr(QStringLiteral("compare.results.no_differences"));
    return Loc::tr(QStringLiteral("compare.results.summary"),
                   {{QStringLiteral("count"), QString::number(result.differences.size())},
                    {QStringLiteral("left"), result.leftPath},
                    {QStringLiteral("right"), result.rightPath}});
}

void CompareResultViewModel::retranslate() {
    const QString summary = buildSummary(result_);
    if (summary != summary_) {
        summary_ = summary;
        Q_EMIT summaryChanged();
    }
    const QStringList statuses = statusTexts();
    for (CompareResultRowViewModel& row : rows_->rows_)
        row.statusText = statuses.value(int(row.difference.kind));
    if (rows_->count() > 0)
        Q_EMIT rows_->dataChanged(rows_->index(0), rows_->index(rows_->count() - 1));
}

} // namespace qb
