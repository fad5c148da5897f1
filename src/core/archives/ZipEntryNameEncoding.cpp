/*
 * Reads entry names by trying UTF-8 first, then a decoding chosen by the host that wrote the name;
 * the culture only decides the code page of the last step.
 */
#include "core/archives/ZipEntryNameEncoding.h"

#include "core/archives/LegacyCodePages.h"
#include "core/filesystems/LocalPath.h"

#include <QStringDecoder>

namespace qb {

ZipEntryNameEncoding ZipEntryNameEncoding::forCulture(const QLocale& culture) {
    const int oem = LegacyCodePages::oemCodePage(culture);
    return ZipEntryNameEncoding(LegacyCodePages::isAvailable(oem) ? oem : 437);
}

QString ZipEntryNameEncoding::decode(const QByteArray& bytes, int host) const {
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(bytes);
    if (!utf8.hasError())
        return text;
    if (host == kUnixHost || host == kMacOsHost)
        return LocalPath::decode(bytes);
    if (auto legacy = LegacyCodePages::decode(fallbackCodePage_, bytes))
        return *legacy;
    // When the code page fails too, the UTF-8 text with replacement characters is returned.
    return text;
}

} // namespace qb
