/*
 * A name is judged by its ending alone, so a bare ".png" counts as a picture and the content is
 * never read.
 */
#include "core/documents/ImageFiles.h"

namespace qb {

bool ImageFiles::hasImageExtension(const QString& fileName) {
    static const char* const extensions[] = {".png", ".jpg",  ".jpeg", ".gif",
                                             ".bmp", ".webp", ".tif",  ".tiff"};
    for (const char* extension : extensions) {
        if (fileName.endsWith(QLatin1String(extension), Qt::CaseInsensitive))
            return true;
    }
    return false;
}

} // namespace qb
