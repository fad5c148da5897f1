#pragma once

#include "core/filesystems/FileEntry.h"
#include "core/panels/DirectorySummary.h"
#include "core/panels/PanelColumn.h"
#include "core/panels/PanelRow.h"

#include <QList>
#include <QString>
#include <optional>

namespace qb {

// What one file panel lists: the entries of a directory in the current sort order,
// the ones that pass the name filter, and the row texts built from them on demand.
// Row 0 is always the summary (and parent) row; row k shows visibleEntries()[k-1].
// Sorting and filtering build new lists; the rows are built once per change and
// shared by every reader until the next change. UI thread only.
class PanelListing {
public:
    PanelListing() = default;

    const QList<FileEntry>& entries() const { return entries_; }
    const QList<FileEntry>& visibleEntries() const { return visible_; }
    const QString& path() const { return path_; }
    bool hasParent() const { return hasParent_; }

    // Directories first, then by lower-cased name; equal names keep the listed order.
    // Pass the list with std::move when it is not needed afterwards: the entries are
    // then moved into place instead of copied.
    void setEntries(QList<FileEntry> newEntries, const QString& path, bool hasParent);
    // A stable sort by (directory or not, column key); descending reverses both keys.
    void sort(PanelColumn column, bool descending);

    const QString& filter() const { return filter_; }
    void setFilter(const QString& filter);
    void applyFilter();
    // True when filter is empty or entry's name contains it, ignoring case.
    static bool matches(const FileEntry& entry, const QString& filter);

    const std::optional<DirectorySummary>& summary() const { return summary_; }
    void setSummary(const std::optional<DirectorySummary>& summary);
    SizeUnit sizeUnit() const { return sizeUnit_; }
    void setSizeUnit(SizeUnit unit);
    SizeUnit summarySizeUnit() const { return summarySizeUnit_; }
    void setSummarySizeUnit(SizeUnit unit);

    // The cached rows; the same list until something they show changes.
    const QList<PanelRow>& rows();
    QList<PanelRow> buildRows() const;
    // Drops the row texts, for example when the byte-unit base changes.
    void invalidateRows() { rows_.reset(); }
    qsizetype rowCount() const { return visible_.size() + 1; }
    // The entry of a row; nothing for row 0 and rows outside the listing.
    std::optional<FileEntry> entryAt(qsizetype row) const;

private:
    QList<FileEntry> entries_;
    QList<FileEntry> visible_;
    std::optional<QList<PanelRow>> rows_;
    std::optional<DirectorySummary> summary_;
    QString filter_ = QStringLiteral("");
    QString path_ = QStringLiteral("");
    SizeUnit sizeUnit_ = 0;
    SizeUnit summarySizeUnit_ = 0;
    bool hasParent_ = false;
};

} // namespace qb
