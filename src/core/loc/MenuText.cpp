/*
 * Turns a catalog menu caption into display text, either bare or with underscores as access-key
 * marks. Both functions make the same scan: cut at the first tab, then read left to right, taking
 * "&&" as a pair before a lone "&" can count as a mark.
 */
#include "core/loc/MenuText.h"

#include "core/Exception.h"

namespace qb {

QString MenuText::strip(const QString& text) {
    if (text.isNull())
        throw ArgumentNullException(QStringLiteral("text"));
    const qsizetype tab = text.indexOf(QLatin1Char('\t'));
    const QString caption = tab >= 0 ? text.left(tab) : text;
    QString result;
    result.reserve(caption.size());
    for (qsizetype i = 0; i < caption.size(); ++i) {
        if (caption.at(i) != QLatin1Char('&')) {
            result.append(caption.at(i));
        } else if (i + 1 < caption.size() && caption.at(i + 1) == QLatin1Char('&')) {
            result.append(QLatin1Char('&'));
            ++i;
        }
    }
    return result;
}

QString MenuText::toAccessKey(const QString& text) {
    if (text.isNull())
        throw ArgumentNullException(QStringLiteral("text"));
    const qsizetype tab = text.indexOf(QLatin1Char('\t'));
    const QString caption = tab >= 0 ? text.left(tab) : text;
    QString result;
    result.reserve(caption.size() + 2);
    for (qsizetype i = 0; i < caption.size(); ++i) {
        const QChar c = caption.at(i);
        if (c == QLatin1Char('_')) {
            result.append(QStringLiteral("__"));
        } else if (c != QLatin1Char('&')) {
            result.append(c);
        } else if (i + 1 < caption.size() && caption.at(i + 1) == QLatin1Char('&')) {
            result.append(QLatin1Char('&'));
            // Steps over the second half of the pair, so in "&&&x" the third "&" is still read as
            // a mark and the result is "&_x".
            ++i;
        } else if (i + 1 < caption.size()) {
            result.append(QLatin1Char('_'));
        }
    }
    return result;
}

} // namespace qb
