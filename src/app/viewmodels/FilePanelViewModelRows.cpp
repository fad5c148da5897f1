// FilePanelViewModel: rows, cursor, selection, name filter, inline rename and drop
// feedback. Split from FilePanelViewModel.cpp by responsibility.
#include "app/viewmodels/FilePanelViewModel.h"

#include "app/viewmodels/PanelRowViewModel.h"
#include "core/Exception.h"

#include <algorithm>

namespace qb {

std::optional<FileEntry> FilePanelViewModel::entryUnderCursor() const {
    if (cursorRow_ < 0)
        return std::nullopt;
    return listing_.entryAt(cursorRow_);
}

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

void FilePanelViewModel::setCursorRowValue(int row) {
    if (cursorRow_ == row)
        return;
    cursorRow_ = row;
    Q_EMIT cursorRowChanged();
}

bool FilePanelViewModel::setCursor(int row, bool setAnchor) {
    if (row < 0 || row >= rowCount())
        return false;
    if (cursorRow_ >= 0 && cursorRow_ < rowCount())
        rows_[cursorRow_]->setIsCursor(false);
    rows_[row]->setIsCursor(true);
    setCursorRowValue(row);
    if (setAnchor)
        selectionAnchor_ = row;
    Q_EMIT scrollToRowRequested(row);
    updateInfo();
    return true;
}

std::optional<int> FilePanelViewModel::navigationTargetRow(PanelNavigationKey key) const {
    const int rows = rowCount();
    if (rows <= 0)
        return std::nullopt;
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

bool FilePanelViewModel::extendSelectionTo(int target) {
    if (target < 0 || target >= rowCount())
        return false;
    if (cursorRow_ < 0)
        return setCursor(target, true);
    if (!selectionAnchor_)
        selectionAnchor_ = cursorRow_;
    int lo = std::min(*selectionAnchor_, target);
    const int hi = std::max(*selectionAnchor_, target);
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
    if (!(row == 0 && hasParentRow()))
        setRowSelected(row, !selectedRows_.contains(row));
    setCursor(row, false);
    updateInfo();
    return true;
}

bool FilePanelViewModel::toggleCurrentSelection(bool moveDown) {
    if (cursorRow_ < 0 || cursorRow_ >= rowCount() || (cursorRow_ == 0 && hasParentRow()))
        return false;
    setRowSelected(cursorRow_, !selectedRows_.contains(cursorRow_));
    if (moveDown) {
        if (const std::optional<int> next = neighborEntryRow(cursorRow_, 1))
            setCursor(*next, true);
    }
    updateInfo();
    return true;
}

bool FilePanelViewModel::invertSelection() {
    for (int row = 0; row < rowCount(); ++row) {
        if (!(row == 0 && hasParentRow()))
            setRowSelected(row, !selectedRows_.contains(row));
    }
    updateInfo();
    return true;
}

bool FilePanelViewModel::selectAllEntries() {
    for (int row = 0; row < rowCount(); ++row) {
        if (!(row == 0 && hasParentRow()))
            setRowSelected(row, true);
    }
    updateInfo();
    return true;
}

void FilePanelViewModel::clearSelection() {
    pendingSelection_.clear();
    clearSelectedRows();
    selectionAnchor_.reset();
    updateInfo();
}

int FilePanelViewModel::selectEntriesByPaths(const QStringList& paths) {
    pendingSelection_.clear();
    const QSet<QString> wanted(paths.cbegin(), paths.cend());
    clearSelectedRows();
    int marked = 0;
    for (int row = 0; row < rowCount(); ++row) {
        const std::optional<FileEntry>& entry = rows_[row]->row().entry;
        if (entry && wanted.contains(entry->path)) {
            setRowSelected(row, true);
            ++marked;
        }
    }
    updateInfo();
    return marked;
}

bool FilePanelViewModel::selectEntryByName(const QString& name) {
    for (int row = 0; row < rowCount(); ++row) {
        const std::optional<FileEntry>& entry = rows_[row]->row().entry;
        if (entry && entry->name == name)
            return setCursor(row, true);
    }
    return false;
}

bool FilePanelViewModel::selectPreferredRow(std::optional<int> preferredRow) {
    if (!preferredRow)
        return setCursor(0, true);
    const int rows = rowCount();
    const int first = hasParentRow() && rows > 1 ? 1 : 0;
    return setCursor(std::clamp(*preferredRow, first, std::max(rows - 1, first)), true);
}

std::optional<int> FilePanelViewModel::neighborEntryRow(int row, int step) const {
    if (step == 0)
        return std::nullopt;
    int r = row + step;
    while (r == 0 && hasParentRow())
        r += step;
    if (r < 0 || r >= rowCount())
        return std::nullopt;
    return r;
}

void FilePanelViewModel::setRowSelected(int row, bool selected) {
    if (row < 0 || row >= rowCount())
        return;
    if (selected)
        selectedRows_.insert(row);
    else
        selectedRows_.remove(row);
    rows_[row]->setIsSelected(selected);
}

void FilePanelViewModel::clearSelectedRows() {
    for (int row : std::as_const(selectedRows_)) {
        if (row >= 0 && row < rowCount())
            rows_[row]->setIsSelected(false);
    }
    selectedRows_.clear();
}

QList<FileEntry> FilePanelViewModel::selectedEntries() const {
    QList<FileEntry> entries;
    for (const PanelRowViewModel* row : rows_) {
        if (row->isSelected() && row->row().entry)
            entries.append(*row->row().entry);
    }
    return entries;
}

QSet<QString> FilePanelViewModel::selectedPaths() const {
    QSet<QString> paths;
    for (const FileEntry& entry : selectedEntries())
        paths.insert(entry.path);
    return paths;
}

int FilePanelViewModel::rowOf(const QString& path) const {
    for (int row = 0; row < rowCount(); ++row) {
        const std::optional<FileEntry>& entry = rows_[row]->row().entry;
        if (entry && entry->path == path)
            return row;
    }
    return -1;
}

void FilePanelViewModel::rebuildRows(bool keep) {
    bool cursorOnFirstRow = false;
    std::optional<QString> cursorPath;
    QSet<QString> keptPaths;
    if (keep) {
        // The listing may already be in its new order, so the old row objects say
        // which entry the cursor was on.
        if (cursorRow_ == 0) {
            cursorOnFirstRow = true;
        } else if (cursorRow_ > 0 && cursorRow_ < rowCount() && rows_[cursorRow_]->row().entry) {
            cursorPath = rows_[cursorRow_]->row().entry->path;
        }
        keptPaths = selectedPaths();
    }
    selectedRows_.clear();
    selectionAnchor_.reset();
    if (dropTargetRow_ != -1) {
        dropTargetRow_ = -1;
        Q_EMIT dropTargetRowChanged();
    }

    const QList<PanelRow>& source = listing_.rows();
    QList<PanelRowViewModel*> rows;
    rows.reserve(source.size());
    for (qsizetype i = 0; i < source.size(); ++i)
        rows.append(new PanelRowViewModel(int(i), source[i], this));
    // Views drop their pointers when rowsChanged arrives; the old rows go with the next
    // turn of the event loop.
    for (PanelRowViewModel* old : std::as_const(rows_))
        old->deleteLater();
    rows_ = rows;
    setCursorRowValue(-1);
    Q_EMIT rowsChanged();

    if (!keep)
        return;
    for (int row = 0; row < rowCount(); ++row) {
        const std::optional<FileEntry>& entry = rows_[row]->row().entry;
        if (entry && keptPaths.contains(entry->path))
            setRowSelected(row, true);
    }
    if (cursorOnFirstRow) {
        setCursor(0, true);
    } else if (cursorPath) {
        const int row = rowOf(*cursorPath);
        if (row >= 0)
            setCursor(row, true);
    }
}

void FilePanelViewModel::publishRows() {
    const QList<PanelRow>& source = listing_.rows();
    const qsizetype count = std::min(source.size(), rows_.size());
    for (qsizetype i = 0; i < count; ++i)
        rows_[i]->setRow(source[i]);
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
    QSet<QString> keep = pendingSelection_;
    keep.unite(selectedPaths());
    const bool changed = filterText_ != text;
    filterText_ = text;
    listing_.setFilter(text);
    if (changed)
        Q_EMIT filterTextChanged();
    rebuildRows(true);
    restoreSelection(keep);
    if (cursorRow_ < 0 || (!filterText_.isEmpty() && cursorRow_ == 0 && hasParentRow()))
        selectPreferredRow(0);
    Q_EMIT filterHasMatchesChanged();
    updateInfo();
}

void FilePanelViewModel::restoreSelection(const QSet<QString>& paths) {
    if (paths.isEmpty())
        return;
    selectEntriesByPaths(QStringList(paths.cbegin(), paths.cend()));
    for (const QString& path : paths) {
        if (rowOf(path) < 0)
            pendingSelection_.insert(path);
    }
}

void FilePanelViewModel::resetFilter() {
    const bool changed = !filterText_.isEmpty();
    filterText_.clear();
    listing_.setFilter(QString());
    pendingSelection_.clear();
    if (changed)
        Q_EMIT filterTextChanged();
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
    if (wasRenaming != renameEntry_.has_value() || renameEntry_)
        Q_EMIT isRenamingChanged();
}

bool FilePanelViewModel::startInlineRename() {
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
    const FileEntry entry = *renameEntry_;
    const QString newName = text ? *text : renameText_;
    renameRow_ = -1;
    Q_EMIT renameRowChanged();
    renameEntry_.reset();
    Q_EMIT isRenamingChanged();
    if (commit && newName != entry.name)
        Q_EMIT renameRequested(RenameRequest{entry, newName});
}

// --- Drop feedback and paste ------------------------------------------------------

void FilePanelViewModel::setDropTarget(const PanelDropTarget& target, const QString& hint) {
    if (dropHint_ != hint) {
        dropHint_ = hint;
        Q_EMIT dropHintChanged();
    }
    const int row = target.hasTarget && target.row >= 0 && target.row < rowCount() ? target.row : -1;
    if (row != dropTargetRow_) {
        if (dropTargetRow_ >= 0 && dropTargetRow_ < rowCount())
            rows_[dropTargetRow_]->setIsDropTarget(false);
        dropTargetRow_ = row;
        if (row >= 0)
            rows_[row]->setIsDropTarget(true);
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
