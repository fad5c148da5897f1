#include "core/archives/ZipEntryNameEncoding.h"

#include "core/archives/LegacyCodePages.h"

#include <QStringDecoder>

namespace qb {

ZipEntryNameEncoding ZipEntryNameEncoding::forCulture(const QLocale& culture) {
    const int oem = LegacyCodePages::oemCodePage(culture);
    return ZipEntryNameEncoding(LegacyCodePages::isAvailable(oem) ? oem : 437);
}

QString ZipEntryNameEncoding::decode(const QByteArray& bytes) const {
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(bytes);
    if (!utf8.hasError())
        return text;
    if (auto legacy = LegacyCodePages::decode(fallbackCodePage_, bytes))
        return *legacy;
    return text;
}

} // namespace qb
