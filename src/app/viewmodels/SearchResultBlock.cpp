#include "app/viewmodels/SearchResultBlock.h"

#include "core/search/SearchPaths.h"

#include <algorithm>
#include <utility>

namespace qb {

std::shared_ptr<const SearchResultBlock::Root> SearchResultBlock::Root::make(const QString& rootPath,
                                                                             QChar separator) {
    auto root = std::make_shared<Root>();
    root->path = rootPath;
    root->separator = separator;
    // As SearchPaths::relative reads the root.
    root->normalized = rootPath;
    while (root->normalized.endsWith(separator))
        root->normalized.chop(1);
    if (root->normalized.isEmpty())
        root->normalized = QString(separator);
    return root;
}

bool SearchResultBlock::tryAdd(const Root& root, const SearchHit& hit, bool factsListed) {
    const FileEntry& entry = hit.entry;
    const QStringView path(entry.path);
    const bool underDirectory = path.startsWith(hit.directoryPath);
    const qsizetype tailLength = underDirectory ? path.size() - hit.directoryPath.size() : path.size();
    if (rows_.empty()) {
        // Reserved whole, so that a block is written once rather than copied as it grows.
        rows_.reserve(rowCapacity);
        text_.reserve(size_t(std::max<qsizetype>(textCapacity, tailLength)));
    } else if (rows_.size() >= size_t(rowCapacity) || text_.size() + size_t(tailLength) > text_.capacity()) {
        return false;
    }
    Row row;
    Extra extra;
    bool needsExtra = false;
    qsizetype directoryLength = 0;
    if (underDirectory) {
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
    row.textOffset = qint32(text_.size());
    row.tailLength = qint32(tail.size());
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
    // The relative path as SearchPaths::relative gives it, as a span where it is one;
    // "\" stays a character of a name where it is not the separator.
    const QChar separator = root.separator;
    const QString& normalizedRoot = root.normalized;
    qsizetype start = -1;
    if (separator != QLatin1Char('\\')) {
        if (normalizedRoot.size() == 1 && normalizedRoot.at(0) == separator) {
            start = 0;
            while (start < path.size() && path.at(start) == separator)
                ++start;
        } else if (path.size() > normalizedRoot.size() && path.startsWith(normalizedRoot) &&
                   path.at(normalizedRoot.size()) == separator) {
            start = normalizedRoot.size() + 1;
        }
        if (start >= path.size())
            start = -1; // empty: the name stands in
        if (start < 0 && !extra.name)
            start = path.size() - row.nameLength;
    }
    if (start >= 0) {
        row.relativeStart = qint32(start);
    } else {
        extra.relativePath = SearchPaths::relative(root.path, entry.path, entry.name, separator);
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
    return true;
}

QString SearchResultBlock::pathOf(const Row& row) const {
    const QString tail(reinterpret_cast<const QChar*>(text_.data() + row.textOffset), row.tailLength);
    return row.directory >= 0 ? directories_.at(row.directory) + tail : tail;
}

QString SearchResultBlock::nameOf(const Row& row) const {
    if (row.extra >= 0 && extras_.at(row.extra).name)
        return *extras_.at(row.extra).name;
    if (row.nameLength <= row.tailLength)
        return QString(
            reinterpret_cast<const QChar*>(text_.data() + row.textOffset + row.tailLength - row.nameLength),
            row.nameLength);
    return pathOf(row).right(row.nameLength);
}

const QString& SearchResultBlock::directoryOf(const Row& row) const {
    const Extra* extra = extraOf(row);
    return extra && extra->directoryPath ? *extra->directoryPath : directories_.at(row.directory);
}

void SearchResultBlock::erase(int first, int last) {
    rows_.erase(rows_.begin() + first, rows_.begin() + last);
}

SearchResultBatch::SearchResultBatch(std::shared_ptr<const SearchResultBlock::Root> root, bool factsListed)
    : root_(std::move(root)), factsListed_(factsListed) {}

void SearchResultBatch::add(const SearchHit& hit) {
    if (!root_)
        root_ = SearchResultBlock::Root::make(QString(), QLatin1Char('/'));
    if (blocks_.empty() || !blocks_.back().tryAdd(*root_, hit, factsListed_)) {
        blocks_.emplace_back();
        blocks_.back().tryAdd(*root_, hit, factsListed_);
    }
    ++count_;
}

std::vector<SearchResultBlock> SearchResultBatch::takeBlocks() {
    count_ = 0;
    return std::exchange(blocks_, {});
}

} // namespace qb
