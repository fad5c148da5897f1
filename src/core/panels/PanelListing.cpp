#include "core/panels/PanelListing.h"

#include "core/Exception.h"
#include "core/LargeArrays.h"
#include "core/scheduling/ParallelParts.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <exception>
#include <limits>
#include <numeric>
#include <tuple>
#include <utility>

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

using ParallelParts::inParts;
using ParallelParts::partsFor;

// std::sort of parts side by side, then merged pairwise (the merges of one round side by
// side too): on a loaded machine a million records sort in a third of the time.
template <typename Item, typename Less> void sortInParts(std::vector<Item>& items, const Less& less) {
    const qsizetype n = qsizetype(items.size());
    const qsizetype parts = partsFor(n);
    std::vector<qsizetype> bounds;
    for (qsizetype part = 0; part <= parts; ++part)
        bounds.push_back(n * part / parts);
    inParts(parts, [&](qsizetype part) {
        std::sort(items.begin() + bounds[size_t(part)], items.begin() + bounds[size_t(part + 1)], less);
    });
    for (qsizetype width = 1; width < parts; width *= 2) {
        std::vector<std::array<qsizetype, 3>> merges;
        for (qsizetype first = 0; first + width < parts; first += 2 * width)
            merges.push_back({bounds[size_t(first)], bounds[size_t(first + width)],
                              bounds[size_t(std::min(first + 2 * width, parts))]});
        inParts(qsizetype(merges.size()), [&](qsizetype merge) {
            const auto& [from, middle, to] = merges[size_t(merge)];
            std::inplace_merge(items.begin() + from, items.begin() + middle, items.begin() + to, less);
        });
    }
}

bool isAscii(QStringView text) {
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; });
}

QString asciiLower(const QString& text) {
    QString lower = text;
    for (qsizetype i = 0; i < lower.size(); ++i) {
        const char16_t c = lower.at(i).unicode();
        if (c >= u'A' && c <= u'Z')
            lower[i] = QChar(char16_t(c + 32));
    }
    return lower;
}

} // namespace

PanelListing::PanelListing() = default;
PanelListing::~PanelListing() = default;

QStringView PanelListing::nameKey(qsizetype index) const {
    const NameKey& key = (*nameKeys_)[size_t(index)];
    return QStringView(nameBuffer_->data() + key.offset, key.length);
}

void PanelListing::makeNameKeys() {
    // One buffer for all keys: no allocation per name, and the sort walks memory
    // that lies together. ASCII names are folded here, since QString::toLower costs
    // about ten times more. A large listing's keys are made in parts side by side, each
    // in a buffer of its own, and the parts are then copied together.
    const qsizetype count = entries_.size();
    const qsizetype parts = partsFor(count);
    auto keys = std::make_shared<std::vector<NameKey>>(static_cast<size_t>(count));
    std::vector<std::vector<char16_t>> folded(static_cast<size_t>(parts));
    inParts(parts, [&](qsizetype part) {
        const qsizetype from = ParallelParts::partStart(count, part, parts);
        const qsizetype to = ParallelParts::partStart(count, part + 1, parts);
        std::vector<char16_t>& buffer = folded[size_t(part)];
        qsizetype total = 0;
        for (qsizetype at = from; at < to; ++at)
            total += entries_.at(at).name.size();
        buffer.reserve(size_t(total));
        for (qsizetype at = from; at < to; ++at) {
            const QString& name = entries_.at(at).name;
            const qsizetype offset = qsizetype(buffer.size());
            const char16_t* text = reinterpret_cast<const char16_t*>(name.constData());
            if (isAscii(name)) {
                for (qsizetype i = 0; i < name.size(); ++i) {
                    const char16_t c = text[i];
                    buffer.push_back(c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c);
                }
                (*keys)[size_t(at)] = NameKey{offset, name.size(), true};
            } else {
                const QString lower = name.toLower();
                const char16_t* lowered = reinterpret_cast<const char16_t*>(lower.constData());
                buffer.insert(buffer.end(), lowered, lowered + lower.size());
                (*keys)[size_t(at)] = NameKey{offset, lower.size(), false};
            }
        }
    });
    std::vector<qsizetype> bases;
    qsizetype total = 0;
    for (const std::vector<char16_t>& part : folded) {
        bases.push_back(total);
        total += qsizetype(part.size());
    }
    if (parts == 1) {
        nameBuffer_ = std::make_shared<std::vector<char16_t>>(std::move(folded.front()));
        nameKeys_ = std::move(keys);
        return;
    }
    auto buffer = std::make_shared<std::vector<char16_t>>(static_cast<size_t>(total));
    inParts(parts, [&](qsizetype part) {
        std::copy(folded[size_t(part)].begin(), folded[size_t(part)].end(),
                  buffer->begin() + bases[size_t(part)]);
        folded[size_t(part)] = {};
        for (qsizetype at = ParallelParts::partStart(count, part, parts);
             at < ParallelParts::partStart(count, part + 1, parts); ++at)
            (*keys)[size_t(at)].offset += bases[size_t(part)];
    });
    nameBuffer_ = std::move(buffer);
    nameKeys_ = std::move(keys);
}

void PanelListing::setEntries(QList<FileEntry> newEntries, const QString& path, bool hasParent) {
    // The base order is the ascending name sort applied to the listed order: the
    // stable sort keeps equal names as the file system listed them.
    // What it held goes here; setPreparedEntries lets the caller choose.
    takeEntries(Prepared{std::move(newEntries), nullptr, nullptr}, path, hasParent);
    makeNameKeys();
    sort(PanelColumn::Name, false);
}

PanelListing::Prepared PanelListing::setPreparedEntries(Prepared prepared, const QString& path,
                                                        bool hasParent) {
    const bool keyed = prepared.nameBuffer && prepared.nameKeys &&
                       prepared.nameKeys->size() == size_t(prepared.entries.size());
    Prepared replaced = takeEntries(std::move(prepared), path, hasParent);
    if (keyed) {
        order_ = std::make_pair(PanelColumn::Name, false);
        applyFilter();
    } else {
        makeNameKeys();
        sort(PanelColumn::Name, false);
    }
    return replaced;
}

PanelListing::Prepared PanelListing::prepare(QList<FileEntry> entries) {
    PanelListing listing;
    listing.setEntries(std::move(entries), QString(), false);
    listing.visible_ = {}; // unshare, so that the entries move out whole
    return Prepared{std::move(listing.entries_), std::move(listing.nameBuffer_),
                    std::move(listing.nameKeys_)};
}

PanelListing::Prepared PanelListing::takeEntries(Prepared prepared, const QString& path, bool hasParent) {
    visible_ = {};
    Prepared replaced{std::exchange(entries_, std::move(prepared.entries)),
                      std::exchange(nameBuffer_, std::move(prepared.nameBuffer)),
                      std::exchange(nameKeys_, std::move(prepared.nameKeys))};
    path_ = path;
    hasParent_ = hasParent;
    pending_.assign(prepared.detailsPending ? size_t(entries_.size()) : 0, 1);
    order_.reset();
    ++generation_;
    ++content_;
    pathIndex_.reset();
    auto ids = std::make_shared<std::vector<qsizetype>>(size_t(entries_.size()));
    std::iota(ids->begin(), ids->end(), qsizetype(0));
    positions_ = *ids;
    ids_ = std::move(ids);
    return replaced;
}

void PanelListing::sort(PanelColumn column, bool descending) {
    if (int(column) < int(PanelColumn::Name) || int(column) > int(PanelColumn::Permissions))
        column = PanelColumn::Name;
    // Entries already in this order stay as they are: a stable sort by the same keys
    // would not move any of them.
    if (order_ && order_->first == column && order_->second == descending) {
        applyFilter();
        return;
    }
    const qsizetype n = entries_.size();
    std::vector<char> dirs(static_cast<size_t>(n));
    for (qsizetype i = 0; i < n; ++i)
        dirs[size_t(i)] = entries_.at(i).isDir();
    std::vector<qsizetype> order(static_cast<size_t>(n));
    std::iota(order.begin(), order.end(), 0);

    // The first key puts directories first; descending reverses it along with the
    // column key. Equal keys keep the previous order (the index decides last), so
    // sorts compose.
    auto byKeys = [&](auto&& compareColumn) {
        std::sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) {
            const bool dirA = dirs[size_t(a)], dirB = dirs[size_t(b)];
            if (dirA != dirB)
                return descending ? dirB : dirA;
            const int c = compareColumn(a, b);
            if (c != 0)
                return descending ? c > 0 : c < 0;
            return a < b;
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
                keys[size_t(i)] = entry.modified && entry.modified->isValid()
                                      ? entry.modified->toMSecsSinceEpoch()
                                      : std::numeric_limits<qint64>::min();
        }
        byKeys([&](qsizetype a, qsizetype b) {
            return keys[size_t(a)] < keys[size_t(b)] ? -1 : keys[size_t(a)] > keys[size_t(b)] ? 1 : 0;
        });
        break;
    }
    case PanelColumn::Permissions:
        byKeys([&](qsizetype a, qsizetype b) {
            return QString::compare(entries_.at(a).permissions, entries_.at(b).permissions);
        });
        break;
    default:
        if (!descending) {
            sortByName(order, dirs);
            break;
        }
        {
            // The first eight code units of each key, packed so that the order of the numbers
            // is the order of the code units (no name holds U+0000, so a shorter key sorts
            // first): most comparisons end there, without a call per comparison.
            std::vector<std::pair<quint64, quint64>> prefixes(static_cast<size_t>(n));
            for (qsizetype i = 0; i < n; ++i) {
                const QStringView key = nameKey(i);
                quint64 packed[2] = {0, 0};
                for (qsizetype unit = 0; unit < 8; ++unit)
                    packed[unit / 4] =
                        (packed[unit / 4] << 16) | (unit < key.size() ? key[unit].unicode() : 0u);
                prefixes[size_t(i)] = {packed[0], packed[1]};
            }
            byKeys([&](qsizetype a, qsizetype b) {
                const auto& pa = prefixes[size_t(a)];
                const auto& pb = prefixes[size_t(b)];
                if (pa != pb)
                    return pa < pb ? -1 : 1;
                const QStringView ka = nameKey(a);
                const QStringView kb = nameKey(b);
                return ka.sliced(std::min<qsizetype>(8, ka.size()))
                    .compare(kb.sliced(std::min<qsizetype>(8, kb.size())));
            });
        }
        break;
    }
    // A listing already in this order (the base order a listing is prepared in) keeps
    // its entries, which it may share with the listing cache.
    bool moved = false;
    for (qsizetype k = 0; k < n && !moved; ++k)
        moved = order[size_t(k)] != k;
    if (moved)
        reorder(order);
    order_ = std::make_pair(column, descending);
    applyFilter();
}

void PanelListing::sortByName(std::vector<qsizetype>& order, const std::vector<char>& dirs) const {
    // Eight code units of each key at a time, packed so that the order of the numbers is
    // the order of the code units (no name holds U+0000, so a shorter key sorts first),
    // sorted with the entries' records side by side in memory; only runs of records equal
    // so far are sorted again by their next eight units. Names that share long beginnings
    // ("IMG_2023...", "report final-...") cost a few passes over short runs instead of a
    // comparison of whole keys at every step. Equal keys keep the index order.
    struct Keyed {
        quint64 high;
        quint64 low;
        qsizetype rank; // directories first
        qsizetype index;
    };
    const qsizetype n = entries_.size();
    const auto pack = [this](Keyed& keyed, qsizetype depth) {
        const QStringView key = nameKey(keyed.index);
        quint64 packed[2] = {0, 0};
        for (qsizetype unit = 0; unit < 8; ++unit) {
            const qsizetype at = depth + unit;
            packed[unit / 4] = (packed[unit / 4] << 16) | (at < key.size() ? key[at].unicode() : 0u);
        }
        keyed.high = packed[0];
        keyed.low = packed[1];
    };
    const auto before = [](const Keyed& a, const Keyed& b) {
        if (a.rank != b.rank)
            return a.rank < b.rank;
        if (a.high != b.high)
            return a.high < b.high;
        if (a.low != b.low)
            return a.low < b.low;
        return a.index < b.index;
    };
    const auto same = [](const Keyed& a, const Keyed& b) {
        return a.rank == b.rank && a.high == b.high && a.low == b.low;
    };
    std::vector<Keyed> keyed(static_cast<size_t>(n));
    for (qsizetype i = 0; i < n; ++i) {
        keyed[size_t(i)] = Keyed{0, 0, dirs[size_t(i)] ? 0 : 1, i};
        pack(keyed[size_t(i)], 0);
    }
    sortInParts(keyed, before);
    // Runs still to be told apart, with the depth their records were packed at.
    using Run = std::tuple<size_t, size_t, qsizetype>;
    const auto findRuns = [&](size_t from, size_t to, qsizetype depth, std::vector<Run>& runs) {
        for (size_t start = from; start < to;) {
            size_t end = start + 1;
            bool longer = nameKey(keyed[start].index).size() > depth + 8;
            while (end < to && same(keyed[start], keyed[end])) {
                longer = longer || nameKey(keyed[end].index).size() > depth + 8;
                ++end;
            }
            if (end - start > 1 && longer)
                runs.emplace_back(start, end, depth + 8);
            start = end;
        }
    };
    std::vector<Run> runs;
    findRuns(0, keyed.size(), 0, runs);
    // The runs lie apart from one another, so they are told apart side by side: each
    // worker takes the largest run left, and the runs inside it are its own.
    std::sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) {
        return std::get<1>(a) - std::get<0>(a) > std::get<1>(b) - std::get<0>(b);
    });
    std::atomic<size_t> next{0};
    inParts(std::min(partsFor(n), qsizetype(runs.size())), [&](qsizetype) {
        std::vector<Run> inside;
        for (size_t taken = next++; taken < runs.size(); taken = next++) {
            inside.push_back(runs[taken]);
            while (!inside.empty()) {
                const auto [from, to, depth] = inside.back();
                inside.pop_back();
                for (size_t k = from; k < to; ++k)
                    pack(keyed[k], depth);
                std::sort(keyed.begin() + qsizetype(from), keyed.begin() + qsizetype(to), before);
                findRuns(from, to, depth, inside);
            }
        }
    });
    for (qsizetype k = 0; k < n; ++k)
        order[size_t(k)] = keyed[size_t(k)].index;
}

bool PanelListing::fillDetails(const std::vector<qsizetype>& ids,
                               const QList<std::optional<FileEntry>>& described) {
    QList<std::optional<FileEntry>> copy = described;
    return fillDetails(ids, copy, 0, qsizetype(ids.size()));
}

bool PanelListing::fillDetails(const std::vector<qsizetype>& ids, QList<std::optional<FileEntry>>& described,
                               qsizetype from, qsizetype to) {
    visible_ = {}; // unshare, so that the entries are written in place
    bool kindChanged = false;
    std::optional<FileEntry>* given = described.data(); // detaches once, not per entry
    FileEntry* entries = entries_.data();
    to = std::min({to, qsizetype(ids.size()), described.size()});
    for (qsizetype k = std::max<qsizetype>(from, 0); k < to; ++k) {
        const qsizetype id = ids[size_t(k)];
        std::optional<FileEntry>& entry = given[k];
        if (!detailsPending(id) || !entry)
            continue;
        FileEntry& held = entries[positions_[size_t(id)]];
        if (entry->name != held.name)
            continue;
        kindChanged = kindChanged || entry->isDir() != held.isDir();
        // The names-only entry it replaces shares its texts with the new one: letting it
        // go here only counts their references down.
        std::swap(held, *entry);
        entry.reset();
        pending_[size_t(id)] = held.modified ? 0 : 2;
    }
    ++details_;
    refreshVisibleEntries();
    invalidateRows();
    if (kindChanged || (order_ && order_->first != PanelColumn::Name))
        order_.reset();
    return !order_;
}

void PanelListing::refreshVisibleEntries() {
    if (filter_.isEmpty()) {
        visible_ = entries_;
        return;
    }
    QList<FileEntry> visible;
    visible.reserve(qsizetype(visibleIds_.size()));
    for (const qsizetype id : visibleIds_)
        visible.append(entryById(id));
    visible_ = std::move(visible);
}

void PanelListing::reorder(const std::vector<qsizetype>& order) {
    visible_ = {};    // unshare, so that the entries move instead of being copied
    invalidateRows(); // rows hold copies of the entries' texts
    if (entries_.isDetached() && partsFor(entries_.size()) > 1) {
        // Each entry moves once into a new list, the parts of it filled side by side: a
        // million entries followed one by one through the cycles of the order take more
        // than half a second.
        QList<FileEntry> sorted = LargeArrays::ofSize<FileEntry>(entries_.size());
        FileEntry* target = sorted.data();
        FileEntry* source = entries_.data();
        const qsizetype n = entries_.size();
        const qsizetype parts = partsFor(n);
        inParts(parts, [&](qsizetype part) {
            for (qsizetype k = n * part / parts; k < n * (part + 1) / parts; ++k)
                target[k] = std::move(source[order[size_t(k)]]);
        });
        entries_ = std::move(sorted);
    } else if (entries_.isDetached()) {
        permute(entries_, order);
    } else {
        // Shared with the caller (the listing cache keeps the same list): making it
        // our own copies every entry anyway, so copy them straight into their places.
        QList<FileEntry> sorted;
        sorted.reserve(entries_.size());
        for (qsizetype from : order)
            sorted.append(entries_.at(from));
        entries_ = std::move(sorted);
    }
    // Reads all over the old arrays: side by side, as the entries were moved.
    const auto count = qsizetype(order.size());
    const qsizetype parts = partsFor(count);
    auto keys = std::make_shared<std::vector<NameKey>>(order.size());
    auto ids = std::make_shared<std::vector<qsizetype>>(order.size());
    inParts(parts, [&](qsizetype part) {
        for (qsizetype k = ParallelParts::partStart(count, part, parts);
             k < ParallelParts::partStart(count, part + 1, parts); ++k) {
            (*keys)[size_t(k)] = (*nameKeys_)[size_t(order[size_t(k)])];
            (*ids)[size_t(k)] = (*ids_)[size_t(order[size_t(k)])];
        }
    });
    inParts(parts, [&](qsizetype part) {
        for (qsizetype position = ParallelParts::partStart(count, part, parts);
             position < ParallelParts::partStart(count, part + 1, parts); ++position)
            positions_[size_t((*ids)[size_t(position)])] = position;
    });
    nameKeys_ = std::move(keys);
    ids_ = std::move(ids);
    ++content_;
}

void PanelListing::setFilter(const QString& filter) {
    const QString value = filter.isNull() ? QStringLiteral("") : filter;
    if (value == filter_)
        return;
    filter_ = value;
    applyFilter();
}

void PanelListing::applyFilter() {
    invalidateRows();
    dropRowIndex();
    visibleIds_.clear();
    if (filter_.isEmpty()) {
        visible_ = entries_; // shares the same data: no copy while unfiltered
        return;
    }
    FilterResult result =
        filterEntries(entries_, *nameBuffer_, *nameKeys_, *ids_, filter_, CancellationToken::none());
    visible_ = std::move(result.visible);
    visibleIds_ = std::move(result.visibleIds);
}

PanelListing::FilterResult
PanelListing::filterEntries(const QList<FileEntry>& entries, const std::vector<char16_t>& nameBuffer,
                            const std::vector<NameKey>& nameKeys, const std::vector<qsizetype>& ids,
                            const QString& filter, const CancellationToken& token) {
    // An ASCII filter finds ASCII names through their lower-cased keys with a plain
    // search; every other pair goes the case-insensitive way, which also folds
    // letters such as the Kelvin sign onto ASCII ones.
    const bool asciiFilter = isAscii(filter);
    const QString lowerFilter = asciiFilter ? asciiLower(filter) : QString();
    const auto filterPart = [&](qsizetype from, qsizetype to) {
        FilterResult part;
        // Room for every entry of the part: pages that no entry reaches are never touched.
        part.visible.reserve(to - from);
        for (qsizetype i = from; i < to; ++i) {
            if ((i & 0xFFFF) == 0)
                token.throwIfCancelled();
            const NameKey& key = nameKeys[size_t(i)];
            const bool hit =
                asciiFilter && key.ascii
                    ? QStringView(nameBuffer.data() + key.offset, key.length).contains(lowerFilter)
                    : matches(entries.at(i), filter);
            if (hit) {
                part.visible.append(entries.at(i));
                part.visibleIds.push_back(ids[size_t(i)]);
            }
        }
        return part;
    };
    // A large listing is filtered in parts side by side: the copies of the entries that
    // pass are most of the cost, and a million of them take a third of a second on one
    // core. The parts' lists are joined by moving their entries.
    const qsizetype n = entries.size();
    const qsizetype parts = partsFor(n);
    std::vector<FilterResult> done(static_cast<size_t>(parts));
    inParts(parts, [&](qsizetype part) {
        done[size_t(part)] = filterPart(ParallelParts::partStart(n, part, parts),
                                        ParallelParts::partStart(n, part + 1, parts));
    });
    if (parts == 1) {
        FilterResult result = std::move(done.front());
        result.filter = filter;
        return result;
    }
    // The parts are moved to their places side by side: the entries that pass may be most
    // of a million, and one thread takes a tenth of a second to move them into fresh memory.
    std::vector<qsizetype> starts;
    qsizetype total = 0;
    for (const FilterResult& part : done) {
        starts.push_back(total);
        total += part.visible.size();
    }
    FilterResult result;
    result.visible = LargeArrays::ofSize<FileEntry>(total);
    result.visibleIds.resize(size_t(total));
    FileEntry* visible = result.visible.data();
    inParts(parts, [&](qsizetype part) {
        FilterResult& made = done[size_t(part)];
        std::move(made.visible.begin(), made.visible.end(), visible + starts[size_t(part)]);
        std::copy(made.visibleIds.begin(), made.visibleIds.end(),
                  result.visibleIds.begin() + starts[size_t(part)]);
        made = {};
    });
    result.filter = filter;
    return result;
}

PanelListing::FilterRun PanelListing::filterRun(const QString& filter) const {
    FilterRun run;
    run.entries_ = entries_;
    run.nameBuffer_ = nameBuffer_;
    run.nameKeys_ = nameKeys_;
    run.ids_ = ids_;
    run.filter_ = filter.isNull() ? QStringLiteral("") : filter;
    run.content_ = content_;
    run.details_ = details_;
    return run;
}

PanelListing::FilterResult PanelListing::FilterRun::run(const CancellationToken& token) const {
    FilterResult result = filterEntries(entries_, *nameBuffer_, *nameKeys_, *ids_, filter_, token);
    result.content = content_;
    result.details = details_;
    return result;
}

bool PanelListing::adoptFilter(FilterResult result) {
    if (result.content != content_)
        return false;
    filter_ = result.filter.isNull() ? QStringLiteral("") : result.filter;
    invalidateRows();
    dropRowIndex();
    if (filter_.isEmpty()) {
        visibleIds_.clear();
        visible_ = entries_;
        return true;
    }
    visible_ = std::move(result.visible);
    visibleIds_ = std::move(result.visibleIds);
    // Details filled in since the run was made are in entries_, not in its copies.
    if (result.details != details_)
        refreshVisibleEntries();
    return true;
}

void PanelListing::dropRowIndex() {
    rowOfId_.clear();
}

qsizetype PanelListing::idOfRow(qsizetype row) const {
    if (row <= 0 || row > visible_.size())
        return -1;
    return filter_.isEmpty() ? (*ids_)[size_t(row - 1)] : visibleIds_[size_t(row - 1)];
}

qsizetype PanelListing::rowOfId(qsizetype id) const {
    if (id < 0 || id >= entries_.size())
        return -1;
    if (filter_.isEmpty())
        return positions_[size_t(id)] + 1;
    if (rowOfId_.empty()) {
        rowOfId_.assign(size_t(entries_.size()), -1);
        for (size_t k = 0; k < visibleIds_.size(); ++k)
            rowOfId_[size_t(visibleIds_[k])] = qsizetype(k) + 1;
    }
    return rowOfId_[size_t(id)];
}

const FileEntry& PanelListing::entryById(qsizetype id) const {
    return entries_.at(positions_.at(size_t(id)));
}

qsizetype PanelListing::idOfPath(const QString& path) const {
    if (!pathIndex_) {
        QHash<QString, qsizetype> index;
        index.reserve(entries_.size());
        // Backwards, so that the first of two entries with one path wins.
        for (qsizetype i = entries_.size(); i-- > 0;)
            index.insert(entries_.at(i).path, (*ids_)[size_t(i)]);
        pathIndex_ = std::move(index);
    }
    return pathIndex_->value(path, -1);
}

qsizetype PanelListing::scanIdOfPath(const QString& path) const {
    if (pathIndex_)
        return idOfPath(path);
    for (qsizetype i = 0; i < entries_.size(); ++i) {
        if (entries_.at(i).path == path)
            return (*ids_)[size_t(i)];
    }
    return -1;
}

QHash<QString, qsizetype> PanelListing::idsOfPaths(const QSet<QString>& paths) const {
    QHash<QString, qsizetype> found;
    if (paths.isEmpty())
        return found;
    // Past this many paths a scan per length would cost more than the index.
    constexpr qsizetype scannedPaths = 4096;
    if (pathIndex_ || paths.size() > scannedPaths) {
        for (const QString& path : paths)
            if (const qsizetype id = idOfPath(path); id >= 0)
                found.insert(path, id);
        return found;
    }
    qsizetype longest = 0;
    for (const QString& path : paths)
        longest = std::max(longest, path.size());
    std::vector<char> lengths(size_t(longest) + 1, 0);
    for (const QString& path : paths)
        lengths[size_t(path.size())] = 1;
    for (qsizetype i = 0; i < entries_.size() && found.size() < paths.size(); ++i) {
        const QString& path = entries_.at(i).path;
        if (path.size() > longest || !lengths[size_t(path.size())] || !paths.contains(path) ||
            found.contains(path))
            continue;
        found.insert(path, (*ids_)[size_t(i)]);
    }
    return found;
}

bool PanelListing::sameEntries(const QList<FileEntry>& a, const QList<FileEntry>& b) {
    if (a.size() == b.size() && std::equal(a.cbegin(), a.cend(), b.cbegin()))
        return true;
    using Hashed = std::vector<std::pair<size_t, qsizetype>>;
    const auto hashed = [](const QList<FileEntry>& list) {
        Hashed result;
        result.reserve(size_t(list.size()));
        for (qsizetype i = 0; i < list.size(); ++i)
            result.emplace_back(qHash(list.at(i)), i);
        std::sort(result.begin(), result.end());
        return result;
    };
    const Hashed left = hashed(a);
    const Hashed right = hashed(b);
    // Each entry of one run of equal hashes must be in the other's run of that hash.
    const auto covers = [](const QList<FileEntry>& from, Hashed::const_iterator fromBegin,
                           Hashed::const_iterator fromEnd, const QList<FileEntry>& to,
                           Hashed::const_iterator toBegin, Hashed::const_iterator toEnd) {
        return std::all_of(fromBegin, fromEnd, [&](const auto& item) {
            return std::any_of(toBegin, toEnd, [&](const auto& other) {
                return to.at(other.second) == from.at(item.second);
            });
        });
    };
    auto l = left.cbegin();
    auto r = right.cbegin();
    while (l != left.cend() || r != right.cend()) {
        if (l == left.cend() || r == right.cend() || l->first != r->first)
            return false;
        const size_t hash = l->first;
        auto lEnd = l;
        while (lEnd != left.cend() && lEnd->first == hash)
            ++lEnd;
        auto rEnd = r;
        while (rEnd != right.cend() && rEnd->first == hash)
            ++rEnd;
        if (!covers(a, l, lEnd, b, r, rEnd) || !covers(b, r, rEnd, a, l, lEnd))
            return false;
        l = lEnd;
        r = rEnd;
    }
    return true;
}

bool PanelListing::matches(const FileEntry& entry, const QString& filter) {
    return filter.isEmpty() || entry.name.contains(filter, Qt::CaseInsensitive);
}

void PanelListing::setSummary(const std::optional<DirectorySummary>& summary) {
    if (summary == summary_)
        return;
    summary_ = summary;
    rows_.reset();
    if (!rowCache_.empty())
        rowCache_.front().reset();
}

void PanelListing::setAccessError(const QString& text) {
    const QString value = text.isNull() ? QStringLiteral("") : text;
    if (value == accessError_)
        return;
    accessError_ = value;
    rows_.reset();
    if (!rowCache_.empty())
        rowCache_.front().reset();
}

void PanelListing::setSizeUnit(SizeUnit unit) {
    if (unit == sizeUnit_)
        return;
    sizeUnit_ = unit;
    invalidateRows();
}

void PanelListing::setSummarySizeUnit(SizeUnit unit) {
    if (unit == summarySizeUnit_)
        return;
    summarySizeUnit_ = unit;
    rows_.reset();
    if (!rowCache_.empty())
        rowCache_.front().reset();
}

void PanelListing::invalidateRows() {
    rows_.reset();
    rowCache_.clear();
}

const PanelRow& PanelListing::row(qsizetype index) const {
    if (index < 0 || index >= rowCount())
        throw ArgumentOutOfRangeException(QStringLiteral("index"), QString::number(index),
                                          QStringLiteral("The row is outside the listing."));
    if (rowCache_.empty())
        rowCache_.resize(size_t(rowCount()));
    std::unique_ptr<PanelRow>& slot = rowCache_[size_t(index)];
    if (!slot) {
        slot = std::make_unique<PanelRow>(
            index == 0 ? PanelRow::forSummary(hasParent_, summary_, summarySizeUnit_, accessError_)
                       : PanelRow::forEntry(visible_.at(index - 1), sizeUnit_));
        if (index > 0 && !pending_.empty() && pending_[size_t(idOfRow(index))] == 1) {
            // Not known yet, which is not the same as 0 bytes.
            if (!slot->entry->isDir())
                slot->size = QStringLiteral("");
            slot->modified = QStringLiteral("");
            slot->permissions = QStringLiteral("");
        }
    }
    return *slot;
}

const QList<PanelRow>& PanelListing::rows() {
    if (!rows_)
        rows_ = buildRows();
    return *rows_;
}

QList<PanelRow> PanelListing::buildRows() const {
    QList<PanelRow> rows;
    rows.reserve(visible_.size() + 1);
    for (qsizetype index = 0; index < rowCount(); ++index)
        rows.append(row(index));
    return rows;
}

std::optional<FileEntry> PanelListing::entryAt(qsizetype row) const {
    if (row <= 0 || row > visible_.size())
        return std::nullopt;
    return visible_.at(row - 1);
}

} // namespace qb
