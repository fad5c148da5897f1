#pragma once

#include "core/compare/DirectoryDifference.h"

#include <QAbstractListModel>
#include <QMetaType>
#include <QObject>
#include <QStringList>
#include <optional>
#include "app/viewmodels/Task.h"

namespace qb {

class IFileSaveDialog;

// One difference of a compare as a row of the result list: its texts and whether the
// user chose it. A record, so that a result of 100,000 differences is 100,000 records
// and no objects; the list model announces its changes.
struct CompareResultRowViewModel {
    DirectoryDifference difference;
    QString statusText;
    bool isSelected = false;

    CompareResultRowViewModel() = default;
    explicit CompareResultRowViewModel(DirectoryDifference value);

    const QString& relativePath() const { return difference.relativePath; }
    const QString& leftValue() const { return difference.leftValue; }
    const QString& rightValue() const { return difference.rightValue; }
    const QString& displayText() const { return difference.relativePath; }
    // Whether the row's entry exists on that side.
    bool isOn(CompareSide side) const;
    bool operator==(const CompareResultRowViewModel&) const = default;
};

// The rows of a result, fixed in number and order. Qt::DisplayRole gives the path,
// Qt::UserRole the row record. Selection flags change without dataChanged: the list
// draws its own selection.
class CompareResultListModel final : public QAbstractListModel {
    Q_OBJECT

public:
    explicit CompareResultListModel(QList<CompareResultRowViewModel> rows, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    int count() const { return int(rows_.size()); }
    const CompareResultRowViewModel& at(int index) const { return rows_.at(index); }
    const QList<CompareResultRowViewModel>& rows() const { return rows_; }

private:
    friend class CompareResultViewModel;
    QList<CompareResultRowViewModel> rows_;
};

// What the user asked of the result window.
enum class CompareResultAction { None = 0, Synchronize = 1, Delete = 2 };

// The list of differences of one compare with its summary, the selection (kept in the
// rows, counted as it changes), the selection shortcuts, and what the user asked for:
// synchronise or delete chosen rows, or jump to a row's path. It never touches files;
// the compare flow reads the request after the window closed. UI thread only.
class CompareResultViewModel final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString summary READ summary NOTIFY summaryChanged)
    Q_PROPERTY(bool hasRows READ hasRows CONSTANT)
    Q_PROPERTY(bool hasSelection READ hasSelection NOTIFY hasSelectionChanged)

public:
    // With paths to select, a row starts selected exactly when its path is among them
    // (case-sensitive).
    explicit CompareResultViewModel(DirectoryCompareResult result,
                                    const std::optional<QStringList>& pathsToSelect = std::nullopt,
                                    QObject* parent = nullptr);

    const DirectoryCompareResult& result() const { return result_; }
    CompareResultListModel* rows() const { return rows_; }
    int rowCount() const { return rows_->count(); }
    const CompareResultRowViewModel& row(int index) const { return rows_->at(index); }
    bool hasRows() const { return rows_->count() > 0; }
    const QString& summary() const { return summary_; }
    bool hasSelection() const { return selectedCount_ > 0; }
    int selectedCount() const { return selectedCount_; }
    QList<CompareResultRowViewModel> selectedRows() const;
    QStringList selectedPaths() const;

    // The list's way in: one row, or the whole selection as the list's selected indexes
    // (no selectionReplaced, the list already shows it).
    void setRowSelected(int index, bool selected);
    void setSelectedIndexes(const QList<int>& indexes);

    const std::optional<QString>& activatedPath() const { return activatedPath_; }
    CompareResultAction requestedAction() const { return requestedAction_; }
    const QList<DirectoryDifference>& requestedDifferences() const { return requestedDifferences_; }

    // Left selects the rows missing on the right, Right those missing on the left.
    void selectOnly(CompareSide side);
    void selectOnBothSides();
    void selectAll();
    // The selected rows, or every row when none is selected; nothing without rows.
    void requestSynchronize();
    // The selected rows; nothing when none is selected.
    void requestDelete();
    void activateRow(const CompareResultRowViewModel& row);

    // Asks the picker for a CSV file and writes the report into it. An error text when
    // the file could not be written; none when written or when no file was chosen. A null
    // picker is an argument error naming "dialog".
    Task<std::optional<QString>> saveAsync(IFileSaveDialog* dialog);

    static QString buildSummary(const DirectoryCompareResult& result);
    void retranslate();

Q_SIGNALS:
    void summaryChanged();
    void hasSelectionChanged();
    // The number of selected rows changed.
    void selectionChanged();
    // The selection was replaced as a whole; the list reads it again.
    void selectionReplaced();
    // A request or an activation: the window closes.
    void closeRequested();

private:
    void replaceSelection(const std::function<bool(const CompareResultRowViewModel&)>& chosen);
    void setSelectedCount(int count);
    void request(CompareResultAction action, const QList<DirectoryDifference>& differences);

    DirectoryCompareResult result_;
    CompareResultListModel* rows_ = nullptr;
    QString summary_;
    int selectedCount_ = 0;
    std::optional<QString> activatedPath_;
    CompareResultAction requestedAction_ = CompareResultAction::None;
    QList<DirectoryDifference> requestedDifferences_;
};

} // namespace qb

Q_DECLARE_METATYPE(qb::CompareResultRowViewModel)
