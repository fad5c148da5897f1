/*
 * Turns numbers into the text of shown sizes and holds the flag that picks the kilobyte base.
 * Grouping is done by hand on the digits, while decimals are first written with a point that is
 * then swapped for the current language's separator. The separators are collected once from Loc's
 * language list and only read after that.
 */
#include "core/loc/ByteUnits.h"

#include "core/loc/Loc.h"

#include <QHash>
#include <QLocale>

namespace qb {

std::atomic<bool> ByteUnits::useDecimal_{false};

bool ByteUnits::isDecimal(const QString& text) {
    return text.trimmed().compare(QLatin1String("decimal"), Qt::CaseInsensitive) == 0;
}

QString ByteUnits::normalize(const QString& text) {
    return isDecimal(text) ? QStringLiteral("decimal") : QStringLiteral("binary");
}

QString ByteUnits::groupDigits(qint64 value) {
    const bool negative = value < 0;
    // Negating as unsigned also works for the smallest qint64, whose magnitude does not fit in a
    // qint64.
    const quint64 magnitude = negative ? quint64(0) - quint64(value) : quint64(value);
    const QString digits = QString::number(magnitude);
    QString out;
    out.reserve(digits.size() + digits.size() / 3 + 1);
    if (negative)
        out += QLatin1Char('-');
    const qsizetype n = digits.size();
    for (qsizetype i = 0; i < n; ++i) {
        // n - i digits are still to come: for 1234567 the spaces go in before i = 1 and i = 4. The
        // i > 0 test keeps 123456 from starting with one.
        if (i > 0 && (n - i) % 3 == 0)
            out += QLatin1Char(' ');
        out += digits.at(i);
    }
    return out;
}

QChar ByteUnits::decimalSeparator(const QString& language) {
    // Qt's own locale data, not the system's: a machine with only the C locales
    // still writes German numbers the German way.
    static const QHash<QString, QChar> separators = [] {
        QHash<QString, QChar> made;
        for (const QString& code : Loc::languages()) {
            const QString point = QLocale(code).decimalPoint();
            made.insert(code, point.size() == 1 ? point.at(0) : QLatin1Char('.'));
        }
        return made;
    }();
    return separators.value(language, QLatin1Char('.'));
}

QString ByteUnits::formatDecimal(double value, int decimals) {
    QString text = QString::number(value, 'f', decimals);
    const QChar separator = decimalSeparator(Loc::instance().language());
    if (separator != QLatin1Char('.')) {
        // With zero decimals the text has no point, and nothing is replaced.
        const qsizetype point = text.indexOf(QLatin1Char('.'));
        if (point >= 0)
            text[point] = separator;
    }
    return text;
}

} // namespace qb
