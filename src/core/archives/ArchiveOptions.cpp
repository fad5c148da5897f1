/*
 * Checks the chosen encryption against the format and turns the choices into a zip key, a zlib
 * level or an xz preset. validate() throws on an unusable combination, whereas zipKey() just gives
 * no key when the method or password is absent and does not test the characters, so validate()
 * belongs before it.
 */
#include "core/archives/ArchiveOptions.h"

#include "core/archives/ArchiveExceptions.h"

namespace qb {

void ArchiveOptions::validate(const ArchiveFormat& format) const {
    if (encryption == ArchiveEncryption::None)
        return;
    // Tested before the password, so a tar with encryption set reports the format even when the
    // password is missing as well.
    if (!format.isZip())
        throw ArchiveNotSupportedException(QStringLiteral("Format ") + format.key +
                                           QStringLiteral(" nie obsługuje szyfrowania."));
    if (!password || password->isEmpty())
        throw ArgumentException(QStringLiteral("Password"), QStringLiteral("Szyfrowanie wymaga hasła."));
    // The check above has already ruled out an absent password, so it can be dereferenced here.
    if (encryption == ArchiveEncryption::ZipCrypto && !isAsciiPassword(*password))
        throw ArgumentException(QStringLiteral("Password"),
                                QStringLiteral("Hasło ZipCrypto może mieć tylko znaki ASCII."));
}

bool ArchiveOptions::isAsciiPassword(const QString& password) {
    return std::all_of(password.begin(), password.end(),
                       [](QChar c) { return c.unicode() >= 0x20 && c.unicode() <= 0x7E; });
}

std::optional<ZipEncryptionKey> ArchiveOptions::zipKey() const {
    if (encryption == ArchiveEncryption::None || !password || password->isEmpty())
        return std::nullopt;
    return ZipEncryptionKey{password->toUtf8(), encryption};
}

int ArchiveOptions::deflateLevel(ArchiveCompressionLevel level) {
    switch (level) {
    case ArchiveCompressionLevel::None:
        return 0;
    case ArchiveCompressionLevel::Fastest:
        return 1;
    case ArchiveCompressionLevel::Maximum:
        return 9;
    case ArchiveCompressionLevel::Normal:
        break;
    }
    return -1;
}

quint32 ArchiveOptions::xzPreset(ArchiveCompressionLevel level) {
    switch (level) {
    case ArchiveCompressionLevel::None:
    // An xz preset cannot mean plain storing, so None shares the preset of Fastest; levelsFor()
    // does not offer None for xz.
    case ArchiveCompressionLevel::Fastest:
        return 1;
    case ArchiveCompressionLevel::Maximum:
        return 9;
    case ArchiveCompressionLevel::Normal:
        break;
    }
    return 6;
}

} // namespace qb
