#pragma once

#include "core/CancellationToken.h"
#include "core/filesystems/FileEntry.h"
#include "core/panels/DirectorySummary.h"
#include "core/panels/PanelColumn.h"
#include "core/panels/PanelRow.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <memory>
#include <optional>
#include <vector>

namespace qb {

// What one file panel lists: the entries of a directory in the current sort order,
// the ones that pass the name filter, and the row texts built from them on demand.
// Row 0 is always the summary (and parent) row; row k shows visibleEntries()[k-1].
//
// Sorting and filtering build new lists. The lower-cased names are made once per
// setEntries, in one buffer, and serve every later sort by name and every filter;
// a sort that asks for the order the entries are already in does no work. Row texts
// are built one row at a time when first read (a panel reads the rows on screen)
// and kept until something they show changes. UI thread only, but for two kinds of
// work that may be handed to another thread: prepare() puts a listing's entries in
// the base order, so that setEntries only takes them over, and a FilterRun filters
// the entries as they were when it was made, so that a million names need not hold
// the UI thread; its result is taken over with adoptFilter().
class PanelListing {
    struct NameKey {
        qsizetype offset;
        qsizetype length;
        // The name is plain ASCII, so a case-sensitive search of the key for an
        // ASCII filter lower-cased is the same as a case-insensitive one of the name.
        bool ascii;
    };

public:
    // Entries in the base order with their lower-cased name keys, made by prepare().
    struct Prepared {
        QList<FileEntry> entries;
        std::shared_ptr<const std::vector<char16_t>> nameBuffer;
        std::shared_ptr<const std::vector<NameKey>> nameKeys;
        // The entries hold names and kinds only (IFileSystem::listNames): their rows show
        // no size, time or permissions until fillDetails brings them.
        bool detailsPending = false;
    };
    // The entries of one filter run, in the listing's order, and what they were made of.
    struct FilterResult {
        QList<FileEntry> visible;
        std::vector<qsizetype> visibleIds;
        QString filter;
        quint64 content = 0;
        quint64 details = 0;
    };
    // One run of the name filter over the entries as they are when it is made. It holds
    // its own references to them (shared, nothing is copied), so it may run on any
    // thread while the listing goes on changing.
    class FilterRun {
    public:
        FilterResult run(const CancellationToken& token) const;

    private:
        friend class PanelListing;
        QList<FileEntry> entries_;
        std::shared_ptr<const std::vector<char16_t>> nameBuffer_;
        std::shared_ptr<const std::vector<NameKey>> nameKeys_;
        std::shared_ptr<const std::vector<qsizetype>> ids_;
        QString filter_;
        quint64 content_ = 0;
        quint64 details_ = 0;
    };

    PanelListing();
    ~PanelListing();
    PanelListing(const PanelListing&) = delete;
    PanelListing& operator=(const PanelListing&) = delete;

    const QList<FileEntry>& entries() const { return entries_; }
    const QList<FileEntry>& visibleEntries() const { return visible_; }
    const QString& path() const { return path_; }
    bool hasParent() const { return hasParent_; }

    // Directories first, then by lower-cased name; equal names keep the listed order.
    // Pass the list with std::move when it is not needed afterwards: the entries are
    // then moved into place instead of copied.
    void setEntries(QList<FileEntry> newEntries, const QString& path, bool hasParent);
    // The same with entries prepare() has put in the base order: nothing is sorted again.
    // Gives back the entries and keys it held, so that the caller may free them on
    // another thread (a million entries take a tenth of a second to free).
    [[nodiscard]] Prepared setPreparedEntries(Prepared prepared, const QString& path, bool hasParent);
    // Puts entries in the base order setEntries gives them, with their name keys. Any
    // thread: a listing of a million entries is sorted beside the UI thread.
    static Prepared prepare(QList<FileEntry> entries);
    // A stable sort by (directory or not, column key); descending reverses both keys.
    void sort(PanelColumn column, bool descending);

    // Whether the entry with this id still waits for its size, time or permissions.
    bool detailsPending(qsizetype id) const {
        return id >= 0 && size_t(id) < pending_.size() && pending_[size_t(id)];
    }
    // Puts the entries described[k] of ids[k] in place of the names-only ones (or of ones
    // described before without their times), in their rows, without moving any entry:
    // ids, cursor and marks stay. An entry that could not be described (nothing) keeps
    // what it had until the next listing. True when the order no longer holds (a kind
    // changed, or the order is by a column the details decide): the caller sorts again.
    bool fillDetails(const std::vector<qsizetype>& ids, const QList<std::optional<FileEntry>>& described);
    // The same for ids[from, to), moving the entries out of described: a part of a large
    // fill takes one short turn of the UI thread, and nothing is copied.
    bool fillDetails(const std::vector<qsizetype>& ids, QList<std::optional<FileEntry>>& described,
                     qsizetype from, qsizetype to);

    const QString& filter() const { return filter_; }
    void setFilter(const QString& filter);
    void applyFilter();
    // A run of filter over the entries as they are now, for another thread.
    FilterRun filterRun(const QString& filter) const;
    // Shows what a run found; false (and nothing changes) when the entries have been
    // replaced or reordered since the run was made.
    bool adoptFilter(FilterResult result);
    // True when filter is empty or entry's name contains it, ignoring case.
    static bool matches(const FileEntry& entry, const QString& filter);

    const std::optional<DirectorySummary>& summary() const { return summary_; }
    void setSummary(const std::optional<DirectorySummary>& summary);
    // Why the directory could not be read (the error's text), shown by the summary row
    // in place of the totals; empty when it was read.
    const QString& accessError() const { return accessError_; }
    void setAccessError(const QString& text);
    SizeUnit sizeUnit() const { return sizeUnit_; }
    void setSizeUnit(SizeUnit unit);
    SizeUnit summarySizeUnit() const { return summarySizeUnit_; }
    void setSummarySizeUnit(SizeUnit unit);

    qsizetype rowCount() const { return visible_.size() + 1; }
    // The texts of one row, built on the first read and kept until they change. The
    // reference stays valid until the next change of the listing.
    const PanelRow& row(qsizetype index) const;
    // Every row at once; the same list until something they show changes.
    const QList<PanelRow>& rows();
    QList<PanelRow> buildRows() const;
    // Drops the row texts, for example when the byte-unit base changes.
    void invalidateRows();
    // The entry of a row; nothing for row 0 and rows outside the listing.
    std::optional<FileEntry> entryAt(qsizetype row) const;

    // Entry ids: each entry keeps the id it got from setEntries (its place in the
    // list as given) through every sort and filter, until the next setEntries, which
    // increases generation(). A panel keeps its marks and cursor by id, so a sort or
    // a filter keystroke over 100,000 marked entries looks no path up.
    quint64 generation() const { return generation_; }
    qsizetype entryCount() const { return entries_.size(); }
    // The id of the entry a row shows; -1 for row 0 and rows outside the listing.
    qsizetype idOfRow(qsizetype row) const;
    // The row that shows an entry; -1 when the filter hides it or there is no such id.
    qsizetype rowOfId(qsizetype id) const;
    // The entry with an id; the id must be below entryCount().
    const FileEntry& entryById(qsizetype id) const;
    // The id of the first entry with this path (ordinal), or -1. The index behind it
    // is built on the first call after each setEntries.
    qsizetype idOfPath(const QString& path) const;
    // The same found by going through the entries, without building the index: for a
    // single look-up over new entries, a few milliseconds instead of a hash of them all.
    qsizetype scanIdOfPath(const QString& path) const;
    // The ids of the first entries with these paths (ordinal); a path no entry has is left
    // out. A few paths over new entries are found in one pass that compares only paths of
    // their lengths, without the index (a hash of a million paths holds the UI thread for
    // half a second and takes tens of megabytes); many use the index.
    QHash<QString, qsizetype> idsOfPaths(const QSet<QString>& paths) const;
    // True when both hold the same entries, in any order, as sets (duplicates count once).
    // Lists in the same order cost one pass; others are compared by their hashes sorted,
    // without a copy of any entry. Any thread.
    static bool sameEntries(const QList<FileEntry>& a, const QList<FileEntry>& b);

private:
    QStringView nameKey(qsizetype index) const;
    // The order of an ascending sort by name (directories first), as order[k] = index.
    void sortByName(std::vector<qsizetype>& order, const std::vector<char>& dirs) const;
    void dropRowIndex();
    Prepared takeEntries(Prepared prepared, const QString& path, bool hasParent);
    void makeNameKeys();
    static FilterResult filterEntries(const QList<FileEntry>& entries,
                                      const std::vector<char16_t>& nameBuffer,
                                      const std::vector<NameKey>& nameKeys, const std::vector<qsizetype>& ids,
                                      const QString& filter, const CancellationToken& token);
    void reorder(const std::vector<qsizetype>& order);
    void refreshVisibleEntries();

    QList<FileEntry> entries_;
    QList<FileEntry> visible_;
    // Lower-cased names of entries_, in the same order, pointing into one buffer. They
    // and the ids are shared with filter runs, so a change makes new ones.
    std::shared_ptr<const std::vector<char16_t>> nameBuffer_ =
        std::make_shared<const std::vector<char16_t>>();
    std::shared_ptr<const std::vector<NameKey>> nameKeys_ = std::make_shared<const std::vector<NameKey>>();
    // ids_[i] is the id of entries_[i]; positions_ is its inverse. visibleIds_ holds
    // the ids of the visible entries while a filter is set (empty otherwise: then
    // they are ids_). rowOfId_ is built when first needed after a change of rows.
    std::shared_ptr<const std::vector<qsizetype>> ids_ = std::make_shared<const std::vector<qsizetype>>();
    std::vector<qsizetype> positions_;
    std::vector<qsizetype> visibleIds_;
    mutable std::vector<qsizetype> rowOfId_;
    mutable std::optional<QHash<QString, qsizetype>> pathIndex_;
    quint64 generation_ = 0;
    // By entry id: 1 while the entry holds names and kinds only, 2 while it has all but
    // its time, 0 once it is complete. details_ counts the
    // fills, so that a filter run made before one shows the entries as they are now.
    std::vector<char> pending_;
    quint64 details_ = 0;
    // Counts every change of entries_ or of their order: a filter run made before one
    // no longer fits them.
    quint64 content_ = 0;
    // The order entries_ is in; none until the first sort.
    std::optional<std::pair<PanelColumn, bool>> order_;
    mutable std::vector<std::unique_ptr<PanelRow>> rowCache_;
    std::optional<QList<PanelRow>> rows_;
    std::optional<DirectorySummary> summary_;
    QString accessError_ = QStringLiteral("");
    QString filter_ = QStringLiteral("");
    QString path_ = QStringLiteral("");
    SizeUnit sizeUnit_ = 0;
    SizeUnit summarySizeUnit_ = 0;
    bool hasParent_ = false;
};

} // namespace qb
