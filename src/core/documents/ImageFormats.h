#pragma once

#include <QStringList>

namespace qb {

// The image editor's output formats and the file-name rule for saving an image under
// another format. Text only, so it needs no graphics library.
class ImageFormats {
public:
    // "BMP", "JPEG", "PNG", "WEBP": what the editor offers for saving.
    static const QStringList& editableFormats();
    // "PNG", "WEBP", "TIFF", "TGA": formats that keep transparency.
    static const QStringList& alphaFormats();
    static bool keepsAlpha(const QString& format);

    // The path without its extension, then "." and the format in lower case.
    static QString pathWithExtension(const QString& path, const QString& format);
    // The path without the extension of its last name; unchanged when that name has
    // none, starts with its only dot, or has only dots before its last one.
    static QString removeExtension(const QString& path);
};

} // namespace qb
