/*
 * Format names are looked up in fixed lists, and pathWithExtension swaps a file's ending by having
 * removeExtension cut the old one before it appends the new.
 */
#include "core/documents/ImageFormats.h"

#include "core/Exception.h"

namespace qb {

const QStringList& ImageFormats::editableFormats() {
    static const QStringList formats{QStringLiteral("BMP"), QStringLiteral("JPEG"), QStringLiteral("PNG"),
                                     QStringLiteral("WEBP")};
    return formats;
}

const QStringList& ImageFormats::alphaFormats() {
    static const QStringList formats{QStringLiteral("PNG"), QStringLiteral("WEBP"), QStringLiteral("TIFF"),
                                     QStringLiteral("TGA")};
    return formats;
}

bool ImageFormats::keepsAlpha(const QString& format) {
    // Case matters here: "PNG" is found, "png" is not.
    return alphaFormats().contains(format, Qt::CaseSensitive);
}

QString ImageFormats::removeExtension(const QString& path) {
    if (path.isNull())
        throw ArgumentNullException(QStringLiteral("path"));
    // Either separator ends the folder part; with neither, -1 + 1 makes the name start at 0.
    const qsizetype nameStart =
        std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\'))) + 1;
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    // Covers no dot (-1), a dot in a folder and a leading dot: "a.b/c" has dot 1 and nameStart 4,
    // so it stays whole.
    if (dot <= nameStart)
        return path;
    bool onlyDots = true;
    for (qsizetype i = nameStart; i < dot; ++i) {
        if (path[i] != QLatin1Char('.')) {
            onlyDots = false;
            break;
        }
    }
    // "..a" stays as it is, while "a.tar.gz" loses just ".gz".
    return onlyDots ? path : path.left(dot);
}

QString ImageFormats::pathWithExtension(const QString& path, const QString& format) {
    if (path.isNull())
        throw ArgumentNullException(QStringLiteral("path"));
    if (format.isNull())
        throw ArgumentNullException(QStringLiteral("format"));
    QString base = removeExtension(path);
    if (base.isEmpty())
        base = path;
    return base + QLatin1Char('.') + format.toLower();
}

} // namespace qb
