/*
 * Finds files changed since a cutoff and manages the resulting list. startSearch() hands the walk
 * to the base class's run machinery, whose batches of hits come back through addResultRows() and
 * are appended or inserted in sort order. Row and selection changes lead to updateActionState(),
 * which decides which commands are enabled. The qbignore commands turn selected rows into
 * patterns, write them on a worker and then drop the rows that the rules now match, while
 * requestCopy() passes the whole list on by signal.
 */
#include "app/viewmodels/SearchChangesViewModel.h"

#include "app/viewmodels/SearchRun.h"
#include "app/viewmodels/TableColumnsViewModel.h"
#include "app/viewmodels/WorkerTask.h"
#include "core/Exception.h"
#include "core/ExceptionText.h"
#include "core/loc/Loc.h"
#include "core/qbignore/IgnorePredicate.h"
#include "core/qbignore/QbignorePatterns.h"
#include "core/qbignore/QbignoreStore.h"
#include "core/search/SearchPaths.h"
#include "core/search/SearchWalker.h"

#include <algorithm>
#include <cmath>

namespace qb {

namespace {

QString loc(const char* key) {
    return Loc::tr(QString::fromLatin1(key));
}

QString countText(const char* key, qint64 count) {
    return Loc::tr(QString::fromLatin1(key), {{QStringLiteral("count"), QString::number(count)}});
}

// Needs only the less-than operator, so it serves sizes, times and booleans alike (false before
// true), and it avoids a subtraction that could overflow.
template <typename T> int compareValues(const T& a, const T& b) {
    return a < b ? -1 : (b < a ? 1 : 0);
}

} // namespace

SearchChangesViewModel::SearchChangesViewModel(SearchChangesColumnsViewModel* columns, QObject* parent)
    : SearchListViewModel(QStringLiteral("dialog.search_changes"), &Loc::formatFileCount, parent),
      columns_(columns) {
    // Checked before the first connect, which needs a real sender.
    if (!columns)
        throw ArgumentNullException(QStringLiteral("columns"));
    connect(columns_, &TableColumnsViewModel::sortChanged, this, &SearchChangesViewModel::applySortOrder);
    rows_ = new SearchChangesListModel(this);
    rebuildUnitLabels();
    clock_ = [] { return QDateTime::currentDateTime(); };
    connect(rows_, &RowListModelBase::rowsChanged, this, &SearchChangesViewModel::updateActionState);
    connect(rows_, &RowListModelBase::selectionChanged, this, &SearchChangesViewModel::updateActionState);
    // Sets the starting flags, because the new list has not signalled anything yet.
    updateActionState();
}

SearchChangesViewModel::~SearchChangesViewModel() {
    // Runs while this object is still complete; in the base destructor the overrides and members
    // of this class would already be gone.
    shutdown();
}

void SearchChangesViewModel::setValue(const std::optional<double>& value) {
    set(value_, value, "Value");
}
void SearchChangesViewModel::setUnitIndex(int value) {
    set(unitIndex_, value, "UnitIndex");
}
void SearchChangesViewModel::setRecursive(bool value) {
    set(recursive_, value, "Recursive");
}
void SearchChangesViewModel::setDisplayChanges(bool value) {
    set(displayChanges_, value, "DisplayChanges");
}

void SearchChangesViewModel::setClock(Clock clock) {
    // An empty clock brings back the system time, so startSearch() can call clock_ without testing
    // it.
    clock_ = clock ? std::move(clock) : Clock([] { return QDateTime::currentDateTime(); });
}

void SearchChangesViewModel::setErrorSink(ErrorSink sink) {
    errorSink_ = std::move(sink);
}

void SearchChangesViewModel::rebuildUnitLabels() {
    // The order has to match the ChangeUnit values, since unit() casts the selected index straight
    // to the enum. A further label also needs a higher limit there.
    unitLabels_ =
        QStringList{loc("dialog.search_changes.unit.minutes"), loc("dialog.search_changes.unit.hours"),
                    loc("dialog.search_changes.unit.days"), loc("dialog.search_changes.unit.months"),
                    loc("dialog.search_changes.unit.years")};
    Q_EMIT propertyChanged(QStringLiteral("UnitLabels"));
}

ChangeUnit SearchChangesViewModel::unit() const {
    // An index outside 0 to 4, such as -1 for no selection, counts as minutes.
    return unitIndex_ >= 0 && unitIndex_ <= 4 ? ChangeUnit(unitIndex_) : ChangeUnit::Minutes;
}

int SearchChangesViewModel::periodValue() const {
    // NaN has to be caught here: clamp() would let it through, and converting it to int is
    // undefined.
    if (!value_ || std::isnan(*value_))
        return 1;
    // The fraction is cut, not rounded: 2.9 gives 2, 0.2 is first raised to 1, and 12000 is
    // lowered to 9999.
    return int(std::trunc(std::clamp(*value_, 1.0, 9999.0)));
}

QList<SearchChangeRowViewModel> SearchChangesViewModel::selectedRows() const {
    QList<SearchChangeRowViewModel> selected;
    for (const SearchChangeRowViewModel& row : rows_->rows())
        if (row.isSelected)
            selected.append(row);
    return selected;
}

QList<SearchChangeItem> SearchChangesViewModel::changes() const {
    QList<SearchChangeItem> all;
    all.reserve(rows_->count());
    for (const SearchChangeRowViewModel& row : rows_->rows())
        all.append(row.change);
    return all;
}

QList<SearchChangeItem> SearchChangesViewModel::selectedChanges() const {
    QList<SearchChangeItem> selected;
    for (const SearchChangeRowViewModel& row : rows_->rows())
        if (row.isSelected)
            selected.append(row.change);
    return selected;
}

void SearchChangesViewModel::setRowSelected(int index, bool selected) {
    rows_->setSelected(index, selected);
}

void SearchChangesViewModel::resetForNewRoot() {
    // The listed paths are relative to the root being left, so they cannot stay under a new one.
    rows_->clear();
    setDisplayChanges(true);
}

void SearchChangesViewModel::startSearch() {
    if (!canStart())
        return;
    rows_->clear();
    // Computed once, so the whole run measures files against the same moment, however long the
    // walk takes.
    const QDateTime cutoff = ChangeCutoff::compute(periodValue(), unit(), clock_());
    // The options, file system and root are copied into locals because the work must not read this
    // object, whose settings may change while it runs.
    const bool recursive = recursive_;
    const bool useIgnore = useQbignore();
    const FileSystemPtr fileSystem = this->fileSystem();
    const QString root = rootPath();
    SearchRun::Work work = [fileSystem, root, cutoff, recursive, useIgnore](const SearchRun::Push& push,
                                                                            const CancellationToken& token) {
        SearchWalker::SkipTest skip;
        // The ignore rules are loaded inside the work with its token, so this step belongs to the
        // run and not to the caller.
        if (useIgnore && !root.isEmpty())
            skip = SearchRun::ignoreSkip(fileSystem, root, token);
        SearchWalker::run(
            fileSystem, root, recursive, skip,
            [&](const SearchHit& hit) {
                // Filtering here keeps unchanged files out of the batches.
                if (ChangeCutoff::isChangedFile(hit.entry, cutoff))
                    push(hit);
                return true;
            },
            token);
    };
    beginRun<QList<SearchHit>>(
        std::move(work), {}, [](QList<SearchHit>& batch, const SearchHit& hit) { batch.append(hit); },
        [this](QList<SearchHit> hits) { addResultRows(std::move(hits)); });
}

void SearchChangesViewModel::addResultRows(QList<SearchHit> hits) {
    const FileSystemPtr& fileSystem = this->fileSystem();
    const QString& root = rootPath();
    const QChar separator = fileSystem ? fileSystem->separator() : QLatin1Char('/');
    QList<SearchChangeRowViewModel> batch;
    batch.reserve(hits.size());
    for (SearchHit& hit : hits) {
        SearchChangeRowViewModel row;
        // Must come before the moves below, which leave the hit's path and name unspecified.
        // Without a file system the plain name stands in for the relative path.
        const QString relative = fileSystem
                                     ? SearchPaths::relative(root, hit.entry.path, hit.entry.name, separator)
                                     : hit.entry.name;
        row.change = SearchChangeItem{std::move(hit.entry), root, std::move(hit.directoryPath), relative};
        // The number goes on from batch to batch, so on a tie a later hit sorts behind an earlier
        // one.
        row.index = nextIndex_++;
        batch.append(std::move(row));
    }
    // Taken now because the batch may be moved away before countFound() needs its size.
    const int added = int(batch.size());
    // Without a sort column the list is in arrival order, so the whole batch can go to the end at
    // once.
    if (!columns_->sortIndex()) {
        rows_->append(std::move(batch));
    } else {
        for (SearchChangeRowViewModel& row : batch) {
            // The first row that sorts after the new one, so equal rows keep their arrival order.
            int low = 0;
            int high = rows_->count();
            while (low < high) {
                const int middle = low + (high - low) / 2;
                // The search relies on the list being sorted by this same comparison. For sizes
                // 10, 20, 20, 30 and a new 20 of the same name, middle is 2 and low becomes 3;
                // then middle is 3, the 30 sorts after, and the row goes in at 3.
                if (compareRows(rows_->at(middle), row) > 0)
                    high = middle;
                else
                    low = middle + 1;
            }
            rows_->insert(low, std::move(row));
        }
    }
    countFound(added);
}

// Compares the lower-case forms by code unit, not by locale, so "a" comes before "B". The result
// is reduced to -1, 0 or 1. The copy review sorts its texts with this method too.
int SearchChangesViewModel::compareText(const QString& a, const QString& b) {
    const int c = QString::compare(a.toLower(), b.toLower(), Qt::CaseSensitive);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

int SearchChangesViewModel::compareRows(const SearchChangeRowViewModel& a,
                                        const SearchChangeRowViewModel& b) const {
    const std::optional<int> column = columns_->sortIndex();
    if (!column)
        return compareValues(a.index, b.index);
    int c = 0;
    switch (*column) {
    case 0:
        c = compareText(a.name(), b.name());
        break;
    case 1:
        c = compareText(a.relativePath(), b.relativePath());
        break;
    case 2:
        c = compareValues(a.change.entry.size, b.change.entry.size);
        break;
    case 3: {
        const auto& left = a.change.entry.modified;
        const auto& right = b.change.entry.modified;
        // A file without a time sorts before one that has a time, and two without are equal here,
        // so neither empty value is read.
        if (!left || !right)
            c = compareValues(bool(left), bool(right));
        else
            c = compareValues(left->toMSecsSinceEpoch(), right->toMSecsSinceEpoch());
        break;
    }
    default:
        break;
    }
    // Only the chosen column is reversed. Sorted by size in either direction, "a" and "b" of 5
    // bytes each stay in the order a, b.
    if (columns_->sortDescending())
        c = -c;
    if (c != 0)
        return c;
    c = compareText(a.name(), b.name());
    if (c != 0)
        return c;
    // Arrival numbers settle what is left, so rows with different numbers do not compare as equal
    // and the binary insertion finds one definite place.
    return compareValues(a.index, b.index);
}

void SearchChangesViewModel::applySortOrder() {
    if (rows_->count() < 2)
        return;
    rows_->sortStable([this](const SearchChangeRowViewModel& a, const SearchChangeRowViewModel& b) {
        return compareRows(a, b) < 0;
    });
}

// Takes the rows off the list; the files themselves are not touched.
void SearchChangesViewModel::removeSelectedRows() {
    rows_->removeWhere([](const SearchChangeRowViewModel& row) { return row.isSelected; });
    showListCount(rows_->count());
    updateActionState();
}

Task<void> SearchChangesViewModel::addFileToQbignoreAsync() {
    QStringList patterns;
    for (const SearchChangeRowViewModel& row : rows_->rows())
        if (row.isSelected)
            patterns << QbignorePatterns::escapeLiteral(row.relativePath());
    return appendToQbignoreAsync(std::move(patterns));
}

Task<void> SearchChangesViewModel::addDirectoryToQbignoreAsync() {
    QStringList patterns;
    for (const SearchChangeRowViewModel& row : rows_->rows()) {
        if (!row.isSelected)
            continue;
        const QString& relative = row.relativePath();
        const qsizetype slash = relative.lastIndexOf(QLatin1Char('/'));
        // "src/a/b.txt" yields the folder "src/a/", while "b.txt" (no slash) and "/b.txt" (slash
        // at 0) have no folder below the root and are skipped.
        if (slash <= 0)
            continue;
        patterns << QbignorePatterns::escapeLiteral(relative.left(slash)) + QLatin1Char('/');
    }
    return appendToQbignoreAsync(std::move(patterns));
}

Task<void> SearchChangesViewModel::appendToQbignoreAsync(QStringList patterns) {
    // Copies, because the method suspends below and the root may have changed by the time it
    // resumes.
    const FileSystemPtr fileSystem = this->fileSystem();
    const QString root = rootPath();
    // Also ends the folder command when the selected files lie directly in the root and gave no
    // patterns.
    if (!fileSystem || root.isEmpty() || patterns.isEmpty())
        co_return;
    const bool useIgnore = useQbignore();
    struct Outcome {
        int added = 0;
        PathPredicate predicate;
    };
    Outcome outcome;
    std::exception_ptr error;
    try {
        auto appending =
            WorkerTask::run(this, CancellationToken::none(), [fileSystem, root, patterns, useIgnore] {
                const CancellationToken none = CancellationToken::none();
                // Comes first because the append needs the ignore file's path from this result.
                const DirectoryConfigPaths paths =
                    QbignoreStore::ensureDirectoryConfig(fileSystem.get(), root, none);
                Outcome result;
                // Counts the patterns that the store returns, not those handed in, so the status
                // text reports the store's own answer.
                result.added = int(
                    QbignoreStore::appendIgnorePatterns(fileSystem.get(), paths.ignorePath, patterns, none)
                        .size());
                if (useIgnore) {
                    // Loaded after the append so that the predicate is built from rules read after
                    // the new patterns were written. If the rules are unavailable it stays empty
                    // and no row is removed.
                    const DirectoryCopyRules rules =
                        QbignoreStore::loadDirectoryCopyRules(fileSystem.get(), root, none);
                    if (rules.available)
                        result.predicate = IgnorePredicate::build(fileSystem.get(), root, rules.patterns);
                }
                return result;
            });
        outcome = co_await std::move(appending);
    } catch (const OperationCanceled&) {
        co_return;
    } catch (const std::bad_alloc&) {
        // Running out of memory goes on to whoever awaits the task instead of being shown as a
        // qbignore error.
        throw;
    } catch (...) {
        // Kept for later because co_await is not allowed inside a catch block, and showing the
        // error has to wait.
        error = std::current_exception();
    }
    // After a failure the rows and the status text stay as they were.
    if (error) {
        if (errorSink_) {
            auto shown = errorSink_(loc("error.qbignore"), exceptionText(error));
            co_await std::move(shown);
        }
        co_return;
    }
    // The option is read again, since it may have been switched off during the wait; the rows then
    // stay, although the patterns have been written.
    if (useQbignore() && outcome.predicate) {
        const PathPredicate predicate = outcome.predicate;
        rows_->removeWhere([&predicate](const SearchChangeRowViewModel& row) {
            // Tests the whole list, so unselected rows that match the rules disappear as well.
            return (*predicate)(row.change.sourcePath());
        });
    }
    setStatusText(countText("dialog.search_changes.qbignore_added", outcome.added));
    updateActionState();
}

void SearchChangesViewModel::requestCopy() {
    if (rows_->count() == 0) {
        updateActionState();
        return;
    }
    // Sends every row in list order, whether selected or not.
    Q_EMIT copyRequested(SearchChangesCopyRequest{changes(), displayChanges_});
}

void SearchChangesViewModel::activateRow(const SearchChangeRowViewModel& row) {
    activate(row.change.directoryPath, row.change.entry.name);
}

void SearchChangesViewModel::retranslate() {
    // Replacing the labels can make a bound drop-down write back another index, so the choice is
    // saved first. It is then restored directly and announced even if unchanged, which the setter
    // would not do.
    const int index = unitIndex_;
    rebuildUnitLabels();
    unitIndex_ = index;
    Q_EMIT propertyChanged(QStringLiteral("UnitIndex"));
    Q_EMIT propertyChanged(QStringLiteral("SearchButtonText"));
}

void SearchChangesViewModel::updateActionState() {
    const bool hasRows = rows_->count() > 0;
    const bool anySelected = rows_->selectedCount() > 0;
    bool inSubdirectory = false;
    if (anySelected)
        for (const SearchChangeRowViewModel& row : rows_->rows())
            if (row.isSelected && row.relativePath().indexOf(QLatin1Char('/'), 1) > 0) {
                inSubdirectory = true;
                break;
            }
    // The row commands below stay off during a search, while batches may still be changing the
    // list.
    const bool idle = !isSearching();
    setRemoveEnabled(hasRows && anySelected && idle);
    set(addFileEnabled_, anySelected && idle, "AddFileEnabled");
    set(addDirectoryEnabled_, inSubdirectory && idle, "AddDirectoryEnabled");
    set(copyEnabled_, hasRows && idle, "CopyEnabled");
    set(displayChangesEnabled_, hasRows && idle, "DisplayChangesEnabled");
    updateSearchEnabled();
}

} // namespace qb
