#include "app/viewmodels/SearchResultListModel.h"

#include "core/search/SearchPaths.h"

#include <algorithm>

namespace qb {

namespace {

// Grows a vector geometrically before a batch, so that batches of exact sizes do not
// make every append a full copy.
template <typename T> void reserveFor(std::vector<T>& items, size_t more) {
    const size_t needed = items.size() + more;
    if (needed > items.capacity())
        items.reserve(std::max(needed, items.capacity() * 2));
}

int typeKey(FileType type, bool targetIsDir) {
    const bool isDir = type == FileType::Directory || (type == FileType::Symlink && targetIsDir);
    return isDir ? -1 : int(type);
}

} // namespace

SearchResultListModel::SearchResultListModel(QObject* parent) : RowListModelBase(parent) {}

void SearchResultListModel::setRoot(const QString& rootPath, QChar separator, FileSystemPtr factsSource) {
    rootPath_ = rootPath;
    separator_ = separator;
    factsSource_ = std::move(factsSource);
    // As SearchPaths::relative reads the root: without trailing separators, and the
    // separator alone for the top.
    normalizedRoot_ = rootPath;
    while (normalizedRoot_.endsWith(separator))
        normalizedRoot_.chop(1);
    if (normalizedRoot_.isEmpty())
        normalizedRoot_ = QString(separator);
}

QString SearchResultListModel::pathOf(const Stored& row) const {
    const QString tail(reinterpret_cast<const QChar*>(text_.data() + row.textOffset), row.tailLength);
    return row.directory >= 0 ? directories_.at(row.directory) + tail : tail;
}

QString SearchResultListModel::nameOf(const Stored& row) const {
    if (row.extra >= 0 && extras_.at(row.extra).name)
        return *extras_.at(row.extra).name;
    if (row.nameLength <= row.tailLength)
        return QString(
            reinterpret_cast<const QChar*>(text_.data() + row.textOffset + row.tailLength - row.nameLength),
            row.nameLength);
    return pathOf(row).right(row.nameLength);
}

void SearchResultListModel::append(const QList<SearchHit>& hits, bool factsListed) {
    if (hits.isEmpty())
        return;
    size_t characters = 0;
    for (const SearchHit& hit : hits)
        characters += size_t(hit.entry.name.size()) + 1;
    reserveFor(text_, characters);
    reserveFor(rows_, size_t(hits.size()));

    const bool rootIsTop = normalizedRoot_.size() == 1 && normalizedRoot_.at(0) == separator_;
    const bool slashed = separator_ != QLatin1Char('\\');
    const int first = count();
    beginInsertRows({}, first, first + int(hits.size()) - 1);
    for (const SearchHit& hit : hits) {
        const FileEntry& entry = hit.entry;
        const QStringView path(entry.path);
        Stored row;
        Extra extra;
        bool needsExtra = false;
        qsizetype directoryLength = 0;
        if (path.startsWith(hit.directoryPath)) {
            // The walk hands a directory's entries together, sharing its path.
            if (directories_.isEmpty() ||
                (directories_.constLast().constData() != hit.directoryPath.constData() &&
                 directories_.constLast() != hit.directoryPath))
                directories_.append(hit.directoryPath);
            row.directory = qint32(directories_.size() - 1);
            directoryLength = hit.directoryPath.size();
        } else {
            extra.directoryPath = hit.directoryPath;
            needsExtra = true;
        }
        const QStringView tail = path.mid(directoryLength);
        row.textOffset = qint64(text_.size());
        row.tailLength = qint32(tail.size());
        row.pathLength = qint32(path.size());
        text_.insert(text_.end(), tail.utf16(), tail.utf16() + tail.size());
        row.fileType = quint8(entry.fileType);
        if (entry.isHidden)
            row.flags |= Hidden;
        if (entry.targetIsDir)
            row.flags |= TargetIsDir;
        if (factsListed) {
            row.flags |= FactsKnown;
            row.size = entry.size;
            if (entry.modified && entry.modified->isValid()) {
                row.flags |= HasModified;
                row.modifiedMs = entry.modified->toMSecsSinceEpoch();
            }
        }

        if (!entry.name.isEmpty() && path.endsWith(entry.name)) {
            row.nameLength = qint32(entry.name.size());
        } else {
            extra.name = entry.name;
            needsExtra = true;
        }
        // The relative path as SearchPaths::relative gives it, as a span where it is one.
        qsizetype start = -1;
        if (slashed) {
            if (rootIsTop) {
                start = 0;
                while (start < path.size() && path.at(start) == separator_)
                    ++start;
            } else if (path.size() > normalizedRoot_.size() && path.startsWith(normalizedRoot_) &&
                       path.at(normalizedRoot_.size()) == separator_) {
                start = normalizedRoot_.size() + 1;
            }
            if (start >= path.size())
                start = -1; // empty: the name stands in
            if (start < 0 && !extra.name)
                start = path.size() - row.nameLength;
        }
        if (start >= 0) {
            row.relativeStart = qint32(start);
        } else {
            extra.relativePath = SearchPaths::relative(rootPath_, entry.path, entry.name, separator_);
            needsExtra = true;
        }
        if (entry.linkTarget) {
            extra.linkTarget = entry.linkTarget;
            needsExtra = true;
        }
        if (!entry.permissions.isEmpty() || !entry.owner.isEmpty() || !entry.group.isEmpty()) {
            extra.permissions = entry.permissions;
            extra.owner = entry.owner;
            extra.group = entry.group;
            needsExtra = true;
        }
        if (needsExtra) {
            row.extra = qint32(extras_.size());
            extras_.append(std::move(extra));
        }
        rows_.push_back(row);
    }
    endInsertRows();
    Q_EMIT rowsChanged();
}

void SearchResultListModel::readFacts(Stored& row) const {
    row.flags |= FactsKnown;
    if (!factsSource_)
        return;
    try {
        const std::optional<FileEntry> facts = factsSource_->tryStat(pathOf(row), CancellationToken::none());
        if (!facts)
            return;
        row.size = facts->size;
        if (facts->modified && facts->modified->isValid()) {
            row.flags |= HasModified;
            row.modifiedMs = facts->modified->toMSecsSinceEpoch();
        }
    } catch (const std::bad_alloc&) {
        throw;
    } catch (...) {
        // Gone or refused since it was found: the row shows no size and no time.
    }
}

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
    SearchResultRowViewModel made;
    if (index < 0 || index >= count())
        return made;
    Stored& row = rows_[size_t(index)];
    if (!(row.flags & FactsKnown))
        readFacts(row);
    const Extra* extra = row.extra >= 0 ? &extras_.at(row.extra) : nullptr;
    FileEntry& entry = made.result.entry;
    entry.path = pathOf(row);
    entry.name = nameOf(row);
    entry.size = row.size;
    if (row.flags & HasModified)
        entry.modified = QDateTime::fromMSecsSinceEpoch(row.modifiedMs, Qt::UTC);
    entry.fileType = FileType(row.fileType);
    entry.isHidden = row.flags & Hidden;
    entry.targetIsDir = row.flags & TargetIsDir;
    if (extra) {
        entry.linkTarget = extra->linkTarget;
        entry.permissions = extra->permissions;
        entry.owner = extra->owner;
        entry.group = extra->group;
    }
    made.result.rootPath = rootPath_;
    made.result.directoryPath =
        extra && extra->directoryPath ? *extra->directoryPath : directories_.at(row.directory);
    made.result.relativePath =
        extra && extra->relativePath ? *extra->relativePath : entry.path.mid(row.relativeStart);
    made.typeText = typeText(row);
    made.isSelected = row.flags & Selected;
    return made;
}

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
    if (role == Qt::DisplayRole)
        return nameOf(rows_[size_t(index.row())]);
    if (role == Qt::UserRole)
        return QVariant::fromValue(at(index.row()));
    return {};
}

void SearchResultListModel::clear() {
    if (rows_.empty())
        return;
    beginResetModel();
    // Swapped with empty ones, so that a list of 200,000 gives its memory back.
    std::vector<Stored>().swap(rows_);
    std::vector<char16_t>().swap(text_);
    directories_ = {};
    extras_ = {};
    selectedCount_ = 0;
    endResetModel();
    Q_EMIT rowsChanged();
}

int SearchResultListModel::removeSelected() {
    int removed = 0;
    const auto selected = [this](int i) { return (rows_[size_t(i)].flags & Selected) != 0; };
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
        rows_.erase(rows_.begin() + start, rows_.begin() + end);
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
    Stored& row = rows_[size_t(index)];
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
    if (rows_.empty())
        return;
    Q_EMIT dataChanged(createIndex(0, 0), createIndex(count() - 1, 0));
}

} // namespace qb
