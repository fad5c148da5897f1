/*
 * Decodes one HTML character reference at a time. decodeReference checks the "&" and ";" frame,
 * then sends bodies starting with "#" to decodeNumeric and looks up the others by binary search in
 * the entries table. Whatever cannot be decoded comes back as it was written.
 */
#include "core/markdown/HtmlEntities.h"

#include <algorithm>

namespace qb {

namespace {

int hexValue(QChar c) {
    if (c >= u'0' && c <= u'9')
        return c.unicode() - u'0';
    if (c >= u'a' && c <= u'f')
        return c.unicode() - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c.unicode() - u'A' + 10;
    return -1;
}

// Ordinal comparison of an ASCII table name with a UTF-16 name.
int compareName(const char* tableName, QStringView name) {
    qsizetype i = 0;
    for (; tableName[i] != 0 && i < name.size(); ++i) {
        const char16_t a = static_cast<unsigned char>(tableName[i]);
        const char16_t b = name[i].unicode();
        if (a != b)
            return a < b ? -1 : 1;
    }
    // The shorter name sorts first when one is the start of the other, so "lt" comes before "lte".
    if (tableName[i] == 0)
        return i == name.size() ? 0 : -1;
    return 1;
}

} // namespace

QString HtmlEntities::decodeReference(QStringView reference) {
    const QString unchanged = reference.toString();
    // The minimum of three characters leaves at least one between the frame, so body.front() below
    // has something to read.
    if (reference.size() < 3 || reference.front() != u'&' || reference.back() != u';')
        return unchanged;
    const QStringView body = reference.sliced(1, reference.size() - 2);
    if (body.front() == u'#') {
        const bool hex = body.size() > 1 && (body[1] == u'x' || body[1] == u'X');
        const QStringView digits = body.sliced(hex ? 2 : 1);
        const QString decoded = decodeNumeric(digits, hex);
        return decoded.isNull() ? unchanged : decoded;
    }
    const Entry* end = entries + entryCount;
    // The search works only while entries is sorted in the order compareName uses, by code unit
    // with capitals before small letters.
    const Entry* found = std::lower_bound(
        entries, end, body, [](const Entry& e, QStringView name) { return compareName(e.name, name) < 0; });
    if (found == end || compareName(found->name, body) != 0)
        return unchanged;
    QString text = QString::fromUcs4(&found->first, 1);
    if (found->second != 0)
        text += QString::fromUcs4(&found->second, 1);
    return text;
}

QString HtmlEntities::decodeNumeric(QStringView digits, bool hex) {
    if (digits.isEmpty())
        return QString();
    // Saturates instead of overflowing: any value past U+10FFFF decodes the same way.
    constexpr char32_t beyond = 0x110000;
    char32_t value = 0;
    for (QChar c : digits) {
        const int digit = hex ? hexValue(c) : (c >= u'0' && c <= u'9' ? c.unicode() - u'0' : -1);
        if (digit < 0)
            return QString();
        // Capped at each digit, the value is at most 0x110000 before the next step, and 0x110000 *
        // 16 + 15 still fits in 32 bits.
        value = std::min<char32_t>(beyond, value * (hex ? 16 : 10) + char32_t(digit));
    }
    if (value == 0 || (value >= 0xD800 && value <= 0xDFFF) || value >= beyond)
        value = 0xFFFD;
    return QString::fromUcs4(&value, 1);
}

} // namespace qb
