#pragma once

#include "app/viewmodels/RowListModel.h"
#include "app/viewmodels/SearchResultBlock.h"
#include "app/viewmodels/SearchResultRowViewModel.h"
#include "core/filesystems/IFileSystem.h"
#include "core/search/SearchHit.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <vector>

namespace qb {

// The file search's result list, kept compact (SearchResultBlock): 200,000 results are
// blocks of path text and small fixed records rather than 200,000 entries of separate
// strings. Rows come in blocks filled off the UI thread, which the list keeps as they are.
// Sizes and times the walk did not list are asked of the file system the first time a
// row is read (the view paints only the visible rows), so a search that tests names
// alone costs no status call per find. Rows are handed out as SearchResultRowViewModel
// records made on demand; Qt::DisplayRole gives the name as shown (control characters as
// visible stand-ins), Qt::UserRole the record. A sort by a column is an order over the
// stored rows, kept beside them (one int a row): the blocks stay as they were filled,
// rows found after a sort come after the sorted ones until the next sort, and the view's
// selection follows its rows. UI thread only.
class SearchResultListModel final : public RowListModelBase {
    Q_OBJECT

public:
    explicit SearchResultListModel(QObject* parent = nullptr);

    int count() const { return ends_.empty() ? 0 : ends_.back(); }
    SearchResultRowViewModel at(int index) const;
    // Every row, made for the caller: meant for short lists and checks, not for a view.
    QList<SearchResultRowViewModel> rows() const;
    int selectedCount() const { return selectedCount_; }
    bool isSelected(int index) const;

    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : count(); }
    QVariant data(const QModelIndex& index, int role) const override;

    // The root the next rows were found under, with its file system's separator.
    // factsSource, when set, is asked for the size and time of rows appended without them.
    void setRoot(const QString& rootPath, QChar separator, FileSystemPtr factsSource);
    // An empty batch for rows found under the current root, to be filled on any thread
    // and appended here. factsListed says whether the hits carry their size and time;
    // without them they are read when a row is first read.
    SearchResultBatch makeBatch(bool factsListed) const;
    // One batch, one insert.
    void append(SearchResultBatch batch);
    // The hits as one block.
    void append(const QList<SearchHit>& hits, bool factsListed);
    void clear();
    int removeSelected();
    void setSelected(int index, bool selected);
    // The type texts again in the current language.
    void retranslate();

    enum class SortColumn { Name = 0, Path = 1, Type = 2, Size = 3, Modified = 4 };
    // Orders the rows by a column (names and paths without regard to case), equal rows
    // in the order they were found; no column is that order itself. A sort by size or
    // time reads the facts the rows have not read yet, as showing them would.
    void sortBy(std::optional<SortColumn> column, bool descending);

private:
    using Stored = SearchResultBlock::Row;
    using enum SearchResultBlock::Flag;

    struct Located {
        SearchResultBlock* block;
        int offset;
    };
    // The stored row shown at a row index.
    int stored(int index) const { return order_.empty() ? index : order_[size_t(index)]; }
    Located locate(int index) const;
    SearchResultRowViewModel rowAtStored(int storedIndex) const;
    void readFacts(const Located& at) const;
    const QString& typeText(const Stored& row) const;
    void recount();

    mutable std::vector<SearchResultBlock> blocks_;
    // Stored row of each shown row; empty while the rows show in the order found.
    std::vector<int> order_;
    // Rows up to the end of each block.
    std::vector<int> ends_;
    int selectedCount_ = 0;
    std::shared_ptr<const SearchResultBlock::Root> root_ = SearchResultBlock::Root::make(QString(), u'/');
    FileSystemPtr factsSource_;
    // A handful of type texts shared by every row.
    mutable QHash<int, QString> typeTexts_;
};

} // namespace qb
