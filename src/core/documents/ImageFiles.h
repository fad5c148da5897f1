#pragma once

#include <QString>

namespace qb {

// Names the panels treat as pictures (thumbnails, the has-images flag).
class ImageFiles {
public:
    // ".png", ".jpg", ".jpeg", ".gif", ".bmp", ".webp", ".tif" or ".tiff" at the end,
    // ignoring case; false for an empty name.
    static bool hasImageExtension(const QString& fileName);
};

} // namespace qb
