#pragma once

#include "core/minification/IFileMinifier.h"

#include <QHash>
#include <QStringList>
#include <memory>

namespace qb {

// Which minifier handles a file, by the extension of its name (compared ignoring
// case). The program's catalog registers its minifiers when it is built; the
// transfer engine only asks.
class FileMinifierCatalog {
public:
    void add(const QStringList& extensions, std::shared_ptr<const IFileMinifier> minifier);
    // The minifier of the name's extension, or null. The extension runs from the last
    // "." to the end, and there is none when that dot is not after the last "/" or
    // "\" or is the first character of the last name.
    std::shared_ptr<const IFileMinifier> find(const QString& fileName) const;
    static QString extensionOf(const QString& fileName);

private:
    QHash<QString, std::shared_ptr<const IFileMinifier>> byExtension_;
};

} // namespace qb
