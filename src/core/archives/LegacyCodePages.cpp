/*
 * Maps a culture's language to a pair of Windows and DOS code pages and converts text between such
 * a page and UTF-8 with iconv. Both lookups go through pagesFor, which looks at the language
 * alone, so territory and script play no part. encode and decode turn the page number into an
 * iconv name and share convert, with UTF-8 as the bridge to and from QString. No state is kept
 * between calls.
 */
#include "core/archives/LegacyCodePages.h"

#include <cerrno>
#include <iconv.h>

namespace qb {

namespace {

// The order of the fields matters: pagesFor fills them by position, so {1250, 852} is ANSI first,
// then OEM.
struct Pages {
    int ansi;
    int oem;
};

// The code pages Windows gives each language's default culture; languages not
// listed use the invariant culture's pair.
Pages pagesFor(QLocale::Language language) {
    switch (language) {
    case QLocale::Polish:
    case QLocale::Czech:
    case QLocale::Slovak:
    case QLocale::Hungarian:
    case QLocale::Croatian:
    case QLocale::Slovenian:
    case QLocale::Romanian:
    case QLocale::Bosnian:
    case QLocale::Albanian:
        return {1250, 852};
    case QLocale::German:
    case QLocale::French:
    case QLocale::Spanish:
    case QLocale::Italian:
    case QLocale::Portuguese:
    case QLocale::Dutch:
    case QLocale::Danish:
    case QLocale::NorwegianBokmal:
    case QLocale::Swedish:
    case QLocale::Finnish:
    case QLocale::Icelandic:
    case QLocale::Catalan:
    case QLocale::Basque:
    case QLocale::Galician:
        return {1252, 850};
    case QLocale::Russian:
    case QLocale::Ukrainian:
    case QLocale::Belarusian:
    case QLocale::Bulgarian:
        return {1251, 866};
    case QLocale::Serbian:
        return {1251, 855};
    case QLocale::Greek:
        return {1253, 737};
    case QLocale::Turkish:
        return {1254, 857};
    case QLocale::Hebrew:
        return {1255, 862};
    case QLocale::Arabic:
    case QLocale::Persian:
        return {1256, 720};
    case QLocale::Estonian:
    case QLocale::Latvian:
    case QLocale::Lithuanian:
        return {1257, 775};
    case QLocale::Vietnamese:
        return {1258, 1258};
    case QLocale::Thai:
        return {874, 874};
    case QLocale::Japanese:
        return {932, 932};
    case QLocale::Korean:
        return {949, 949};
    case QLocale::Chinese:
        return {936, 936};
    default:
        break;
    }
    return {1252, 437};
}

// 852 becomes "CP852". A name iconv does not know makes iconv_open fail, which callers report as
// false or nullopt.
QByteArray iconvName(int codePage) {
    return "CP" + QByteArray::number(codePage);
}

// One conversion with a fresh descriptor: iconv state is per descriptor, and names
// and passwords are short.
std::optional<QByteArray> convert(const char* to, const char* from, const QByteArray& input) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return std::nullopt;
    // Four output bytes per input byte plus 16 leave room in both directions: a byte of a
    // single-byte page needs at most three bytes in UTF-8. Three input bytes get a buffer of 28.
    // If it were too small, iconv would fail and the result would be nullopt.
    QByteArray output(input.size() * 4 + 16, Qt::Uninitialized);
    char* in = const_cast<char*>(input.constData());
    size_t inLeft = static_cast<size_t>(input.size());
    char* out = output.data();
    size_t outLeft = static_cast<size_t>(output.size());
    const size_t result = iconv(cd, &in, &inLeft, &out, &outLeft);
    iconv_close(cd);
    // Only -1 or unread input counts as failure; a positive result, iconv's count of inexact
    // conversions, is accepted.
    if (result == static_cast<size_t>(-1) || inLeft != 0)
        return std::nullopt;
    output.truncate(output.size() - static_cast<qsizetype>(outLeft));
    return output;
}

} // namespace

int LegacyCodePages::oemCodePage(const QLocale& culture) {
    return pagesFor(culture.language()).oem;
}

int LegacyCodePages::ansiCodePage(const QLocale& culture) {
    return pagesFor(culture.language()).ansi;
}

// Opens a descriptor for the direction decode uses and closes it again; nothing is converted.
bool LegacyCodePages::isAvailable(int codePage) {
    iconv_t cd = iconv_open("UTF-8", iconvName(codePage).constData());
    if (cd == reinterpret_cast<iconv_t>(-1))
        return false;
    iconv_close(cd);
    return true;
}

std::optional<QByteArray> LegacyCodePages::encode(int codePage, const QString& text) {
    return convert(iconvName(codePage).constData(), "UTF-8", text.toUtf8());
}

std::optional<QString> LegacyCodePages::decode(int codePage, const QByteArray& bytes) {
    const auto utf8 = convert("UTF-8", iconvName(codePage).constData(), bytes);
    if (!utf8)
        return std::nullopt;
    return QString::fromUtf8(*utf8);
}

} // namespace qb
