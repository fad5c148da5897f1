#pragma once

#include "core/CancellationToken.h"
#include "core/qbignore/DirectoryCopyRules.h"

#include <QStringList>
#include <optional>

namespace qb {

class IFileSystem;

// The per-directory rule files: "<dir>/.quillbarrow/.qbignore.txt" (gitignore lines)
// and "<dir>/.quillbarrow/.qbconfig.txt" (a JSON object whose "qbignore_default" says
// whether the rules apply by default). Everything goes through the directory's own
// file system, so the files work the same on disks, servers, archives and paired
// computers. Reading forgives unreadable or malformed files; writing does not.
class QbignoreStore {
public:
    static inline const QString configDirectoryName = QStringLiteral(".quillbarrow");
    static inline const QString ignoreFileName = QStringLiteral(".qbignore.txt");
    static inline const QString configFileName = QStringLiteral(".qbconfig.txt");
    static inline const QString defaultKey = QStringLiteral("qbignore_default");

    // Creates what is missing and makes sure the configuration holds a boolean
    // "qbignore_default" (true unless a boolean is already there).
    static DirectoryConfigPaths ensureDirectoryConfig(IFileSystem* fileSystem, const QString& directory,
                                                      const CancellationToken& token);
    // Appends the given patterns that are neither empty nor already present; returns
    // those added, in order. Nothing new: the file is left untouched.
    static QStringList appendIgnorePatterns(IFileSystem* fileSystem, const QString& ignorePath,
                                            const std::optional<QStringList>& patterns,
                                            const CancellationToken& token);
    static DirectoryCopyRules loadDirectoryCopyRules(IFileSystem* fileSystem, const QString& directory,
                                                     const CancellationToken& token);

    // The rule lines of file content: BOM skipped, CR LF / LF / CR breaks, blank
    // lines dropped, other lines kept untrimmed.
    static QStringList parsePatternLines(const QByteArray& content);
};

} // namespace qb
