#include "core/transfers/MacOsMetadata.h"

#include "core/Exception.h"
#include "core/filesystems/IFileSystem.h"
#include "core/transfers/FileSystemPathKey.h"
#include "core/transfers/TransferPaths.h"

#include <QSet>

namespace qb {

namespace {

class Cleanup {
public:
    Cleanup(IFileSystem& fs, const ProgressSink<QString>& progress, const CancellationToken& token)
        : fs_(fs), progress_(progress), token_(token) {}

    void forPath(const QString& path) {
        deleteSiblings(path);
        bool isDirectory = false;
        try {
            const auto entry = fs_.tryStat(path, token_);
            if (!entry)
                return;
            // A link is cleaned beside, never entered.
            isDirectory = entry->fileType == FileType::Directory;
        } catch (const OperationCanceled&) {
            throw;
        } catch (const std::exception&) {
            // Some servers cannot stat every path; the plain questions may still answer.
            try {
                isDirectory = fs_.exists(path, token_) && fs_.isDirectory(path, token_) && !isLink(path);
            } catch (const OperationCanceled&) {
                throw;
            } catch (const std::exception&) {
                // Clean-up is best effort: what cannot be examined is left as it is.
                return;
            }
        }
        if (isDirectory)
            directory(path);
    }

private:
    bool isLink(const QString& path) { return TransferPaths::isSymlink(fs_, path, std::nullopt, token_); }

    void deleteSiblings(const QString& path) {
        const QString name = TransferPaths::pathName(fs_, path);
        if (name == QString(fs_.separator()))
            return;
        const QString parent = fs_.parent(TransferPaths::normalize(fs_, path));
        report(progress_, parent);
        deleteIfPresent(fs_.join(parent, {QStringLiteral("._") + name}));
        deleteIfPresent(fs_.join(parent, {QStringLiteral(".DS_Store")}));
    }

    void directory(const QString& path) {
        const FileSystemPathKey key{&fs_, TransferPaths::normalize(fs_, path)};
        if (visited_.contains(key))
            return;
        visited_.insert(key);
        report(progress_, path);
        token_.throwIfCancelled();
        QList<FileEntry> entries;
        try {
            entries = fs_.list(path, true, token_);
        } catch (const OperationCanceled&) {
            throw;
        } catch (const std::exception&) {
            // An unreadable directory keeps its metadata files; nothing else is touched.
            return;
        }
        for (const FileEntry& entry : entries) {
            if (MacOsMetadata::isMetadataName(entry.name))
                deleteIgnoringErrors(entry.path);
            else if (entry.fileType == FileType::Directory)
                directory(entry.path);
        }
    }

    void deleteIfPresent(const QString& path) {
        // Where a listing is the cheap question, asking first costs more than a
        // delete that finds nothing.
        if (!dynamic_cast<IDirectoryEntryCacheFileSystem*>(&fs_)) {
            try {
                if (!fs_.exists(path, token_))
                    return;
            } catch (const OperationCanceled&) {
                throw;
            } catch (const std::exception&) {
                // Not known to be there: nothing to remove.
                return;
            }
        }
        deleteIgnoringErrors(path);
    }

    void deleteIgnoringErrors(const QString& path) {
        try {
            fs_.deletePath(path, token_);
        } catch (const OperationCanceled&) {
            throw;
        } catch (const std::exception&) {
            // A metadata file that stays is harmless; the user's own files never come here.
        }
    }

    IFileSystem& fs_;
    const ProgressSink<QString>& progress_;
    const CancellationToken& token_;
    QSet<FileSystemPathKey> visited_;
};

} // namespace

bool MacOsMetadata::isMetadataName(const QString& name) {
    return name == QLatin1String(".DS_Store") || (name.size() >= 2 && name.startsWith(QLatin1String("._")));
}

void MacOsMetadata::cleanup(IFileSystem* fs, const std::optional<QStringList>& paths,
                            const ProgressSink<QString>& progress, const CancellationToken& token) {
    if (!fs)
        throw ArgumentNullException(QStringLiteral("fs"));
    if (!paths)
        throw ArgumentNullException(QStringLiteral("paths"));
    Cleanup cleanup(*fs, progress, token);
    for (const QString& path : *paths)
        cleanup.forPath(path);
}

} // namespace qb
