/*
 * Lowers a text in two passes: the first only reads, up to the first unit that might change, and
 * the second rewrites units from there on. The stop test of the first pass has to cover whatever
 * the second would change, because nothing before that point is looked at again.
 */
#include "core/search/CaseFold.h"

namespace qb {

void CaseFold::foldInPlace(QString& text) {
    const qsizetype n = text.size();
    const QChar* in = text.constData();
    // Leave the text shared when nothing changes (most names are already lower case).
    qsizetype first = 0;
    for (; first < n; ++first) {
        const char16_t c = in[first].unicode();
        if (c < 0x80) {
            if (c >= u'A' && c <= u'Z')
                break;
            continue;
        }
        break;
    }
    if (first == n)
        return;
    QChar* out = text.data();
    for (qsizetype i = first; i < n; ++i) {
        const char16_t c = out[i].unicode();
        if (c < 0x80) {
            if (c >= u'A' && c <= u'Z')
                out[i] = QChar(char16_t(c + 32));
            continue;
        }
        if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(out[i + 1].unicode())) {
            const char32_t value = QChar::surrogateToUcs4(c, out[i + 1].unicode());
            const char32_t lower = QChar::toLower(value);
            // Written back only if the lower case also takes two units: a one-unit result would
            // shorten the text, so such a pair stays as it is.
            if (lower != value && QChar::requiresSurrogates(lower)) {
                out[i] = QChar(QChar::highSurrogate(lower));
                out[i + 1] = QChar(QChar::lowSurrogate(lower));
            }
            ++i;
            continue;
        }
        const char32_t lower = QChar::toLower(char32_t(c));
        if (!QChar::requiresSurrogates(lower))
            out[i] = QChar(char16_t(lower));
    }
}

} // namespace qb
