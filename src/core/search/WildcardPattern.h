#pragma once

#include "core/search/WildcardMask.h"

#include <QList>
#include <QString>

namespace qb {

// Turns a search mask ("*", "?", "[abc]", "[!a-z]"; every other character stands for
// itself) into an anchored expression over the whole text. A "*" crosses line breaks;
// "?" is one UTF-16 code unit; "]" first in a set is a member; an unclosed "[" is a
// literal bracket. Case is folded by the caller before, never by the expression.
class WildcardPattern {
public:
    // One piece of a mask: a run of stars, or the expression of exactly one code unit.
    struct Token {
        bool star = false;
        QString expression;
        bool operator==(const Token&) const = default;
    };

    static QString translate(const QString& pattern);
    // "\A" and the translation; a text PCRE2 rejects gives a mask that matches nothing.
    static WildcardMask compile(const QString& pattern);
    static void appendCharacterClass(QString& output, const QString& classText);
    // The mask as translate reads it, runs of stars kept as one star token.
    static QList<Token> tokens(const QString& pattern);
    // A character written so that it stands for itself.
    static void appendEscaped(QString& output, QChar c);
};

} // namespace qb
