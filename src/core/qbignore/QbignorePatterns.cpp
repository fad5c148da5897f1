/*
 * Escapes in two steps: it first finds where the trailing blanks begin, then copies the path
 * character by character, putting a backslash before those the rule syntax would interpret.
 */
#include "core/qbignore/QbignorePatterns.h"

namespace qb {

QString QbignorePatterns::escapeLiteral(const QString& relativePath) {
    qsizetype end = relativePath.size();
    // A trailing "/" marks a directory and is kept as it is; the blanks before it are
    // not trailing for the rule syntax.
    const bool directory = relativePath.endsWith(QLatin1Char('/'));
    const qsizetype body = directory ? end - 1 : end;
    qsizetype trailingBlanks = body;
    // For "a" followed by two blanks this stops at 1, so both blanks get a backslash; the blank
    // inside "a b" stays plain.
    while (trailingBlanks > 0 && relativePath.at(trailingBlanks - 1) == QLatin1Char(' '))
        --trailingBlanks;
    QString out;
    out.reserve(relativePath.size() + 8);
    for (qsizetype i = 0; i < end; ++i) {
        const QChar c = relativePath.at(i);
        const bool special =
            c == QLatin1Char('*') || c == QLatin1Char('?') || c == QLatin1Char('[') || c == QLatin1Char('\\');
        // Only the first character counts here: "#a#" becomes "\#a#".
        const bool leading = i == 0 && (c == QLatin1Char('#') || c == QLatin1Char('!'));
        const bool trailingBlank = !directory && i >= trailingBlanks && c == QLatin1Char(' ');
        if (special || leading || trailingBlank)
            out += QLatin1Char('\\');
        out += c;
    }
    return out;
}

QStringList QbignorePatterns::escapeLiterals(const QStringList& relativePaths) {
    QStringList out;
    out.reserve(relativePaths.size());
    for (const QString& path : relativePaths)
        out << escapeLiteral(path);
    return out;
}

} // namespace qb
