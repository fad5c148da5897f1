#pragma once

#include "core/minification/IFileMinifier.h"

#include <QHash>
#include <QList>
#include <memory>

namespace qb {

// Which minifier handles a file, by the extension of its name (compared ignoring
// ASCII case). Built once from its minifiers and never changed, so one catalog can be
// shared by every transfer; when two minifiers list an extension, the first keeps it.
class FileMinifierCatalog {
public:
    explicit FileMinifierCatalog(QList<std::shared_ptr<const IFileMinifier>> minifiers);

    // The catalog the program uses: one PHP minifier.
    static std::shared_ptr<const FileMinifierCatalog> defaultCatalog();

    const QList<std::shared_ptr<const IFileMinifier>>& minifiers() const noexcept { return minifiers_; }
    // The minifiers' names for the user, joined with ", " ("PHP").
    QString namesText() const;
    // The minifier of the name's extension, or null. The extension runs from the last
    // "." to the end, and there is none when that dot is not after the last "/" or
    // "\" or is the first character of the last name.
    std::shared_ptr<const IFileMinifier> find(const QString& fileName) const;
    static QString extensionOf(const QString& fileName);

private:
    QList<std::shared_ptr<const IFileMinifier>> minifiers_;
    QHash<QString, std::shared_ptr<const IFileMinifier>> byExtension_;
};

} // namespace qb
