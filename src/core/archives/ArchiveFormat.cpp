/*
 * Tells formats apart by their key and renders a format as one line of text; isTar() in the header
 * relies on isSingleFile() to rule keys out.
 */
#include "core/archives/ArchiveFormat.h"

namespace qb {

// A new single-file key has to be added here too, because isTar() claims every key that no other
// test does.
bool ArchiveFormat::isSingleFile() const {
    return key == QLatin1String("gzip") || key == QLatin1String("bzip2") || key == QLatin1String("xz");
}

QString ArchiveFormat::toString() const {
    // Indexed by the enum's numeric value, so the names must stay in the order of
    // ArchiveCompression.
    static const char* const compressions[] = {"None", "GZip", "BZip2", "Xz"};
    auto flag = [](bool value) { return value ? QStringLiteral("True") : QStringLiteral("False"); };
    return QStringLiteral("ArchiveFormat { Key = %1, LabelKey = %2, Extensions = [%3], Compression = %4, "
                          "CanCreate = %5, IsZip = %6, IsGzip = %7, IsSevenZip = %8, IsRar = %9, "
                          "IsSingleFile = %10, IsTar = %11, CanEncrypt = %12 }")
        .arg(key, labelKey, extensions.join(QStringLiteral(", ")),
             QLatin1String(compressions[static_cast<int>(compression)]), flag(canCreate), flag(isZip()),
             flag(isGzip()), flag(isSevenZip()), flag(isRar()))
        .arg(flag(isSingleFile()), flag(isTar()), flag(canEncrypt()));
}

} // namespace qb
