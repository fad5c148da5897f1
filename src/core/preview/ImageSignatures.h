#pragma once

#include <QByteArrayView>
#include <QString>
#include <optional>

namespace qb {

// Picture formats known by their first bytes: PNG, JPEG, GIF (87a and 89a), WEBP, TIFF
// (both byte orders) and BMP, tested in that order. A sample shorter than a format's
// minimum length never matches it (BMP needs 26 bytes, its header's size).
class ImageSignatures {
public:
    static std::optional<QString> detect(QByteArrayView bytes);
};

} // namespace qb
