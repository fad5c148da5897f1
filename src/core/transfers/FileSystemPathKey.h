#pragma once

#include <QHash>
#include <QString>
#include <functional>

namespace qb {

class IFileSystem;

// The key of the destination entry cache: one file-system instance (by identity, not
// by kind) and a path compared exactly, without case folding or normalisation.
struct FileSystemPathKey {
    const IFileSystem* fileSystem = nullptr;
    QString path;
    bool operator==(const FileSystemPathKey&) const = default;
};

inline size_t qHash(const FileSystemPathKey& key, size_t seed = 0) noexcept {
    return qHashMulti(seed, key.fileSystem, key.path);
}

// Equality and hashing of FileSystemPathKey for standard containers.
struct FileSystemPathKeyComparer {
    size_t operator()(const FileSystemPathKey& key) const noexcept { return qHash(key); }
    bool operator()(const FileSystemPathKey& a, const FileSystemPathKey& b) const noexcept { return a == b; }
};

} // namespace qb
