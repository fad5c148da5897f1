#pragma once

#include <QString>
#include <QStringView>

namespace qb {

// Decodes HTML character references: the HTML5 named references that end with ";"
// (compiled in from a generated table) and decimal and hexadecimal numeric ones.
// Numeric values that HTML rejects (0, surrogates, above U+10FFFF) decode to U+FFFD,
// so a decoded text never holds a NUL or an unpaired surrogate.
class HtmlEntities {
public:
    // One whole reference from '&' to ';' decoded, or the reference itself when it is
    // none the decoder knows.
    static QString decodeReference(QStringView reference);

private:
    struct Entry {
        const char* name; // without the ';'
        char32_t first;
        char32_t second; // 0 when the reference stands for one character
    };

    static QString decodeNumeric(QStringView digits, bool hex);
    static const Entry entries[];
    static const int entryCount;
};

} // namespace qb
