#pragma once

#include <QString>
#include <optional>
#include <utility>

namespace qb {

// Canonical forms of local paths for the transfer target guard: the longest existing
// prefix is resolved through every link, the missing tail keeps its spelling, so
// "same place" and "inside" can be decided before the target exists.
class CanonicalPath {
public:
    // Absolute, "." and ".." folded, no trailing separator; nothing for malformed input.
    static std::optional<QString> fullPath(const QString& path);
    // realpath(3) of an existing path, or nothing.
    static std::optional<QString> tryResolveExisting(const QString& path);
    static QString resolve(const QString& path);
    // True when path lies strictly below ancestor.
    static bool isInside(const QString& ancestor, const QString& path);
    // (directory, name); the directory is absent unless both parts are non-empty.
    static std::pair<std::optional<QString>, QString> split(const QString& path);
};

} // namespace qb
