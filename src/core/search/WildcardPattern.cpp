/*
 * Translates a search mask into a PCRE2 expression and compiles it. The mask is first cut into
 * tokens, each carrying its own piece of expression; translate joins the pieces and closes them
 * with an end anchor, and compile puts the start anchor in front. The mask "a*[!0-9]?" becomes
 * "\A(?s:a.*[^0-9].)\z".
 */
#include "core/search/WildcardPattern.h"

namespace qb {

// "]" and "}" need no backslash, since they are literal outside a set once every "[" and "{" is
// escaped.
void WildcardPattern::appendEscaped(QString& output, QChar c) {
    switch (c.unicode()) {
    case u'\\':
    case u'*':
    case u'+':
    case u'?':
    case u'|':
    case u'{':
    case u'[':
    case u'(':
    case u')':
    case u'^':
    case u'$':
    case u'.':
    case u'#':
    case u' ':
        output += QLatin1Char('\\');
        output += c;
        return;
    case u'\t':
        output += QStringLiteral("\\t");
        return;
    case u'\n':
        output += QStringLiteral("\\n");
        return;
    case u'\r':
        output += QStringLiteral("\\r");
        return;
    case u'\f':
        output += QStringLiteral("\\f");
        return;
    default:
        output += c;
    }
}

void WildcardPattern::appendCharacterClass(QString& output, const QString& classText) {
    // tokens never passes an empty text or a lone "!", because it takes a "]" in that place as a
    // member; both cases answer direct callers.
    if (classText.isEmpty()) {
        output += QStringLiteral("(?!)");
        return;
    }
    if (classText == QStringLiteral("!")) {
        output += QLatin1Char('.');
        return;
    }
    output += QLatin1Char('[');
    qsizetype i = 0;
    // "!" negates only in first place. A leading "^" is escaped, or PCRE2 would read it as the
    // negation.
    if (classText.at(0) == QLatin1Char('!')) {
        output += QLatin1Char('^');
        i = 1;
    } else if (classText.at(0) == QLatin1Char('[') || classText.at(0) == QLatin1Char('^')) {
        output += QLatin1Char('\\');
        output += classText.at(0);
        i = 1;
    }
    for (; i < classText.size(); ++i) {
        const QChar c = classText.at(i);
        // "-" passes unescaped, so "a-z" stays a range. An unescaped "[" could open a POSIX class
        // such as "[:alpha:]".
        if (c == QLatin1Char('[') || c == QLatin1Char('\\') || c == QLatin1Char(']'))
            output += QLatin1Char('\\');
        output += c;
    }
    output += QLatin1Char(']');
}

QList<WildcardPattern::Token> WildcardPattern::tokens(const QString& pattern) {
    QList<Token> result;
    const qsizetype n = pattern.size();
    qsizetype i = 0;
    while (i < n) {
        const QChar c = pattern.at(i);
        if (c == QLatin1Char('*')) {
            // Neighbouring stars match no more than one does, but each would add backtracking that
            // counts towards the match limit.
            if (result.isEmpty() || !result.last().star)
                result.append(Token{true, QStringLiteral(".*")});
            ++i;
        } else if (c == QLatin1Char('?')) {
            result.append(Token{false, QStringLiteral(".")});
            ++i;
        } else if (c == QLatin1Char('[')) {
            qsizetype j = i + 1;
            if (j < n && pattern.at(j) == QLatin1Char('!'))
                ++j;
            // Steps over a "]" in first place before looking for the closing one: "[]a]" is the
            // set of "]" and "a", while "[]" alone is unclosed.
            if (j < n && pattern.at(j) == QLatin1Char(']'))
                ++j;
            const qsizetype close = pattern.indexOf(QLatin1Char(']'), j);
            Token token;
            if (close < 0) {
                token.expression = QStringLiteral("\\[");
                // Only the bracket is consumed; the characters after it are read again as ordinary
                // mask text.
                i = i + 1;
            } else {
                appendCharacterClass(token.expression, pattern.mid(i + 1, close - i - 1));
                i = close + 1;
            }
            result.append(token);
        } else {
            Token token;
            appendEscaped(token.expression, c);
            result.append(token);
            ++i;
        }
    }
    return result;
}

QString WildcardPattern::translate(const QString& pattern) {
    // The s flag lets a dot match a line break. "\z" is used because "$" would also match before a
    // final newline.
    QString output = QStringLiteral("(?s:");
    for (const Token& token : tokens(pattern))
        output += token.expression;
    output += QStringLiteral(")\\z");
    return output;
}

WildcardMask WildcardPattern::compile(const QString& pattern) {
    WildcardMask mask = WildcardMask::fromExpression(QStringLiteral("\\A") + translate(pattern));
    // A reversed range such as "[z-a]" is what PCRE2 rejects. The mask returned then is itself
    // valid, so isValid does not tell the caller of the failure.
    if (!mask.isValid())
        return WildcardMask::fromExpression(QStringLiteral("(?!)"));
    return mask;
}

} // namespace qb
