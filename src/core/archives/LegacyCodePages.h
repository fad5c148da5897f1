#pragma once

#include <QByteArray>
#include <QLocale>
#include <QString>
#include <optional>

namespace qb {

// The DOS (OEM) and Windows (ANSI) code pages of a culture, which old zip tools
// used for entry names and passwords, converted through the C library's iconv.
class LegacyCodePages {
public:
    static int oemCodePage(const QLocale& culture);
    static int ansiCodePage(const QLocale& culture);
    static bool isAvailable(int codePage);
    // None when the code page is unavailable or cannot represent the text.
    static std::optional<QByteArray> encode(int codePage, const QString& text);
    static std::optional<QString> decode(int codePage, const QByteArray& bytes);
};

} // namespace qb
