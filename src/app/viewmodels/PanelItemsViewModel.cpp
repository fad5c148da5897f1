/*
 * Turns saved items and their categories into table rows: the main list (categories, then items
 * outside any listed one) or the inside of one category below a ".." row. showList() keeps the raw
 * lists, settles the level, sorts, and passes the rows to setItems(), which replaces the row
 * objects and restores the cursor; applySort() runs showList() again on the kept lists. Placing
 * the cursor on a row goes through setCursor(), which keeps marks, signals and info text in step.
 * Activating, going up and dropping only emit signals; the saved records are not changed here.
 */
#include "app/viewmodels/PanelItemsViewModel.h"

#include "app/viewmodels/PanelItemRowViewModel.h"
#include "core/Exception.h"
#include "core/configuration/SavedCategories.h"
#include "core/loc/Loc.h"

#include <QHash>
#include <algorithm>

namespace qb {

namespace {

const QString separator = QStringLiteral("  |  ");

// The comparable form of a category name, as SavedCategories::matches compares.
QString categoryKey(const QString& name) {
    // " Work " and "WORK" both become "work"; a blank name becomes an empty key, which the code
    // below treats as no category.
    return name.trimmed().toCaseFolded();
}

// The shared table columns are named for files; here Size holds the protocol, Modified the address
// and Permissions the user.
QString columnText(const PanelItem& item, PanelColumn column) {
    switch (column) {
    case PanelColumn::Name:
        return item.name;
    case PanelColumn::Size:
        return item.protocol;
    case PanelColumn::Modified:
        return item.address;
    case PanelColumn::Permissions:
        return item.user;
    }
    return QString();
}

} // namespace

PanelItemsViewModel::PanelItemsViewModel(QObject* parent) : QObject(parent) {}

PanelItemsViewModel::~PanelItemsViewModel() = default;

void PanelItemsViewModel::setCategory(const QString& name) {
    if (name.isNull())
        throw ArgumentNullException(QStringLiteral("category"));
    // Compared exactly, not by categoryKey(), so a mere change of spelling, "work" to "Work", is
    // still stored and signalled.
    if (name == category_)
        return;
    category_ = name;
    Q_EMIT categoryChanged();
    Q_EMIT propertyChanged(QStringLiteral("Category"));
}

void PanelItemsViewModel::sortGroup(QList<PanelItem>& group) const {
    // Without a sort column the group keeps the order it came in.
    if (!sortColumn_ || group.size() < 2)
        return;
    const PanelColumn column = *sortColumn_;
    struct Keyed {
        QString key;
        QString nameKey;
        int position;
    };
    // Keys are made once per row, not once per comparison.
    QList<Keyed> keyed;
    keyed.reserve(group.size());
    for (int i = 0; i < group.size(); ++i) {
        const PanelItem& item = group[i];
        // When sorting by name the tie key stays empty, since equal keys already mean equal names;
        // the stable sort then keeps the incoming order.
        keyed.append({columnText(item, column).toLower(),
                      column == PanelColumn::Name ? QString() : item.name.toLower(), i});
    }
    const bool descending = sortDescending_;
    std::stable_sort(keyed.begin(), keyed.end(), [descending](const Keyed& a, const Keyed& b) {
        // The keys are already in lower case, so this plain comparison ignores case.
        const int order = QString::compare(a.key, b.key, Qt::CaseSensitive);
        // Descending turns the comparison round rather than the finished list, which leaves ties
        // alone: by protocol descending, b/ssh, a/ssh, c/telnet become c, a, b.
        if (order != 0)
            return descending ? order > 0 : order < 0;
        // Ties go by name, always ascending.
        return QString::compare(a.nameKey, b.nameKey, Qt::CaseSensitive) < 0;
    });
    QList<PanelItem> sorted;
    sorted.reserve(group.size());
    // Each position occurs once in keyed, so no item is read again after it has been moved out.
    for (const Keyed& k : keyed)
        sorted.append(std::move(group[k.position]));
    group = std::move(sorted);
}

void PanelItemsViewModel::showList(const QStringList& categories, const QList<PanelItem>& items,
                                   const QString& emptyText, std::optional<int> cursorRow,
                                   const Match& match) {
    if (emptyText.isNull())
        throw ArgumentNullException(QStringLiteral("emptyText"));
    categories_ = categories;
    items_ = items;
    emptyText_ = emptyText;
    shown_ = true;

    // First listed spelling of each category, by its comparable form.
    QHash<QString, int> listed;
    listed.reserve(categories.size());
    for (int i = 0; i < categories.size(); ++i) {
        const QString key = categoryKey(categories[i]);
        if (!key.isEmpty() && !listed.contains(key))
            listed.insert(key, i);
    }
    // Gives -1 both for a blank name and for one that is not listed.
    const auto listedIndex = [&listed](const QString& name) {
        const QString key = categoryKey(name);
        return key.isEmpty() ? -1 : listed.value(key, -1);
    };

    // The open category may have been renamed in case or removed since the last call. If it is
    // still listed, its current spelling is adopted; otherwise the main list is shown, with the
    // cursor at the top unless the caller chose a row. Listeners to the category change are called
    // while the old rows are still in place.
    if (!category_.isEmpty()) {
        const int index = listedIndex(category_);
        if (index >= 0) {
            setCategory(categories[index]);
        } else {
            setCategory(QStringLiteral(""));
            if (!cursorRow)
                cursorRow = 0;
        }
    }

    QList<PanelItem> rows;
    if (!category_.isEmpty()) {
        PanelItem parent;
        parent.name = QStringLiteral("..");
        parent.protocol = Loc::tr(QStringLiteral("panel.items.parent"));
        parent.address = QStringLiteral("");
        parent.user = QStringLiteral("");
        parent.category = QStringLiteral("");
        parent.kind = PanelItemKind::Parent;
        parent.source = -1;
        const QString shown = categoryKey(category_);
        QList<PanelItem> inside;
        for (const PanelItem& item : items) {
            if (categoryKey(item.category) == shown)
                inside.append(item);
        }
        // Sorted before the ".." row is added, so that row stays first in any order.
        sortGroup(inside);
        rows.reserve(inside.size() + 1);
        rows.append(parent);
        rows.append(inside);
    } else {
        QList<int> counts(categories.size(), 0);
        QList<PanelItem> loose;
        // An item whose category is no longer listed goes among the loose ones, so it remains
        // reachable from the main list.
        for (const PanelItem& item : items) {
            const int index = listedIndex(item.category);
            if (index >= 0)
                ++counts[index];
            else
                loose.append(item);
        }
        QList<PanelItem> categoryRows;
        categoryRows.reserve(categories.size());
        const QString categoryWord = Loc::tr(QStringLiteral("panel.items.category"));
        for (int i = 0; i < categories.size(); ++i) {
            // A name listed twice (in other case) counts under its first spelling.
            const int first = listedIndex(categories[i]);
            PanelItem row;
            row.name = categories[i];
            row.protocol = categoryWord;
            // With "Work" and "work" listed and three items in "WORK", the first row shows 3 and
            // the second 0.
            row.address = Loc::tr(QStringLiteral("panel.items.category_count"),
                                  {{QStringLiteral("count"), QString::number(first == i ? counts[i] : 0)}});
            row.user = QStringLiteral("");
            row.category = QStringLiteral("");
            row.kind = PanelItemKind::Category;
            // The index is taken before sorting, so it still leads to the listed category once the
            // rows have moved.
            row.source = i;
            categoryRows.append(row);
        }
        // Sorting by another column leaves the categories in listed order; either way they stay
        // above the loose items.
        if (sortColumn_ == PanelColumn::Name)
            sortGroup(categoryRows);
        sortGroup(loose);
        rows.reserve(categoryRows.size() + loose.size());
        rows.append(categoryRows);
        rows.append(loose);
    }

    // The first matching row overrides the cursor row passed in; with no match that one stands.
    if (match) {
        for (int i = 0; i < rows.size(); ++i) {
            if (match(rows[i])) {
                cursorRow = i;
                break;
            }
        }
    }
    setItems(rows, emptyText, cursorRow);
}

void PanelItemsViewModel::setItems(const QList<PanelItem>& rows, const QString& emptyText,
                                   std::optional<int> cursorRow) {
    if (emptyText.isNull())
        throw ArgumentNullException(QStringLiteral("emptyText"));
    // Read before the reset below: without a requested row the cursor stays at its old row number.
    const int wanted = cursorRow.value_or(cursorRow_);
    const int previousCursor = cursorRow_;
    emptyText_ = emptyText;
    QList<PanelItemRowViewModel*> old = std::move(rows_);
    rows_.clear();
    rows_.reserve(rows.size());
    for (int i = 0; i < rows.size(); ++i)
        rows_.append(new PanelItemRowViewModel(rows[i], i, this));
    // With the cursor at -1, setCursor() reports a change even when the number ends up the same,
    // because the row behind it is a new object.
    cursorRow_ = -1;
    dropTarget_ = -1;
    Q_EMIT rowsChanged();
    Q_EMIT propertyChanged(QStringLiteral("Rows"));
    // The old rows are deleted only after rowsChanged, so listeners can let go of them while they
    // still exist.
    qDeleteAll(old);
    if (rows_.isEmpty()) {
        // An empty list has no row for setCursor() to take, so the loss of the cursor is signalled
        // here, and only if there was one.
        if (previousCursor != -1) {
            Q_EMIT cursorRowChanged();
            Q_EMIT propertyChanged(QStringLiteral("CursorRow"));
        }
        updateInfo();
        return;
    }
    // A wish for row 9 among 5 rows lands on 4, and -1 lands on 0.
    setCursor(std::clamp(wanted, 0, int(rows_.size()) - 1));
}

std::optional<PanelItem> PanelItemsViewModel::itemUnderCursor() const {
    if (cursorRow_ < 0 || cursorRow_ >= rows_.size())
        return std::nullopt;
    return rows_.at(cursorRow_)->item();
}

bool PanelItemsViewModel::setCursor(int row) {
    if (row < 0 || row >= rows_.size())
        return false;
    // The old mark goes first, so at most one row carries it; the bounds test skips this when
    // there is no cursor yet.
    if (cursorRow_ >= 0 && cursorRow_ < rows_.size())
        rows_[cursorRow_]->setIsCursor(false);
    rows_[row]->setIsCursor(true);
    const bool changed = cursorRow_ != row;
    cursorRow_ = row;
    if (changed) {
        Q_EMIT cursorRowChanged();
        Q_EMIT propertyChanged(QStringLiteral("CursorRow"));
    }
    // Asked for even when the row is unchanged, so choosing the current row again can bring it
    // back into view.
    Q_EMIT scrollToRowRequested(row);
    updateInfo();
    return true;
}

bool PanelItemsViewModel::moveCursor(PanelNavigationKey key) {
    if (rows_.isEmpty())
        return false;
    // Without a cursor, movement counts from row 0, and a page is at least one row. With 12 rows,
    // a page of 10 and the cursor on 7, PageDown stops at 11 and PageUp at 0.
    const int c = std::max(cursorRow_, 0);
    const int last = int(rows_.size()) - 1;
    const int page = std::max(pageRows_, 1);
    int target = c;
    switch (key) {
    case PanelNavigationKey::Up:
        target = std::max(c - 1, 0);
        break;
    case PanelNavigationKey::Down:
        target = std::min(c + 1, last);
        break;
    case PanelNavigationKey::Home:
        target = 0;
        break;
    case PanelNavigationKey::End:
        target = last;
        break;
    case PanelNavigationKey::PageUp:
        target = std::max(c - page, 0);
        break;
    case PanelNavigationKey::PageDown:
        target = std::min(c + page, last);
        break;
    case PanelNavigationKey::Left:
    case PanelNavigationKey::Right:
        // These keys have no meaning in this list; false tells the caller they were not used.
        return false;
    }
    // True even at an edge, where the cursor stays put: Up on row 0 still counts as handled.
    return setCursor(target);
}

bool PanelItemsViewModel::activateCursor() {
    if (cursorRow_ < 0)
        return false;
    return activateRow(cursorRow_);
}

bool PanelItemsViewModel::activateRow(int row) {
    // The cursor moves first, so listeners to activated find it on the row they are given.
    if (!setCursor(row))
        return false;
    Q_EMIT activated(row);
    return true;
}

bool PanelItemsViewModel::requestParent() {
    if (category_.isEmpty())
        return false;
    // category_ is left alone here; the listener decides whether to leave it.
    Q_EMIT parentRequested();
    return true;
}

void PanelItemsViewModel::updateInfo() {
    const std::optional<PanelItem> item = itemUnderCursor();
    if (!item) {
        setInfoText(emptyText_);
        return;
    }
    const QString address =
        item->user.isEmpty() ? item->address : item->user + QLatin1Char('@') + item->address;
    QStringList parts;
    // Blank parts are dropped, so no separator is left dangling.
    for (const QString& part : {item->name, item->protocol, address}) {
        if (!part.isEmpty())
            parts.append(part);
    }
    setInfoText(parts.join(separator));
}

void PanelItemsViewModel::setInfoText(const QString& text) {
    if (text == infoText_)
        return;
    infoText_ = text;
    Q_EMIT infoTextChanged();
    Q_EMIT propertyChanged(QStringLiteral("InfoText"));
}

void PanelItemsViewModel::sortByHeader(int column) {
    // Repeated clicks on one header go from ascending to descending to unsorted; a different
    // header starts at ascending.
    if (sortColumn_ && int(*sortColumn_) == column) {
        if (sortDescending_)
            applySort(std::nullopt, false);
        else
            applySort(column, true);
        return;
    }
    applySort(column, false);
}

void PanelItemsViewModel::applySort(std::optional<int> column, bool descending) {
    std::optional<PanelColumn> slot;
    // A column outside the table means no sorting. The direction is then forced to false, so the
    // unsorted state has a single form and is not signalled twice.
    if (column && *column >= 0 && *column <= int(PanelColumn::Permissions))
        slot = PanelColumn(*column);
    const bool flag = slot ? descending : false;
    if (slot != sortColumn_ || flag != sortDescending_) {
        sortColumn_ = slot;
        sortDescending_ = flag;
        Q_EMIT sortChanged();
        Q_EMIT propertyChanged(QStringLiteral("SortColumn"));
    }
    // Before the first showList() there is nothing to rebuild; the order just stored applies once
    // a list arrives.
    if (!shown_)
        return;
    // The cursor follows the record, not the row number. The whole record is compared, and among
    // identical ones the first takes the cursor.
    const std::optional<PanelItem> current = itemUnderCursor();
    Match match;
    if (current)
        match = [current](const PanelItem& item) { return item == *current; };
    // Copied because showList() takes references and assigns these same members while it still
    // reads its arguments.
    const QStringList categories = categories_;
    const QList<PanelItem> items = items_;
    const QString emptyText = emptyText_;
    showList(categories, items, emptyText, std::nullopt, match);
}

std::optional<QString> PanelItemsViewModel::sortColumnName(std::optional<int> column) {
    if (!column)
        return std::nullopt;
    switch (*column) {
    case 0:
        return QStringLiteral("name");
    case 1:
        return QStringLiteral("protocol");
    case 2:
        return QStringLiteral("address");
    case 3:
        return QStringLiteral("user");
    default:
        return std::nullopt;
    }
}

// The reverse of sortColumnName(), forgiving about case and outer spaces: " Address " gives column
// 2, while a value that is not a string gives none.
std::optional<PanelColumn> PanelItemsViewModel::sortColumnFromName(const QVariant& value) {
    if (value.typeId() != QMetaType::QString)
        return std::nullopt;
    const QString name = value.toString().trimmed().toLower();
    for (int column = 0; column < 4; ++column) {
        // Columns 0 to 3 all have a name, so the optional holds a value here.
        if (name == *sortColumnName(column))
            return PanelColumn(column);
    }
    return std::nullopt;
}

bool PanelItemsViewModel::canDrop(int sourceRow, int targetRow) const {
    if (sourceRow < 0 || sourceRow >= rows_.size() || targetRow < 0 || targetRow >= rows_.size())
        return false;
    const PanelItem& source = rows_[sourceRow]->item();
    // Only items can be moved, not categories or the ".." row. The ".." row takes any item; a
    // category refuses those it already holds.
    if (source.kind != PanelItemKind::Item)
        return false;
    const PanelItem& target = rows_[targetRow]->item();
    if (target.kind == PanelItemKind::Parent)
        return true;
    return target.kind == PanelItemKind::Category && !SavedCategories::matches(source.category, target.name);
}

void PanelItemsViewModel::setDropTarget(int row) {
    // Any row outside the list clears the mark.
    if (row < 0 || row >= rows_.size())
        row = -1;
    if (row == dropTarget_)
        return;
    if (dropTarget_ >= 0 && dropTarget_ < rows_.size())
        rows_[dropTarget_]->setIsDropTarget(false);
    if (row >= 0)
        rows_[row]->setIsDropTarget(true);
    dropTarget_ = row;
}

bool PanelItemsViewModel::drop(int sourceRow, int targetRow) {
    // Cleared before the check, so the mark disappears even when the drop is refused.
    setDropTarget(-1);
    if (!canDrop(sourceRow, targetRow))
        return false;
    const PanelItem& target = rows_[targetRow]->item();
    // The move holds copies, so it stays valid if a listener rebuilds the list and the rows behind
    // these references are deleted.
    PanelItemMove move{rows_[sourceRow]->item(),
                       target.kind == PanelItemKind::Category ? target.name : QStringLiteral("")};
    Q_EMIT moveRequested(move);
    return true;
}

} // namespace qb
