/*
 * Picks a minifier for a file by its name's extension. The constructor indexes the given minifiers
 * by lowered extension, and find cuts the extension from a name, lowers it the same way and looks
 * it up. Both sides must use the same folding, or a listed extension would not be found.
 */
#include "core/minification/FileMinifierCatalog.h"

#include "core/Exception.h"
#include "core/minification/PhpMinifier.h"

namespace qb {

namespace {

// Extensions are compared by ASCII case only, so a name in another script never
// folds onto a different extension.
QString asciiLower(const QString& text) {
    // The loop edits this copy in place, so the caller's text keeps its case.
    QString lowered = text;
    for (QChar& c : lowered) {
        if (c.unicode() >= 'A' && c.unicode() <= 'Z')
            c = QChar(c.unicode() + ('a' - 'A'));
    }
    return lowered;
}

} // namespace

FileMinifierCatalog::FileMinifierCatalog(QList<std::shared_ptr<const IFileMinifier>> minifiers)
    : minifiers_(std::move(minifiers)) {
    for (const auto& minifier : minifiers_) {
        // A null entry would be dereferenced on the next statement, so it ends construction with
        // an exception.
        if (!minifier)
            throw ArgumentNullException(QStringLiteral("minifiers"));
        for (const QString& extension : minifier->extensions()) {
            const QString key = asciiLower(extension);
            // insert would replace an existing entry, so this check is what lets the first
            // minifier keep an extension.
            if (!byExtension_.contains(key))
                byExtension_.insert(key, minifier);
        }
    }
}

std::shared_ptr<const FileMinifierCatalog> FileMinifierCatalog::defaultCatalog() {
    // A local static is built once, on the first call, even when several threads arrive together.
    static const std::shared_ptr<const FileMinifierCatalog> catalog = std::make_shared<FileMinifierCatalog>(
        QList<std::shared_ptr<const IFileMinifier>>{std::make_shared<PhpMinifier>()});
    return catalog;
}

QString FileMinifierCatalog::namesText() const {
    QStringList names;
    names.reserve(minifiers_.size());
    for (const auto& minifier : minifiers_)
        names.append(minifier->name());
    return names.join(QStringLiteral(", "));
}

QString FileMinifierCatalog::extensionOf(const QString& fileName) {
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    const qsizetype separator =
        std::max(fileName.lastIndexOf(QLatin1Char('/')), fileName.lastIndexOf(QLatin1Char('\\')));
    // With no separator the index is -1, so ".env" has its dot at 0 and yields nothing, while
    // "a.tar.gz" yields ".gz". In "a.b/c" the dot at 1 lies before the separator at 3.
    if (dot < 0 || dot <= separator + 1)
        return {};
    return fileName.mid(dot);
}

std::shared_ptr<const IFileMinifier> FileMinifierCatalog::find(const QString& fileName) const {
    const QString extension = extensionOf(fileName);
    if (extension.isEmpty())
        return nullptr;
    // For an unknown key value() returns a default-constructed pointer, which is null.
    return byExtension_.value(asciiLower(extension));
}

} // namespace qb
