#pragma once

#include "app/viewmodels/SearchChangeRowViewModel.h"
#include "app/viewmodels/SearchListViewModel.h"
#include "core/filesystems/IFileSystem.h"
#include "core/search/ChangeCutoff.h"
#include "core/search/SearchHit.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include "app/viewmodels/Task.h"

#include <functional>
#include <optional>

namespace qb {

class SearchChangesColumnsViewModel;

// The model behind the window that lists the files changed within a recent period:
// period and unit, recursion and ignore rules, one run at a time over the panel's
// directory (SearchRun on a worker thread, plain files at or after the cut-off), the
// list kept in the column set's order (a new row goes to its place by halving; a sort
// change moves the rows in place), and the list's actions: remove, add files or their
// folders to the root's ignore file (escaped, so each line means exactly the listed
// path), copy and activation. Every property change is announced through
// propertyChanged with the property's name. UI thread only.
class SearchChangesViewModel final : public SearchListViewModel {
    Q_OBJECT

public:
    using Clock = std::function<QDateTime()>;
    using ErrorSink = std::function<Task<void>(QString title, QString message)>;

    // A null column set is an argument error naming "columns".
    explicit SearchChangesViewModel(SearchChangesColumnsViewModel* columns, QObject* parent = nullptr);
    ~SearchChangesViewModel() override;

    const std::optional<double>& value() const { return value_; }
    void setValue(const std::optional<double>& value);
    int unitIndex() const { return unitIndex_; }
    void setUnitIndex(int value);
    const QStringList& unitLabels() const { return unitLabels_; }
    bool recursive() const { return recursive_; }
    void setRecursive(bool value);
    bool displayChanges() const { return displayChanges_; }
    void setDisplayChanges(bool value);
    bool addFileEnabled() const { return addFileEnabled_; }
    bool addDirectoryEnabled() const { return addDirectoryEnabled_; }
    bool copyEnabled() const { return copyEnabled_; }
    bool displayChangesEnabled() const { return displayChangesEnabled_; }
    SearchChangesListModel* rows() const { return rows_; }
    SearchChangesColumnsViewModel* columns() const { return columns_; }

    ChangeUnit unit() const;
    // 1 for no value; else held within 1 .. 9999 and cut toward zero.
    int periodValue() const;
    QList<SearchChangeRowViewModel> selectedRows() const;
    QList<SearchChangeItem> changes() const;
    QList<SearchChangeItem> selectedChanges() const;
    void setRowSelected(int index, bool selected);

    void setClock(Clock clock);
    void setErrorSink(ErrorSink sink);

    void removeSelectedRows();
    Task<void> addFileToQbignoreAsync();
    Task<void> addDirectoryToQbignoreAsync();
    void requestCopy();
    void activateRow(const SearchChangeRowViewModel& row);
    void retranslate();

    // Negative, zero or positive as a sorts before, with or after b in the column
    // set's current order.
    int compareRows(const SearchChangeRowViewModel& a, const SearchChangeRowViewModel& b) const;
    // Invariant lower-casing, then ordinal.
    static int compareText(const QString& a, const QString& b);

Q_SIGNALS:
    void copyRequested(const qb::SearchChangesCopyRequest& request);

protected:
    void resetForNewRoot() override;
    void startSearch() override;
    void updateActionState() override;

private:
    // A batch of the run's finds, on the UI thread.
    void addResultRows(QList<SearchHit> hits);
    void rebuildUnitLabels();
    void applySortOrder();
    Task<void> appendToQbignoreAsync(QStringList patterns);

    SearchChangesColumnsViewModel* columns_;
    SearchChangesListModel* rows_ = nullptr;
    std::optional<double> value_ = 1.0;
    int unitIndex_ = 0;
    QStringList unitLabels_;
    bool recursive_ = false;
    bool displayChanges_ = true;
    bool addFileEnabled_ = false;
    bool addDirectoryEnabled_ = false;
    bool copyEnabled_ = false;
    bool displayChangesEnabled_ = false;
    int nextIndex_ = 0;
    Clock clock_;
    ErrorSink errorSink_;
};

} // namespace qb
