#include "core/panels/PanelListing.h"

#include <algorithm>
#include <limits>
#include <numeric>
#include <vector>

namespace qb {

namespace {

// Puts the entries into their new order in place (order[k] is the old index of the
// entry that goes to position k), following each cycle of the permutation with
// moves. No entry is copied, so no reference count of their texts is touched, and no
// second array of 100,000 entries is allocated: on a virtual machine the page
// faults of a fresh array cost more than the sort itself.
void permute(QList<FileEntry>& entries, const std::vector<qsizetype>& order) {
    const qsizetype n = entries.size();
    FileEntry* data = entries.data();
    std::vector<bool> placed(static_cast<size_t>(n), false);
    for (qsizetype start = 0; start < n; ++start) {
        if (placed[size_t(start)] || order[size_t(start)] == start) {
            placed[size_t(start)] = true;
            continue;
        }
        FileEntry held = std::move(data[start]);
        qsizetype position = start;
        for (;;) {
            const qsizetype from = order[size_t(position)];
            placed[size_t(position)] = true;
            if (from == start) {
                data[position] = std::move(held);
                break;
            }
            data[position] = std::move(data[from]);
            position = from;
        }
    }
}

// The lower-cased sort key. Names that are lower-case already share their text;
// ASCII names are folded here, since QString::toLower costs about ten times more.
QString sortName(const QString& name) {
    const qsizetype n = name.size();
    const char16_t* text = reinterpret_cast<const char16_t*>(name.constData());
    qsizetype firstUpper = -1;
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = text[i];
        if (c >= 0x80)
            return name.toLower();
        if (firstUpper < 0 && c >= u'A' && c <= u'Z')
            firstUpper = i;
    }
    if (firstUpper < 0)
        return name;
    QString lower(n, Qt::Uninitialized);
    char16_t* out = reinterpret_cast<char16_t*>(lower.data());
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = text[i];
        out[i] = c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c;
    }
    return lower;
}

} // namespace

void PanelListing::setEntries(QList<FileEntry> newEntries, const QString& path, bool hasParent) {
    // The base order is the ascending name sort applied to the listed order: the
    // stable sort keeps equal names as the file system listed them.
    visible_ = {};
    entries_ = std::move(newEntries);
    path_ = path;
    hasParent_ = hasParent;
    sort(PanelColumn::Name, false);
}

void PanelListing::sort(PanelColumn column, bool descending) {
    const qsizetype n = entries_.size();
    std::vector<char> dirs(static_cast<size_t>(n));
    for (qsizetype i = 0; i < n; ++i)
        dirs[size_t(i)] = entries_.at(i).isDir();
    std::vector<qsizetype> order(static_cast<size_t>(n));
    std::iota(order.begin(), order.end(), 0);

    // The first key puts directories first; descending reverses it along with the
    // column key. Equal keys keep the previous order, so sorts compose.
    auto byKeys = [&](auto&& compareColumn) {
        std::stable_sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) {
            const bool dirA = dirs[size_t(a)], dirB = dirs[size_t(b)];
            if (dirA != dirB)
                return descending ? dirB : dirA;
            const int c = compareColumn(a, b);
            return descending ? c > 0 : c < 0;
        });
    };

    switch (column) {
    case PanelColumn::Size:
    case PanelColumn::Modified: {
        std::vector<qint64> keys(static_cast<size_t>(n));
        for (qsizetype i = 0; i < n; ++i) {
            const FileEntry& entry = entries_.at(i);
            if (column == PanelColumn::Size)
                keys[size_t(i)] = entry.size;
            else // an entry without a time sorts as the earliest
                keys[size_t(i)] = entry.modified && entry.modified->isValid() ? entry.modified->toMSecsSinceEpoch()
                                                                              : std::numeric_limits<qint64>::min();
        }
        byKeys([&](qsizetype a, qsizetype b) { return keys[size_t(a)] < keys[size_t(b)] ? -1 : keys[size_t(a)] > keys[size_t(b)] ? 1 : 0; });
        break;
    }
    case PanelColumn::Permissions:
        byKeys([&](qsizetype a, qsizetype b) { return QString::compare(entries_.at(a).permissions, entries_.at(b).permissions); });
        break;
    default: {
        std::vector<QString> keys(static_cast<size_t>(n));
        for (qsizetype i = 0; i < n; ++i)
            keys[size_t(i)] = sortName(entries_.at(i).name);
        byKeys([&](qsizetype a, qsizetype b) { return QString::compare(keys[size_t(a)], keys[size_t(b)]); });
        break;
    }
    }
    visible_ = {}; // unshare, so that the entries move instead of being copied
    rows_.reset(); // rows hold copies of the entries' texts
    permute(entries_, order);
    applyFilter();
}

void PanelListing::setFilter(const QString& filter) {
    const QString value = filter.isNull() ? QStringLiteral("") : filter;
    if (value == filter_)
        return;
    filter_ = value;
    applyFilter();
}

void PanelListing::applyFilter() {
    if (filter_.isEmpty()) {
        visible_ = entries_; // shares the same data: no copy while unfiltered
    } else {
        QList<FileEntry> visible;
        for (const FileEntry& entry : entries_) {
            if (matches(entry, filter_))
                visible.append(entry);
        }
        visible_ = std::move(visible);
    }
    rows_.reset();
}

bool PanelListing::matches(const FileEntry& entry, const QString& filter) {
    return filter.isEmpty() || entry.name.contains(filter, Qt::CaseInsensitive);
}

void PanelListing::setSummary(const std::optional<DirectorySummary>& summary) {
    if (summary == summary_)
        return;
    summary_ = summary;
    rows_.reset();
}

void PanelListing::setSizeUnit(SizeUnit unit) {
    if (unit == sizeUnit_)
        return;
    sizeUnit_ = unit;
    rows_.reset();
}

void PanelListing::setSummarySizeUnit(SizeUnit unit) {
    if (unit == summarySizeUnit_)
        return;
    summarySizeUnit_ = unit;
    rows_.reset();
}

const QList<PanelRow>& PanelListing::rows() {
    if (!rows_)
        rows_ = buildRows();
    return *rows_;
}

QList<PanelRow> PanelListing::buildRows() const {
    QList<PanelRow> rows;
    rows.reserve(visible_.size() + 1);
    rows.append(PanelRow::forSummary(hasParent_, summary_, summarySizeUnit_));
    for (const FileEntry& entry : visible_)
        rows.append(PanelRow::forEntry(entry, sizeUnit_));
    return rows;
}

std::optional<FileEntry> PanelListing::entryAt(qsizetype row) const {
    if (row <= 0 || row > visible_.size())
        return std::nullopt;
    return visible_.at(row - 1);
}

} // namespace qb
