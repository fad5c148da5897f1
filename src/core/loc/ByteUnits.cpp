#include "core/loc/ByteUnits.h"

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
    const quint64 magnitude = negative ? quint64(0) - quint64(value) : quint64(value);
    const QString digits = QString::number(magnitude);
    QString out;
    out.reserve(digits.size() + digits.size() / 3 + 1);
    if (negative)
        out += QLatin1Char('-');
    const qsizetype n = digits.size();
    for (qsizetype i = 0; i < n; ++i) {
        if (i > 0 && (n - i) % 3 == 0)
            out += QLatin1Char(' ');
        out += digits.at(i);
    }
    return out;
}

} // namespace qb
