#pragma once

#include "core/transfers/TransferOptions.h"

#include <QStringList>

namespace qb {

class IFileSystem;

// Turns the rules of one directory into a predicate over full paths of one file
// system. The predicate does not know whether a path is a directory, so it also asks
// with "/" appended: a directory-only rule ("foo/") then leaves out the directory
// foo, everything below it, and a file named foo as well. The root itself is never
// ignored; a path outside the root is judged by its last name alone.
class IgnorePredicate {
public:
    // Separator from the file system; a null file system is an argument error naming
    // "fileSystem".
    static PathPredicate build(const IFileSystem* fileSystem, const QString& rootPath, const QStringList& patterns);
    // A null root is an argument error naming "rootPath".
    static PathPredicate build(const QString& rootPath, const QStringList& patterns, QChar separator);

    static QString relativePath(const QString& rootPath, const QString& path, QChar separator);
};

} // namespace qb
