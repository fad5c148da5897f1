#include "core/platform/LinkedLibraries.h"

#include <archive.h>
#include <openssl/crypto.h>
#include <zlib.h>

#define PCRE2_CODE_UNIT_WIDTH 16
#include <pcre2.h>

#include <array>

namespace qb {

QString LinkedLibraries::zlib() {
    return QString::fromLatin1(zlibVersion());
}

QString LinkedLibraries::openssl() {
    return QString::fromLatin1(OpenSSL_version(OPENSSL_VERSION_STRING));
}

QString LinkedLibraries::libarchive() {
    // The number form: the text form carries the library's name and its own libraries.
    const int number = archive_version_number();
    return QStringLiteral("%1.%2.%3").arg(number / 1000000).arg(number / 1000 % 1000).arg(number % 1000);
}

QString LinkedLibraries::pcre2() {
    // "10.42 2022-12-11": the release, then its date.
    std::array<PCRE2_UCHAR, 64> buffer{};
    if (pcre2_config(PCRE2_CONFIG_VERSION, buffer.data()) < 0)
        return {};
    const QString text = QString::fromUtf16(reinterpret_cast<const char16_t*>(buffer.data()));
    return text.section(QLatin1Char(' '), 0, 0);
}

} // namespace qb
