/*
 * Cleans a device name in three steps whose order matters. filter drops unprintable characters and
 * makes every space separator a plain space, normalization to form C joins letters with their
 * marks, and shape then limits marks, spaces and length. Because joining comes first, an e
 * followed by an acute accent reaches shape as one character and uses up none of its two marks.
 */
#include "core/platform/DeviceNames.h"

#include <QList>

namespace qb {

namespace {

bool isMark(char32_t rune) {
    switch (QChar::category(rune)) {
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
        return true;
    default:
        return false;
    }
}

// The default covers controls, format characters, private use, unassigned values and line or
// paragraph separators. A line feed is therefore removed and not replaced: "a", line feed, "b"
// becomes "ab".
bool isAllowed(QChar::Category category) {
    switch (category) {
    case QChar::Letter_Uppercase:
    case QChar::Letter_Lowercase:
    case QChar::Letter_Titlecase:
    case QChar::Letter_Modifier:
    case QChar::Letter_Other:
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
    case QChar::Number_DecimalDigit:
    case QChar::Number_Letter:
    case QChar::Number_Other:
    case QChar::Punctuation_Connector:
    case QChar::Punctuation_Dash:
    case QChar::Punctuation_Open:
    case QChar::Punctuation_Close:
    case QChar::Punctuation_InitialQuote:
    case QChar::Punctuation_FinalQuote:
    case QChar::Punctuation_Other:
    case QChar::Symbol_Math:
    case QChar::Symbol_Currency:
    case QChar::Symbol_Modifier:
    case QChar::Symbol_Other:
        return true;
    default:
        return false;
    }
}

// The valid scalar values of the text; a code unit that does not decode is skipped.
QList<char32_t> validRunes(const QString& text) {
    QList<char32_t> runes;
    runes.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i].unicode();
        // A high and a low surrogate make one value, and the extra step skips the low one. A
        // surrogate without its partner matches neither branch and is dropped.
        if (QChar::isHighSurrogate(unit) && i + 1 < text.size() &&
            QChar::isLowSurrogate(text[i + 1].unicode())) {
            runes << QChar::surrogateToUcs4(unit, text[i + 1].unicode());
            ++i;
        } else if (!QChar::isSurrogate(unit)) {
            runes << unit;
        }
    }
    return runes;
}

int utf8Length(char32_t rune) {
    return rune < 0x80 ? 1 : rune < 0x800 ? 2 : rune < 0x10000 ? 3 : 4;
}

QString filter(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (char32_t rune : validRunes(text)) {
        const auto category = QChar::category(rune);
        if (category == QChar::Separator_Space)
            out += QLatin1Char(' ');
        else if (isAllowed(category))
            out += QString::fromUcs4(&rune, 1);
    }
    return out;
}

// Keeps at most two marks per base character and cuts only between such clusters, so a
// character never loses its marks to the length limits.
QString shape(const QString& text) {
    QString result;
    int resultRunes = 0;
    int resultBytes = 0;
    // The cluster being collected: one base character and its marks. It enters result only as a
    // whole, through commit.
    QString pending;
    int pendingRunes = 0;
    int pendingBytes = 0;
    int marks = 0;
    bool baseIsSpace = true;

    auto add = [&](char32_t rune) {
        pending += QString::fromUcs4(&rune, 1);
        ++pendingRunes;
        pendingBytes += utf8Length(rune);
    };
    auto commit = [&] {
        if (pendingRunes == 0)
            return true;
        // Both limits apply: 64 three-byte characters fill 192 bytes exactly, but of four-byte
        // ones only 48 fit.
        if (resultRunes + pendingRunes > DeviceNames::kMaxRunes ||
            resultBytes + pendingBytes > DeviceNames::kMaxUtf8Bytes)
            return false;
        result += pending;
        resultRunes += pendingRunes;
        resultBytes += pendingBytes;
        pending.clear();
        pendingRunes = 0;
        pendingBytes = 0;
        return true;
    };

    bool stopped = false;
    for (char32_t rune : validRunes(text)) {
        if (isMark(rune)) {
            // Drops a mark with no base to sit on (at the start or after a space) and every mark
            // after the second.
            if (pendingRunes > 0 && !baseIsSpace && marks < 2) {
                add(rune);
                ++marks;
            }
            continue;
        }
        // The previous cluster must be in result before the space test below looks at its last
        // character. The first cluster that does not fit ends the name, so no shorter one further
        // on is taken in its place.
        if (!commit()) {
            stopped = true;
            break;
        }
        const bool space = rune == U' ';
        if (space && (result.isEmpty() || result.endsWith(QLatin1Char(' '))))
            continue;
        add(rune);
        marks = 0;
        baseIsSpace = space;
    }
    // The last cluster has no following base character to commit it; after a stop, the pending one
    // is the one that did not fit.
    if (!stopped)
        commit();
    // Runs of spaces are already down to one, so removing a single character is enough, also when
    // the cut fell right after a space.
    if (result.endsWith(QLatin1Char(' ')))
        result.chop(1);
    return result;
}

} // namespace

QString DeviceNames::clean(const QString& name) {
    if (name.isEmpty())
        return QStringLiteral("?");
    const QString shaped = shape(filter(name).normalized(QString::NormalizationForm_C));
    // A name made only of spaces, controls or stray marks is not empty on entry but ends up so
    // here.
    return shaped.isEmpty() ? QStringLiteral("?") : shaped;
}

} // namespace qb
