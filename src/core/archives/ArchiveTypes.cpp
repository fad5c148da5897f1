/*
 * Turns the archive enums into lookup keys or plain names, and the small value structs into one
 * line of the form Name { Field = value }. Each switch leaves one case to the return after it, so
 * a number outside the enum gives the same text as that case: Normal for a level, None for an
 * encryption.
 */
#include "core/archives/ArchiveTypes.h"

namespace qb {

QString archiveCompressionLevelKey(ArchiveCompressionLevel level) {
    switch (level) {
    case ArchiveCompressionLevel::None:
        return QStringLiteral("archive.level.none");
    case ArchiveCompressionLevel::Fastest:
        return QStringLiteral("archive.level.fastest");
    case ArchiveCompressionLevel::Maximum:
        return QStringLiteral("archive.level.maximum");
    case ArchiveCompressionLevel::Normal:
        break;
    }
    return QStringLiteral("archive.level.normal");
}

// Everything but ZipCrypto gets the AES-256 key, None included, so this function alone cannot tell
// a caller that there is no encryption.
QString archiveEncryptionKey(ArchiveEncryption encryption) {
    return encryption == ArchiveEncryption::ZipCrypto ? QStringLiteral("archive.encryption.zipcrypto")
                                                      : QStringLiteral("archive.encryption.aes256");
}

QString toString(ArchiveEncryption encryption) {
    switch (encryption) {
    case ArchiveEncryption::Aes256:
        return QStringLiteral("Aes256");
    case ArchiveEncryption::ZipCrypto:
        return QStringLiteral("ZipCrypto");
    case ArchiveEncryption::None:
        break;
    }
    return QStringLiteral("None");
}

// The qb:: qualifier is needed because this member hides the free toString of the same name.
QString ZipEncryptionKey::toString() const {
    // The password is a secret: only whether one is present shows.
    return QStringLiteral("ZipEncryptionKey { Method = %1, Password = %2 }")
        .arg(qb::toString(method), password.isEmpty() ? QStringLiteral("(empty)") : QStringLiteral("***"));
}

// The two-argument arg() fills both markers in one pass, so an archive name that itself contains
// %2 is shown as it is.
QString ArchivePasswordRequest::toString() const {
    return QStringLiteral("ArchivePasswordRequest { ArchiveName = %1, WrongPassword = %2 }")
        .arg(archiveName, wrongPassword ? QStringLiteral("True") : QStringLiteral("False"));
}

QString ArchiveProgress::toString() const {
    return QStringLiteral("ArchiveProgress { Path = %1, Count = %2, Bytes = %3 }")
        .arg(path)
        .arg(count)
        .arg(bytes);
}

// Markers without an L print plain digits in every locale: 1234567 bytes stays 1234567.
QString ArchiveScanProgress::toString() const {
    return QStringLiteral("ArchiveScanProgress { Count = %1, Bytes = %2 }").arg(count).arg(bytes);
}

} // namespace qb
