#include "core/minification/FileMinifierCatalog.h"

#include "core/Exception.h"

namespace qb {

void FileMinifierCatalog::add(const QStringList& extensions, std::shared_ptr<const IFileMinifier> minifier) {
    if (!minifier)
        throw ArgumentNullException(QStringLiteral("minifier"));
    for (const QString& extension : extensions)
        byExtension_.insert(extension.toLower(), minifier);
}

QString FileMinifierCatalog::extensionOf(const QString& fileName) {
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    const qsizetype separator =
        std::max(fileName.lastIndexOf(QLatin1Char('/')), fileName.lastIndexOf(QLatin1Char('\\')));
    if (dot < 0 || dot <= separator + 1)
        return {};
    return fileName.mid(dot);
}

std::shared_ptr<const IFileMinifier> FileMinifierCatalog::find(const QString& fileName) const {
    const QString extension = extensionOf(fileName);
    if (extension.isEmpty())
        return nullptr;
    return byExtension_.value(extension.toLower());
}

} // namespace qb
