#pragma once

#include "core/syntax/SyntaxDefinition.h"

#include <exception>

namespace qb {

// What a catalog load found for one file: the definition chosen by its extension (or
// none), the user's syntax folder, and one line per problem in the order found.
struct SyntaxCatalogResult {
    std::shared_ptr<const SyntaxDefinition> definition;
    QString directory;
    QStringList errors;

    bool operator==(const SyntaxCatalogResult&) const = default;
};

// The user's syntax definitions: seeds the user's folder from the application's
// (never replacing a file the user may have edited, safe against another process
// seeding at the same time), reads at most 64 definition files of at most 256 KiB in
// ordinal order, and picks the first whose extensions list the file's. A broken file
// becomes one error line and never stops the others. Blocking: callers run it on a
// pool task.
class SyntaxCatalog {
public:
    static constexpr int maxFiles = 64;
    static constexpr qint64 maxFileSize = 256 * 1024;

    static SyntaxCatalogResult load(const QString& applicationFolder, const QString& userFolder,
                                    const QString& fileName, const CancellationToken& token);

    // Whether an error is a problem of a definition file or its rules (shown in the error
    // list) rather than a failure of the program.
    static bool isDefinitionError(const std::exception& error);
};

} // namespace qb
