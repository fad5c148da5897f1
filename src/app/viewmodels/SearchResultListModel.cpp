/*
 * Keeps a file search's results as the blocks they were filled in and shows them through a Qt list
 * model, in found order or sorted. Two numberings run through the code: a shown index, which
 * callers pass, and a stored index, which counts rows through the blocks. stored() leads from the
 * first to the second by way of order_, empty while both agree, and locate() finds the block and
 * offset through ends_. Full row objects are built only when read. Whatever changes blocks_ must
 * bring ends_ and order_ into step before rows are located again.
 */
#include "app/viewmodels/SearchResultListModel.h"

#include "core/loc/DisplayName.h"

#include <algorithm>
#include <limits>
#include <numeric>

namespace qb {

namespace {

// Directories and links to directories share the key -1, and so one cached text; a link to
// anything else keeps the value of its own type.
int typeKey(FileType type, bool targetIsDir) {
    const bool isDir = type == FileType::Directory || (type == FileType::Symlink && targetIsDir);
    return isDir ? -1 : int(type);
}

} // namespace

SearchResultListModel::SearchResultListModel(QObject* parent) : RowListModelBase(parent) {}

// Relative paths are worked out on reading, against the root_ of that moment, so listed rows
// should come from batches made after this call.
void SearchResultListModel::setRoot(const QString& rootPath, QChar separator, FileSystemPtr factsSource) {
    root_ = SearchResultBlock::Root::make(rootPath, separator);
    factsSource_ = std::move(factsSource);
}

// The batch shares ownership of the root, so it can be filled while the model goes on, and a later
// setRoot does not pull the root from under it.
SearchResultBatch SearchResultListModel::makeBatch(bool factsListed) const {
    return SearchResultBatch(root_, factsListed);
}

void SearchResultListModel::append(const QList<SearchHit>& hits, bool factsListed) {
    SearchResultBatch batch = makeBatch(factsListed);
    for (const SearchHit& hit : hits)
        batch.add(hit);
    append(std::move(batch));
}

void SearchResultListModel::append(SearchResultBatch batch) {
    if (batch.isEmpty())
        return;
    const int first = count();
    // The range must be announced before count() grows, and the batch's count read before
    // takeBlocks() empties its blocks out.
    beginInsertRows({}, first, first + batch.count() - 1);
    // In a sorted list new rows go to the end, unsorted, until the next sortBy. With three rows
    // present and two added, 3 and 4 are pushed.
    if (!order_.empty())
        for (int i = first; i < first + batch.count(); ++i)
            order_.push_back(i);
    for (SearchResultBlock& block : batch.takeBlocks()) {
        // count() has to include the blocks pushed in earlier rounds: with 10 rows present, blocks
        // of 4 and 2 get the ends 14 and 16.
        ends_.push_back(count() + block.count());
        blocks_.push_back(std::move(block));
    }
    endInsertRows();
    Q_EMIT rowsChanged();
}

// Takes a stored index, which must be below count(). An end is one past its block's last row,
// hence the search for the first end greater than the index: with ends 3 and 5, index 3 gives the
// second block at offset 0.
SearchResultListModel::Located SearchResultListModel::locate(int index) const {
    const auto end = std::upper_bound(ends_.begin(), ends_.end(), index);
    const size_t block = size_t(end - ends_.begin());
    return {&blocks_[block], index - (block == 0 ? 0 : ends_[block - 1])};
}

void SearchResultListModel::recount() {
    ends_.clear();
    int total = 0;
    for (const SearchResultBlock& block : blocks_)
        ends_.push_back(total += block.count());
}

bool SearchResultListModel::isSelected(int index) const {
    if (index < 0 || index >= count())
        return false;
    const Located at = locate(stored(index));
    return at.block->row(at.offset).flags & Selected;
}

// Asks the file system in the calling thread, without a way to cancel.
void SearchResultListModel::readFacts(const Located& at) const {
    Stored& row = at.block->row(at.offset);
    // Set before the lookup, so that a row whose file is gone, or a model without a facts source,
    // is not asked about again at every read.
    row.flags |= FactsKnown;
    if (!factsSource_)
        return;
    try {
        const std::optional<FileEntry> found =
            factsSource_->tryStat(at.block->pathOf(row), CancellationToken::none());
        if (!found)
            return;
        SearchResultBlock::Facts& facts = at.block->facts(at.offset);
        facts.size = found->size;
        if (found->modified && found->modified->isValid()) {
            row.flags |= HasModified;
            facts.modifiedMs = found->modified->toMSecsSinceEpoch();
        }
    } catch (const std::bad_alloc&) {
        // Running out of memory is passed on rather than taken for a file that could not be read.
        throw;
    } catch (...) {
        // Gone or refused since it was found: the row shows no size and no time.
    }
}

// Returns a reference into the cache, which retranslate() empties, so callers copy the text if
// they keep it.
const QString& SearchResultListModel::typeText(const Stored& row) const {
    const int key = typeKey(FileType(row.fileType), row.flags & TargetIsDir);
    auto cached = typeTexts_.constFind(key);
    if (cached == typeTexts_.constEnd()) {
        FileEntry kind;
        kind.fileType = FileType(row.fileType);
        kind.targetIsDir = row.flags & TargetIsDir;
        cached = typeTexts_.insert(key, SearchResultRowViewModel::typeTextFor(kind));
    }
    return *cached;
}

SearchResultRowViewModel SearchResultListModel::at(int index) const {
    if (index < 0 || index >= count())
        return {};
    return rowAtStored(stored(index));
}

// Takes a stored index, so that sortBy can read rows regardless of the shown order. It is const,
// yet a first read may change the row's flags and its block's facts table.
SearchResultRowViewModel SearchResultListModel::rowAtStored(int storedIndex) const {
    SearchResultRowViewModel made;
    const Located located = locate(storedIndex);
    const SearchResultBlock& block = *located.block;
    Stored& row = located.block->row(located.offset);
    if (!(row.flags & FactsKnown))
        readFacts(located);
    const SearchResultBlock::Extra* extra = block.extraOf(row);
    FileEntry& entry = made.result.entry;
    entry.path = block.pathOf(row);
    entry.name = block.nameOf(row);
    // Checked after readFacts, which may just have made the table. Without one, calling facts()
    // would create it for nothing; with one, a row whose lookup failed shows size 0 and no time.
    if (block.hasFacts()) {
        const SearchResultBlock::Facts& facts = located.block->facts(located.offset);
        entry.size = facts.size;
        if (row.flags & HasModified)
            entry.modified = QDateTime::fromMSecsSinceEpoch(facts.modifiedMs, Qt::UTC);
    }
    entry.fileType = FileType(row.fileType);
    entry.isHidden = row.flags & Hidden;
    entry.targetIsDir = row.flags & TargetIsDir;
    if (extra) {
        entry.linkTarget = extra->linkTarget;
        entry.permissions = extra->permissions;
        entry.owner = extra->owner;
        entry.group = extra->group;
    }
    made.result.rootPath = root_->path;
    made.result.directoryPath = block.directoryOf(row);
    made.result.relativePath = block.relativePathOf(*root_, row, entry.path);
    made.typeText = typeText(row);
    made.isSelected = row.flags & Selected;
    return made;
}

// Builds full rows in shown order, so rows whose size and time are still unknown are looked up
// here one after another.
QList<SearchResultRowViewModel> SearchResultListModel::rows() const {
    QList<SearchResultRowViewModel> all;
    all.reserve(count());
    for (int i = 0; i < count(); ++i)
        all.append(at(i));
    return all;
}

QVariant SearchResultListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= count())
        return {};
    // Needs only the name, so it goes to the block directly and never causes a file lookup, as the
    // full row below may.
    if (role == Qt::DisplayRole) {
        const Located at = locate(stored(index.row()));
        return DisplayName::of(at.block->nameOf(at.block->row(at.offset)));
    }
    if (role == Qt::UserRole)
        return QVariant::fromValue(at(index.row()));
    return {};
}

void SearchResultListModel::clear() {
    if (blocks_.empty())
        return;
    beginResetModel();
    // Swapping with an empty vector gives the memory back at once, where clear() would keep the
    // capacity.
    std::vector<SearchResultBlock>().swap(blocks_);
    std::vector<int>().swap(ends_);
    std::vector<int>().swap(order_);
    selectedCount_ = 0;
    endResetModel();
    Q_EMIT rowsChanged();
}

int SearchResultListModel::removeSelected() {
    if (!order_.empty()) {
        // Sorted: the selected rows lie anywhere among the stored ones. They go from the
        // blocks in stored order, and the order is renumbered for the rows left.
        const int before = count();
        // Entry i counts the selected rows stored before i, so a row is selected when entries i
        // and i + 1 differ. With rows 1 and 3 of five selected it holds 0, 0, 1, 1, 2, 2, and the
        // order 4, 1, 0, 3, 2 becomes 2, 0, 1.
        std::vector<int> removedBefore(size_t(before) + 1, 0);
        for (int i = 0; i < before; ++i) {
            const Located at = locate(i);
            removedBefore[size_t(i) + 1] =
                removedBefore[size_t(i)] + ((at.block->row(at.offset).flags & Selected) ? 1 : 0);
        }
        const int removing = removedBefore.back();
        if (removing == 0)
            return 0;
        // The removed rows may be scattered over the shown list, so one reset stands in for many
        // separate removals.
        beginResetModel();
        std::vector<int> kept;
        kept.reserve(size_t(before - removing));
        for (int shown : order_)
            if (removedBefore[size_t(shown) + 1] == removedBefore[size_t(shown)])
                kept.push_back(shown - removedBefore[size_t(shown)]);
        // Works on stored indices from the end, so that removing a run leaves the numbers below
        // it, and the flags still to be read there, in place.
        for (int end = before; end > 0;) {
            const Located at = locate(end - 1);
            if (!(at.block->row(at.offset).flags & Selected)) {
                --end;
                continue;
            }
            int start = end - 1;
            while (start > 0) {
                const Located previous = locate(start - 1);
                if (!(previous.block->row(previous.offset).flags & Selected))
                    break;
                --start;
            }
            // ends_ is not recounted until the run is gone; going from the last block back keeps
            // locate() right for the blocks before.
            for (int last = end; last > start;) {
                const Located in = locate(last - 1);
                const int blockStart = last - 1 - in.offset;
                const int firstRow = std::max(start, blockStart);
                in.block->erase(firstRow - blockStart, last - blockStart);
                last = firstRow;
            }
            std::erase_if(blocks_, [](const SearchResultBlock& block) { return block.isEmpty(); });
            recount();
            end = start;
        }
        order_ = std::move(kept);
        selectedCount_ -= removing;
        endResetModel();
        Q_EMIT rowsChanged();
        return removing;
    }
    // Unsorted, shown and stored indices are the same, so a run of neighbours is also a range that
    // can be announced to the views.
    int removed = 0;
    const auto selected = [this](int i) { return isSelected(i); };
    // Runs of neighbours go in one step, from the end so that indices below stay put.
    for (int end = count(); end > 0;) {
        if (!selected(end - 1)) {
            --end;
            continue;
        }
        int start = end - 1;
        while (start > 0 && selected(start - 1))
            --start;
        beginRemoveRows({}, start, end - 1);
        // The run may span blocks: each loses its part, from the last.
        for (int last = end; last > start;) {
            // With blocks of 3 and 2 rows and the run from 2 up to 4, the first round erases row 0
            // of the second block, the next erases row 2 of the first.
            const Located at = locate(last - 1);
            const int blockStart = last - 1 - at.offset;
            const int first = std::max(start, blockStart);
            at.block->erase(first - blockStart, last - blockStart);
            last = first;
        }
        // Dropping an emptied block frees its text too, but shifts the blocks after it, so ends_
        // must be rebuilt before the next locate().
        std::erase_if(blocks_, [](const SearchResultBlock& block) { return block.isEmpty(); });
        recount();
        selectedCount_ -= end - start;
        endRemoveRows();
        removed += end - start;
        end = start;
    }
    if (removed)
        Q_EMIT rowsChanged();
    return removed;
}

void SearchResultListModel::setSelected(int index, bool selected) {
    if (index < 0 || index >= count())
        return;
    const Located at = locate(stored(index));
    Stored& row = at.block->row(at.offset);
    // An unchanged row returns here, which keeps selectedCount_ from counting it twice and spares
    // the views a signal.
    if (bool(row.flags & Selected) == selected)
        return;
    row.flags = selected ? quint8(row.flags | Selected) : quint8(row.flags & ~Selected);
    selectedCount_ += selected ? 1 : -1;
    const QModelIndex changed = createIndex(index, 0);
    Q_EMIT dataChanged(changed, changed);
    Q_EMIT selectionChanged();
}

void SearchResultListModel::retranslate() {
    typeTexts_.clear();
    if (count() == 0)
        return;
    Q_EMIT dataChanged(createIndex(0, 0), createIndex(count() - 1, 0));
}

// Without a column the list returns to found order. The blocks are not touched; only order_
// changes.
void SearchResultListModel::sortBy(std::optional<SortColumn> column, bool descending) {
    const int total = count();
    // Emitted before the persistent indexes are read, since views may create some in answer to it.
    // They are then remembered by stored index, which sorting does not change.
    Q_EMIT layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    const QModelIndexList persistent = persistentIndexList();
    std::vector<int> persistentStored;
    persistentStored.reserve(size_t(persistent.size()));
    for (const QModelIndex& index : persistent)
        persistentStored.push_back(index.row() < total ? stored(index.row()) : -1);

    std::vector<int> order(static_cast<size_t>(total));
    // Starts from stored order, not from the order shown now, so equal rows stay as they were
    // found whatever sort came before.
    std::iota(order.begin(), order.end(), 0);
    if (column && total > 1) {
        // One key a row, made once: a sort of 200,000 rows compares some millions of times.
        struct Key {
            QString text;
            qint64 number = 0;
        };
        std::vector<Key> keys(static_cast<size_t>(total));
        for (int i = 0; i < total; ++i) {
            Key& key = keys[size_t(i)];
            switch (*column) {
            case SortColumn::Name: {
                const Located at = locate(i);
                key.text = at.block->nameOf(at.block->row(at.offset)).toLower();
                break;
            }
            case SortColumn::Path:
                // Goes through the full row, as do Size and Modified, so this loop may look up the
                // file of every row not read yet.
                key.text = rowAtStored(i).result.relativePath.toLower();
                break;
            case SortColumn::Type:
                key.text = typeText(locate(i).block->row(locate(i).offset));
                break;
            case SortColumn::Size:
                key.number = rowAtStored(i).result.entry.size;
                break;
            case SortColumn::Modified: {
                const std::optional<QDateTime> modified = rowAtStored(i).result.entry.modified;
                // Rows without a time get the lowest number: first when ascending, last when
                // descending.
                key.number = modified && modified->isValid() ? modified->toMSecsSinceEpoch()
                                                             : std::numeric_limits<qint64>::min();
                break;
            }
            }
        }
        const bool byText =
            *column == SortColumn::Name || *column == SortColumn::Path || *column == SortColumn::Type;
        // Descending swaps the operands instead of negating the result, which would break the
        // strict order the sort needs. Ties so keep found order both ways: sizes 5, 7, 5
        // descending give rows 1, 0, 2.
        std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
            const Key& left = keys[size_t(descending ? b : a)];
            const Key& right = keys[size_t(descending ? a : b)];
            return byText ? left.text.compare(right.text) < 0 : left.number < right.number;
        });
        order_ = std::move(order);
    } else {
        std::vector<int>().swap(order_);
    }

    // The inverse of the new order, so it must be built after order_ is set. If two rows trade
    // places, a persistent index on row 0 moves to row 1.
    std::vector<int> shownOf(static_cast<size_t>(total), -1);
    for (int i = 0; i < total; ++i)
        shownOf[size_t(stored(i))] = i;
    QModelIndexList moved;
    moved.reserve(persistent.size());
    for (size_t i = 0; i < persistentStored.size(); ++i)
        moved.append(persistentStored[i] < 0 ? QModelIndex()
                                             : createIndex(shownOf[size_t(persistentStored[i])], 0));
    changePersistentIndexList(persistent, moved);
    Q_EMIT layoutChanged({}, QAbstractItemModel::VerticalSortHint);
    Q_EMIT rowsChanged();
}

} // namespace qb
