// FilePanelViewModel: rows, cursor, selection, name filter, inline rename and drop
// feedback. Split from FilePanelViewModel.cpp by responsibility.
#include "app/viewmodels/FilePanelViewModel.h"

#include "app/viewmodels/PanelRowViewModel.h"
#include "app/viewmodels/WorkerTask.h"
#include "core/Exception.h"

#include <algorithm>
#include <qcoro/qcorotimer.h>

namespace qb {

// Keeps the panel's row state in step with the listing. Marks are stored by entry id in marks_,
// together with the listing generation they belong to, so they survive sorting and filtering,
// while the cursor, anchor and drop target are plain row numbers that have to be set again after a
// rebuild. Row 0 stands apart from the entries: its mark lives in summaryMarked_, and the visible
// entry at index i is shown in row i + 1. Filter changes pass through setFilter, on the spot or by
// way of filterAsync, and end in showFilteredRows, which rebuilds the rows and places the cursor
// again. Paths that have no entry wait in pendingPaths_ until setFilter finds one for them.
std::optional<FileEntry> FilePanelViewModel::entryUnderCursor() const {
    if (cursorRow_ < 0)
        return std::nullopt;
    return listing_.entryAt(cursorRow_);
}

// An empty filter counts as having matches even over an empty directory, so false means that the
// typed text hides everything.
bool FilePanelViewModel::filterHasMatches() const {
    return filterText_.isEmpty() || !listing_.visibleEntries().isEmpty();
}

void FilePanelViewModel::setPageRows(int value) {
    if (pageRows_ == value)
        return;
    pageRows_ = value;
    Q_EMIT pageRowsChanged();
}

void FilePanelViewModel::setIconColumns(int value) {
    if (iconColumns_ == value)
        return;
    iconColumns_ = value;
    Q_EMIT iconColumnsChanged();
}

// Changes only the number and its signal. The highlight on row objects is setCursor's work;
// rebuildRowsKeeping comes here directly with -1 because the old row objects are already being
// dropped.
void FilePanelViewModel::setCursorRowValue(int row) {
    if (cursorRow_ == row)
        return;
    cursorRow_ = row;
    Q_EMIT cursorRowChanged();
}

// --- Row objects and marks -------------------------------------------------------

PanelRowViewModel* FilePanelViewModel::makeRow(qsizetype index) const {
    auto* row = new PanelRowViewModel(int(index), listing_.row(index), const_cast<FilePanelViewModel*>(this));
    row->setIsCursor(index == cursorRow_);
    row->setIsSelected(isRowSelected(int(index)));
    row->setIsDropTarget(index == dropTargetRow_);
    return row;
}

// Touches just the row objects that exist already; a row made later reads its mark in makeRow.
// Call it after changing marks in bulk, since setEntryMarked does not update row objects.
void FilePanelViewModel::syncMadeRows() {
    for (const qsizetype index : rows_.madeRows())
        rows_.made(index)->setIsSelected(isRowSelected(int(index)));
}

// Sizes marks_ to the current entries and stamps it with their generation. Ids from an earlier
// generation may name other entries, so marks cannot be carried over by id; callers that want to
// keep them go through paths.
void FilePanelViewModel::resetMarks() {
    marks_.assign(size_t(listing_.entryCount()), 0);
    marksGeneration_ = listing_.generation();
    summaryMarked_ = false;
}

// Marks left from another generation are dropped before the write, so a stale mark is never mixed
// with a new one. An id outside the entries, such as -1 for a row without an entry, is ignored.
void FilePanelViewModel::setEntryMarked(qsizetype id, bool marked) {
    if (marksGeneration_ != listing_.generation() || marks_.size() != size_t(listing_.entryCount()))
        resetMarks();
    if (id >= 0 && size_t(id) < marks_.size())
        marks_[size_t(id)] = marked;
}

// An entry is hidden when it has an id but rowOfId gives no row for it. Without a filter in the
// listing there is nothing to look for, and the walk over the marks is spared.
void FilePanelViewModel::unmarkHiddenEntries() {
    if (listing_.filter().isEmpty())
        return;
    for (size_t id = 0; id < marks_.size(); ++id) {
        if (marks_[id] && listing_.rowOfId(qsizetype(id)) < 0)
            marks_[id] = 0;
    }
}

bool FilePanelViewModel::isRowSelected(int row) const {
    if (row < 0 || row >= rowCount())
        return false;
    if (row == 0)
        return summaryMarked_;
    return isEntryMarked(listing_.idOfRow(row));
}

QList<int> FilePanelViewModel::selectedRows() const {
    QList<int> rows;
    for (int row = 0; row < rowCount(); ++row) {
        if (isRowSelected(row))
            rows.append(row);
    }
    return rows;
}

// Collects what is selected but has no row: paths still waiting for an entry, and marked entries
// the filter hides. The set removes duplicates between the two.
QSet<QString> FilePanelViewModel::pendingSelection() const {
    QSet<QString> paths = pendingPaths_;
    for (size_t id = 0; id < marks_.size(); ++id) {
        if (marks_[id] && listing_.rowOfId(qsizetype(id)) < 0)
            paths.insert(listing_.entryById(qsizetype(id)).path);
    }
    return paths;
}

// --- Cursor and selection ---------------------------------------------------------

bool FilePanelViewModel::setCursor(int row, bool setAnchor) {
    if (row < 0 || row >= rowCount())
        return false;
    // The old row is found through cursorRow_, so its flag has to be cleared before
    // setCursorRowValue overwrites the number.
    if (PanelRowViewModel* old = rows_.made(cursorRow_))
        old->setIsCursor(false);
    if (PanelRowViewModel* current = rows_.made(row))
        current->setIsCursor(true);
    // The id is remembered beside the row number because a sort or filter changes the row but not
    // the id; rebuildRowsKeeping uses it to find the entry again.
    cursorId_ = listing_.idOfRow(row);
    setCursorRowValue(row);
    // Plain moves restart range selection at the new row. Range extension and single toggles pass
    // false, so the anchor stays where it was.
    if (setAnchor)
        selectionAnchor_ = row;
    Q_EMIT scrollToRowRequested(row);
    updateInfo();
    return true;
}

// Targets are clamped to the existing rows instead of wrapping. With 9 rows in a grid of 4 columns
// and the cursor on row 6, Up gives 2 and Down gives min(10, 8) = 8. Left and Right give no target
// outside the icon view, so the caller can report the key as unused.
std::optional<int> FilePanelViewModel::navigationTargetRow(PanelNavigationKey key) const {
    const int rows = rowCount();
    if (rows <= 0)
        return std::nullopt;
    // With no cursor the move is counted from row 0, so Down in a list lands on row 1. The page
    // size and column count are raised to at least 1 so that a view that has not reported them
    // still lets the keys move.
    const int c = std::max(cursorRow_, 0);
    const int page = std::max(pageRows_, 1);
    const bool iconGrid = isIconsView();
    const int step = iconGrid ? std::max(iconColumns_, 1) : 1;
    switch (key) {
    case PanelNavigationKey::Up:
        return std::max(c - step, 0);
    case PanelNavigationKey::Down:
        return std::min(c + step, rows - 1);
    case PanelNavigationKey::Left:
        return iconGrid ? std::optional<int>(std::max(c - 1, 0)) : std::nullopt;
    case PanelNavigationKey::Right:
        return iconGrid ? std::optional<int>(std::min(c + 1, rows - 1)) : std::nullopt;
    case PanelNavigationKey::Home:
        return 0;
    case PanelNavigationKey::End:
        return rows - 1;
    case PanelNavigationKey::PageUp:
        return std::max(c - page, 0);
    case PanelNavigationKey::PageDown:
        return std::min(c + page, rows - 1);
    }
    return std::nullopt;
}

bool FilePanelViewModel::moveCursor(PanelNavigationKey key) {
    const std::optional<int> target = navigationTargetRow(key);
    return target && setCursor(*target, true);
}

bool FilePanelViewModel::extendSelection(PanelNavigationKey key) {
    const std::optional<int> target = navigationTargetRow(key);
    return target && extendSelectionTo(*target);
}

// Replaces the shown selection with the range between the anchor and the target. With the anchor
// on 5, a target of 2 marks rows 2 to 5, and a following target of 7 marks 5 to 7, because the
// anchor does not move.
bool FilePanelViewModel::extendSelectionTo(int target) {
    if (target < 0 || target >= rowCount())
        return false;
    // Without a cursor there is no start for a range, so the first call only places the cursor and
    // the anchor and marks nothing.
    if (cursorRow_ < 0)
        return setCursor(target, true);
    if (!selectionAnchor_)
        selectionAnchor_ = cursorRow_;
    int lo = std::min(*selectionAnchor_, target);
    const int hi = std::max(*selectionAnchor_, target);
    // The parent row cannot be selected. If the anchor and the target are both row 0, lo becomes 1
    // while hi stays 0, and the loop below marks nothing.
    if (hasParentRow() && lo == 0)
        lo = 1;
    clearSelectedRows();
    for (int row = lo; row <= hi; ++row)
        setRowSelected(row, true);
    setCursor(target, false);
    return true;
}

bool FilePanelViewModel::toggleRowSelection(int row) {
    if (row < 0 || row >= rowCount())
        return false;
    // On the parent row the mark is left alone, but the cursor still moves there and the call
    // counts as handled.
    if (!(row == 0 && hasParentRow()))
        setRowSelected(row, !isRowSelected(row));
    setCursor(row, false);
    updateInfo();
    return true;
}

bool FilePanelViewModel::toggleCurrentSelection(bool moveDown) {
    if (cursorRow_ < 0 || cursorRow_ >= rowCount() || (cursorRow_ == 0 && hasParentRow()))
        return false;
    setRowSelected(cursorRow_, !isRowSelected(cursorRow_));
    if (moveDown) {
        // On the last row there is no neighbour: the mark is still toggled and the cursor stays.
        if (const std::optional<int> next = neighborEntryRow(cursorRow_, 1))
            setCursor(*next, true);
    }
    updateInfo();
    return true;
}

// Works row by row, so marks on entries hidden by the filter keep their state. The parent row is
// left out; a first row that is not a parent row has its own mark flipped.
bool FilePanelViewModel::invertSelection() {
    if (!hasParentRow())
        summaryMarked_ = !summaryMarked_;
    for (int row = 1; row < rowCount(); ++row) {
        const qsizetype id = listing_.idOfRow(row);
        setEntryMarked(id, !isEntryMarked(id));
    }
    syncMadeRows();
    updateInfo();
    return true;
}

bool FilePanelViewModel::selectAllEntries() {
    if (!hasParentRow() && rowCount() > 0)
        summaryMarked_ = true;
    for (int row = 1; row < rowCount(); ++row)
        setEntryMarked(listing_.idOfRow(row), true);
    syncMadeRows();
    updateInfo();
    return true;
}

// Drops hidden marks and waiting paths too, unlike clearSelectedRows, which clears just what is
// shown.
void FilePanelViewModel::clearSelection() {
    pendingPaths_.clear();
    resetMarks();
    syncMadeRows();
    selectionAnchor_.reset();
    updateInfo();
}

// Replaces the whole selection and returns how many entries were newly marked. A path that is
// unknown, hidden by the filter or repeated is not counted: two equal paths of one shown entry
// give 1. The cursor stays where it is.
int FilePanelViewModel::selectEntriesByPaths(const QStringList& paths) {
    pendingPaths_.clear();
    resetMarks();
    int marked = 0;
    for (const QString& path : paths) {
        const qsizetype id = listing_.idOfPath(path);
        if (id >= 0 && listing_.rowOfId(id) >= 0 && !isEntryMarked(id)) {
            setEntryMarked(id, true);
            ++marked;
        }
    }
    syncMadeRows();
    updateInfo();
    return marked;
}

bool FilePanelViewModel::selectEntryByName(const QString& name) {
    const QList<FileEntry>& visible = listing_.visibleEntries();
    // The first visible entry with exactly this name wins, and its list index becomes a row by
    // adding 1 for row 0.
    for (qsizetype i = 0; i < visible.size(); ++i) {
        if (visible.at(i).name == name)
            return setCursor(int(i + 1), true);
    }
    return false;
}

bool FilePanelViewModel::selectPreferredRow(std::optional<int> preferredRow) {
    if (!preferredRow)
        return setCursor(0, true);
    const int rows = rowCount();
    // The first entry is preferred over the parent row when there is one. With a parent row and 5
    // rows, a preferred row of 0 becomes 1 and one of 9 becomes 4; with the parent row alone the
    // result is 0.
    const int first = hasParentRow() && rows > 1 ? 1 : 0;
    return setCursor(std::clamp(*preferredRow, first, std::max(rows - 1, first)), true);
}

std::optional<int> FilePanelViewModel::neighborEntryRow(int row, int step) const {
    // A zero step has to be refused here, because the loop below would never leave a parent row at
    // 0.
    if (step == 0)
        return std::nullopt;
    int r = row + step;
    // Skips the parent row in the direction of travel. From row 1 with step -1 it passes 0,
    // reaches -1 and gives no neighbour.
    while (r == 0 && hasParentRow())
        r += step;
    if (r < 0 || r >= rowCount())
        return std::nullopt;
    return r;
}

void FilePanelViewModel::setRowSelected(int row, bool selected) {
    if (row < 0 || row >= rowCount())
        return;
    if (row == 0)
        summaryMarked_ = selected;
    else
        setEntryMarked(listing_.idOfRow(row), selected);
    if (PanelRowViewModel* object = rows_.made(row))
        object->setIsSelected(selected);
}

// Clears shown rows only, so a range extended under a filter does not lose the marks of hidden
// entries.
void FilePanelViewModel::clearSelectedRows() {
    summaryMarked_ = false;
    for (int row = 1; row < rowCount(); ++row)
        setEntryMarked(listing_.idOfRow(row), false);
    syncMadeRows();
}

// Returns shown, marked entries in row order. Row 0 is never part of it, even when summaryMarked_
// is set, and hidden marked entries are reported by pendingSelection instead.
QList<FileEntry> FilePanelViewModel::selectedEntries() const {
    QList<FileEntry> entries;
    const QList<FileEntry>& visible = listing_.visibleEntries();
    for (int row = 1; row < rowCount() && row <= visible.size(); ++row) {
        if (isEntryMarked(listing_.idOfRow(row)))
            entries.append(visible.at(row - 1));
    }
    return entries;
}

int FilePanelViewModel::rowOf(const QString& path) const {
    const qsizetype row = listing_.rowOfId(listing_.idOfPath(path));
    return row < rowCount() ? int(row) : -1;
}

// Translates ids into paths, which are the only link between two sets of entries. It must
// therefore run while the old entries are still in the listing; the result is handed to
// rebuildRowsKeeping after the change.
FilePanelViewModel::SelectionSnapshot FilePanelViewModel::captureSelection() const {
    SelectionSnapshot snapshot;
    if (cursorRow_ == 0) {
        snapshot.cursorOnFirstRow = true;
    } else if (const std::optional<FileEntry> entry = entryUnderCursor()) {
        snapshot.cursorPath = entry->path;
    }
    // Marks of another generation would be resolved to the wrong entries, so in that case only the
    // cursor is captured.
    if (marksGeneration_ != listing_.generation())
        return snapshot;
    for (size_t id = 0; id < marks_.size(); ++id) {
        if (!marks_[id])
            continue;
        const QString& path = listing_.entryById(qsizetype(id)).path;
        // Shown and hidden marks are kept apart because the rebuild treats them differently when
        // an entry's visibility changes. Paths already in pendingPaths_ are not copied, as the
        // rebuild leaves that set in place.
        if (listing_.rowOfId(qsizetype(id)) >= 0)
            snapshot.markedPaths.append(path);
        else
            snapshot.pendingPaths.append(path);
    }
    return snapshot;
}

void FilePanelViewModel::rebuildRows(bool keep) {
    rebuildRowsKeeping(keep, nullptr);
}

// Pass a snapshot when the entries were replaced and null when they were only sorted or filtered.
// Marks are settled before the row objects are reset, since makeRow reads them, and the cursor is
// restored last, once rowsChanged has told the views about the new rows.
void FilePanelViewModel::rebuildRowsKeeping(bool keep, const SelectionSnapshot* before) {
    // Within one set of entries (a sort, a filter) the marks are kept by entry id and
    // need no work at all; the cursor is found again by the id of its entry. Over new
    // entries the paths taken before the change are looked up in the path index the
    // listing builds once.
    const bool sameEntries =
        marksGeneration_ == listing_.generation() && marks_.size() == size_t(listing_.entryCount());
    const bool cursorOnFirstRow = keep && (before ? before->cursorOnFirstRow : cursorRow_ == 0);
    qsizetype cursorId = -1;
    if (keep && !cursorOnFirstRow) {
        // With no marked paths to restore, the cursor's is the only path looked up, so it is
        // searched for directly instead of through the index.
        if (before && before->cursorPath)
            cursorId = before->markedPaths.isEmpty() && before->pendingPaths.isEmpty()
                           ? listing_.scanIdOfPath(*before->cursorPath)
                           : listing_.idOfPath(*before->cursorPath);
        else if (!before && sameEntries && cursorRow_ > 0)
            cursorId = cursorId_;
    }

    if (!sameEntries) {
        resetMarks();
        if (keep && before) {
            for (const QString& path : before->markedPaths) {
                const qsizetype id = listing_.idOfPath(path);
                // A path that was selected and shown is marked again only if its entry has a row
                // now; one that has vanished or become hidden is dropped.
                if (id >= 0 && listing_.rowOfId(id) >= 0)
                    marks_[size_t(id)] = 1;
            }
            for (const QString& path : before->pendingPaths) {
                const qsizetype id = listing_.idOfPath(path);
                // A hidden entry gets its mark back by id. A path without an entry, or whose entry
                // now has a row, goes to pendingPaths_ and is not marked here.
                if (id >= 0 && listing_.rowOfId(id) < 0)
                    marks_[size_t(id)] = 1;
                else
                    pendingPaths_.insert(path);
            }
        }
    } else if (!keep) {
        // The rows lose their marks; entries the filter hides stay pending.
        for (size_t id = 0; id < marks_.size(); ++id) {
            if (marks_[id] && listing_.rowOfId(qsizetype(id)) >= 0)
                marks_[id] = 0;
        }
    }
    summaryMarked_ = false;
    selectionAnchor_.reset();
    if (dropTargetRow_ != -1) {
        dropTargetRow_ = -1;
        Q_EMIT dropTargetRowChanged();
    }

    // Views drop their pointers when rowsChanged arrives; the old rows go with the next
    // turn of the event loop.
    for (const qsizetype index : rows_.madeRows())
        rows_.made(index)->deleteLater();
    rows_.reset(this, listing_.rowCount());
    // The cursor is cleared before rowsChanged, so row objects made while views react to the
    // signal do not carry a highlight from the old numbering.
    cursorId_ = -1;
    setCursorRowValue(-1);
    Q_EMIT rowsChanged();

    if (cursorOnFirstRow) {
        setCursor(0, true);
    } else if (cursorId >= 0) {
        const qsizetype row = listing_.rowOfId(cursorId);
        if (row >= 0)
            setCursor(int(row), true);
    }
}

// Refreshes the contents of existing row objects without replacing them, so the cursor, the marks
// and the views' pointers stay valid. It suits changes of texts or summary, not changes of row
// order or count. An index past the current rows is skipped.
void FilePanelViewModel::publishRows() {
    for (const qsizetype index : rows_.madeRows()) {
        if (index < listing_.rowCount())
            rows_.made(index)->setRow(listing_.row(index));
    }
    Q_EMIT summaryChanged();
}

// --- Name filter ----------------------------------------------------------------

bool FilePanelViewModel::appendToFilter(const QString& text) {
    if (text.isEmpty() || content_ != PanelContent::Files)
        return false;
    setFilter(filterText_ + text);
    return true;
}

bool FilePanelViewModel::backspaceFilter() {
    if (filterText_.isEmpty())
        return false;
    setFilter(filterText_.left(filterText_.size() - 1));
    return true;
}

bool FilePanelViewModel::clearFilter() {
    if (filterText_.isEmpty())
        return false;
    setFilter(QString());
    return true;
}

void FilePanelViewModel::setFilter(const QString& text) {
    // What stays selected is every marked entry, shown or hidden, plus pending paths:
    // the marks are kept by entry, so entries the new filter hides become the pending
    // selection and entries it shows again carry their marks again, without a single
    // path being looked up. Pending paths that name an entry become its mark.
    if (marksGeneration_ != listing_.generation())
        resetMarks();
    for (auto it = pendingPaths_.begin(); it != pendingPaths_.end();) {
        const qsizetype id = listing_.idOfPath(*it);
        if (id >= 0) {
            marks_[size_t(id)] = 1;
            it = pendingPaths_.erase(it);
        } else {
            ++it;
        }
    }
    const bool changed = filterText_ != text;
    filterText_ = text;
    // Stopped before either path is taken, so that an older run cannot later replace the rows of
    // this newer text.
    stopFilterRun();
    // A large listing is filtered on the pool while the rows of the last text stay on
    // screen; clearing the filter or repeating the text costs nothing, so it stays here.
    if (text.isEmpty() || text == listing_.filter() || listing_.entryCount() < backgroundFilterEntries_) {
        listing_.setFilter(text);
        if (changed)
            Q_EMIT filterTextChanged();
        showFilteredRows();
        return;
    }
    if (changed)
        Q_EMIT filterTextChanged();
    filterCancellation_ = std::make_shared<CancellationSource>();
    filterAsync(text, filterGeneration_, filterCancellation_);
}

void FilePanelViewModel::showFilteredRows() {
    rebuildRows(true);
    // The cursor's entry may have been filtered out, leaving no cursor. While a filter is active
    // the parent row is left as well, so the first match is current as soon as the user types; if
    // nothing matches, selectPreferredRow falls back to row 0.
    if (cursorRow_ < 0 || (!filterText_.isEmpty() && cursorRow_ == 0 && hasParentRow()))
        selectPreferredRow(0);
    Q_EMIT filterHasMatchesChanged();
    updateInfo();
}

// The generation and the cancellation do different jobs. Cancelling ends work still going on,
// while the raised generation rejects a result that was finished before the cancellation was
// noticed.
void FilePanelViewModel::stopFilterRun() {
    ++filterGeneration_;
    if (filterCancellation_) {
        filterCancellation_->cancel();
        filterCancellation_.reset();
    }
}

// Filters off the user interface thread and adopts the result only if it still fits the listing.
// The filter run is taken anew on every pass, so a repeat works on the entries as they are then.
Task<void> FilePanelViewModel::filterAsync(QString text, quint32 generation,
                                           std::shared_ptr<CancellationSource> source) {
    const CancellationToken token = source->token();
    for (;;) {
        PanelListing::FilterResult result;
        try {
            auto filtering = WorkerTask::run(
                this, token,
                [run = listing_.filterRun(text)](const CancellationToken& token) { return run.run(token); });
            result = co_await std::move(filtering);
            // The rows change on a later turn of the event loop, never inside the key
            // press that started the run, however quick the run was.
            auto turn = QCoro::sleepFor(std::chrono::milliseconds(0));
            co_await std::move(turn);
        } catch (const OperationCanceled&) {
            // While the scope is stopping, the cancellation has to travel on to it; otherwise it
            // just means that the text changed again.
            if (TaskScope::isStopping())
                throw;
            co_return; // a later keystroke took over
        }
        // The text may have changed during either wait, so this comes after the last one. From
        // here to the adoption nothing is awaited, and the generation cannot fall behind.
        if (generation != filterGeneration_)
            co_return;
        // The rows the run replaces hold a copy of each shown entry: they are let go on
        // the pool, not one by one here.
        QList<FileEntry> shown = listing_.visibleEntries();
        if (listing_.adoptFilter(std::move(result))) {
            WorkerTask::release(std::move(shown));
            break;
        }
        // The entries were replaced or sorted while the run went on: filter them again.
    }
    // The generation still matches, so the source being dropped here belongs to this run and not
    // to a newer one.
    filterCancellation_.reset();
    showFilteredRows();
}

// selectEntriesByPaths clears the old selection and marks the shown entries; the loop then adds
// what it passes over, hidden entries as marks and unknown paths as pending. An empty set leaves
// the present selection untouched.
void FilePanelViewModel::restoreSelection(const QSet<QString>& paths) {
    if (paths.isEmpty())
        return;
    selectEntriesByPaths(QStringList(paths.cbegin(), paths.cend()));
    for (const QString& path : paths) {
        const qsizetype id = listing_.idOfPath(path);
        if (id < 0)
            pendingPaths_.insert(path);
        else if (listing_.rowOfId(id) < 0)
            setEntryMarked(id, true);
    }
}

void FilePanelViewModel::resetFilter() {
    const bool changed = !filterText_.isEmpty();
    stopFilterRun();
    // Hidden entries can be told apart only while the old filter is still in the listing. Done
    // after setFilter, this would find none, and marks the user could not see would turn up as
    // selected rows.
    unmarkHiddenEntries();
    pendingPaths_.clear();
    filterText_.clear();
    listing_.setFilter(QString());
    if (changed)
        Q_EMIT filterTextChanged();
    // The row objects are not rebuilt here, so the caller has to follow with a rebuild before the
    // views match the unfiltered listing.
    Q_EMIT filterHasMatchesChanged();
}

// --- Inline rename --------------------------------------------------------------

void FilePanelViewModel::setRenameState(std::optional<FileEntry> entry, const QString& text,
                                        int selectionLength, int row) {
    if (renameText_ != text) {
        renameText_ = text;
        Q_EMIT renameTextChanged();
    }
    if (renameSelectionLength_ != selectionLength) {
        renameSelectionLength_ = selectionLength;
        Q_EMIT renameSelectionLengthChanged();
    }
    if (renameRow_ != row) {
        renameRow_ = row;
        Q_EMIT renameRowChanged();
    }
    const bool wasRenaming = renameEntry_.has_value();
    renameEntry_ = std::move(entry);
    // Also signalled when one rename directly follows another, where the flag stays true but the
    // entry is a different one.
    if (wasRenaming != renameEntry_.has_value() || renameEntry_)
        Q_EMIT isRenamingChanged();
}

bool FilePanelViewModel::startInlineRename() {
    // A second request during a rename only returns focus to the editor, so text already typed is
    // kept.
    if (isRenaming()) {
        Q_EMIT renameEditorFocusRequested();
        return true;
    }
    if (cursorRow_ < 0 || (cursorRow_ == 0 && hasParentRow()))
        return false;
    const std::optional<FileEntry> entry = entryUnderCursor();
    if (!entry)
        return false;
    Q_EMIT scrollToRowRequested(cursorRow_);
    setRenameState(entry, entry->name, renameCursorPosition(*entry), cursorRow_);
    return true;
}

// Gives the length of the part selected at the start, leaving out the last extension: 11 for
// "archive.tar.gz", which selects "archive.tar". A leading dot is no extension, so ".profile" is
// selected whole, as are directory names.
int FilePanelViewModel::renameCursorPosition(const FileEntry& entry) {
    if (!entry.isDir()) {
        const qsizetype dot = entry.name.lastIndexOf(QLatin1Char('.'));
        if (dot > 0)
            return int(dot);
    }
    return int(entry.name.size());
}

void FilePanelViewModel::finishInlineRename(bool commit, std::optional<QString> text) {
    if (!renameEntry_)
        return;
    // The entry and the text are copied first, because the state is cleared before renameRequested
    // goes out. A handler of that signal thus sees no rename in progress and may start another.
    const FileEntry entry = *renameEntry_;
    const QString newName = text ? *text : renameText_;
    renameRow_ = -1;
    Q_EMIT renameRowChanged();
    renameEntry_.reset();
    Q_EMIT isRenamingChanged();
    // An unchanged name ends the edit without a request, the same as a cancelled one.
    if (commit && newName != entry.name)
        Q_EMIT renameRequested(RenameRequest{entry, newName});
}

// --- Drop feedback and paste ------------------------------------------------------

void FilePanelViewModel::setDropTarget(const PanelDropTarget& target, const QString& hint) {
    if (dropHint_ != hint) {
        dropHint_ = hint;
        Q_EMIT dropHintChanged();
    }
    // A target row that no longer exists becomes -1, meaning no row. It does not turn into a panel
    // target, which needs a negative row in the request itself.
    const int row = target.hasTarget && target.row >= 0 && target.row < rowCount() ? target.row : -1;
    if (row != dropTargetRow_) {
        if (PanelRowViewModel* old = rows_.made(dropTargetRow_))
            old->setIsDropTarget(false);
        dropTargetRow_ = row;
        if (PanelRowViewModel* current = rows_.made(row))
            current->setIsDropTarget(true);
        Q_EMIT dropTargetRowChanged();
    }
    const bool panelTarget = target.hasTarget && target.row < 0;
    if (isPanelDropTarget_ != panelTarget) {
        isPanelDropTarget_ = panelTarget;
        Q_EMIT isPanelDropTargetChanged();
    }
}

bool FilePanelViewModel::requestPaste() {
    if (content_ != PanelContent::Files)
        return false;
    Q_EMIT pasteRequested();
    return true;
}

} // namespace qb
