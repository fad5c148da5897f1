#include "core/search/SearchWalker.h"

#include "core/Exception.h"
#include "core/filesystems/DirectoryPrefetch.h"
#include "core/filesystems/LocalFileSystem.h"
#include "core/filesystems/LocalPath.h"

#include <sys/stat.h>

namespace qb {

namespace {

// A directory on the walk's path from the root, for the link-loop guard.
struct PathNode {
    QString path;
    std::shared_ptr<PathNode> parent;
    int linkDepth = 0;
    bool identityRead = false;
    bool hasIdentity = false;
    dev_t device = 0;
    ino_t inode = 0;

    void readIdentity() {
        if (identityRead)
            return;
        identityRead = true;
        struct ::stat st {};
        if (::stat(LocalPath::encode(path).constData(), &st) == 0) {
            hasIdentity = true;
            device = st.st_dev;
            inode = st.st_ino;
        }
    }
};

struct Pending {
    QString path;
    std::shared_ptr<PathNode> node;
};

// Whether a linked directory leads back to a directory on the path that reached it.
bool closesLoop(const QString& linkPath, const std::shared_ptr<PathNode>& from) {
    PathNode target{linkPath};
    target.readIdentity();
    if (!target.hasIdentity)
        return true; // cannot tell: entering it could not be bounded
    for (PathNode* node = from.get(); node; node = node->parent.get()) {
        node->readIdentity();
        if (node->hasIdentity && node->device == target.device && node->inode == target.inode)
            return true;
    }
    return false;
}

// A "/"-separated path with "." and ".." parts resolved, as far as the text allows.
QString normalized(const QString& path) {
    QStringList parts;
    for (const QString& part : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part == QStringLiteral("."))
            continue;
        if (part == QStringLiteral("..")) {
            if (!parts.isEmpty())
                parts.removeLast();
            continue;
        }
        parts.append(part);
    }
    return QLatin1Char('/') + parts.join(QLatin1Char('/'));
}

// Where no device and inode can be asked: a link whose target, read as text, is the
// directory being listed or one above it leads straight back into the walk's path.
bool pointsAtAncestor(const FileEntry& link, const QString& directory) {
    if (!link.linkTarget || link.linkTarget->isEmpty() || !directory.startsWith(QLatin1Char('/')))
        return false;
    const QString& target = *link.linkTarget;
    const QString resolved =
        normalized(target.startsWith(QLatin1Char('/')) ? target : directory + QLatin1Char('/') + target);
    const QString here = normalized(directory);
    return here == resolved || resolved == QStringLiteral("/") ||
           here.startsWith(resolved + QLatin1Char('/'));
}

bool isDotName(const QString& name) {
    return name == QStringLiteral(".") || name == QStringLiteral("..");
}

} // namespace

bool SearchWalker::listsSizesAndTimes(const IFileSystem& fileSystem, EntryDetail detail) {
    // run lists with less than every fact only through LocalFileSystem::listWithDetail.
    return detail != EntryDetail::Kind || !dynamic_cast<const LocalFileSystem*>(&fileSystem);
}

void SearchWalker::run(const FileSystemPtr& fileSystem, const QString& rootPath, bool recursive,
                       const SkipTest& skip, const HitSink& sink, const CancellationToken& token,
                       EntryDetail detail) {
    if (!fileSystem)
        throw ArgumentNullException(QStringLiteral("fileSystem"));
    if (!sink)
        throw ArgumentNullException(QStringLiteral("sink"));
    const bool local = fileSystem->capabilities().local;
    const bool slashSeparated = fileSystem->separator() == QLatin1Char('/');
    auto* localDisk = dynamic_cast<LocalFileSystem*>(fileSystem.get());
    const auto listOne = [&fileSystem, localDisk, detail](const QString& directory,
                                                          const CancellationToken& listing) {
        if (localDisk)
            return localDisk->listWithDetail(directory, detail, listing);
        return fileSystem->list(directory, true, listing);
    };
    std::optional<DirectoryPrefetch<QList<FileEntry>>> prefetch;
    if (recursive && local && detail != EntryDetail::Kind)
        prefetch.emplace([listOne](const QString& directory, const QString&,
                                   const CancellationToken& listing) { return listOne(directory, listing); },
                         token, prefetchWindow);

    std::vector<Pending> stack;
    stack.push_back(Pending{rootPath, std::make_shared<PathNode>(PathNode{rootPath})});
    QList<FileEntry> listing;
    QList<qsizetype> yielded;
    QList<std::pair<QString, QString>> entered;
    while (!stack.empty()) {
        Pending current = std::move(stack.back());
        stack.pop_back();
        token.throwIfCancelled();
        try {
            std::optional<QList<FileEntry>> ahead;
            if (prefetch)
                ahead = prefetch->take(current.path);
            listing = ahead ? std::move(*ahead) : listOne(current.path, token);
        } catch (const OperationCanceled&) {
            throw;
        } catch (const std::exception&) {
            // Missing, refused, disconnected: the directory counts as empty.
            continue;
        }

        // Decide what is handed on and what is entered before handing anything on, so
        // that the read-ahead can start on the subdirectories at once.
        yielded.clear();
        entered.clear();
        const qsizetype firstPushed = qsizetype(stack.size());
        for (qsizetype i = 0; i < listing.size(); ++i) {
            token.throwIfCancelled();
            const FileEntry& entry = listing.at(i);
            if (isDotName(entry.name))
                continue;
            if (skip && skip(entry.path))
                continue;
            yielded.append(i);
            if (!recursive || !entry.isDir())
                continue;
            int linkDepth = current.node->linkDepth;
            if (entry.fileType == FileType::Symlink) {
                const bool loop = local ? closesLoop(entry.path, current.node)
                                        : linkDepth >= maxLinkedDirectoryDepth ||
                                              (slashSeparated && pointsAtAncestor(entry, current.path));
                if (loop)
                    continue;
                ++linkDepth;
            }
            auto node = std::make_shared<PathNode>(PathNode{entry.path, current.node, linkDepth});
            stack.push_back(Pending{entry.path, std::move(node)});
        }
        if (prefetch) {
            for (qsizetype i = qsizetype(stack.size()) - 1; i >= firstPushed; --i)
                entered.append({stack[size_t(i)].path, QString()});
            prefetch->announce(entered);
        }
        for (qsizetype i : yielded) {
            token.throwIfCancelled();
            if (!sink(SearchHit{current.path, listing.at(i)}))
                return;
        }
    }
}

} // namespace qb
