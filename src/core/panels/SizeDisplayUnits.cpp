/*
 * Converts size units to and from their settings text and writes byte counts in them. Units 1 to 3
 * are powers of ByteUnits::kilo(), and any other value means plain bytes. format keeps to the unit
 * it is given, while formatTotal may climb to a larger one.
 */
#include "core/panels/SizeDisplayUnits.h"

#include "core/loc/ByteUnits.h"

#include <cmath>

namespace qb {

SizeUnit SizeDisplayUnits::normalize(const QString& text) {
    const QString value = text.trimmed().toLower();
    if (value == QLatin1String("kb"))
        return 1;
    if (value == QLatin1String("mb"))
        return 2;
    if (value == QLatin1String("gb"))
        return 3;
    return 0;
}

// normalize reads each of these back as the same unit; "bytes" gets its 0 through the fallback
// there.
QString SizeDisplayUnits::settingsValue(SizeUnit unit) {
    switch (unit) {
    case 1:
        return QStringLiteral("kb");
    case 2:
        return QStringLiteral("mb");
    case 3:
        return QStringLiteral("gb");
    default:
        return QStringLiteral("bytes");
    }
}

QString SizeDisplayUnits::format(qint64 bytes, SizeUnit unit) {
    if (unit < 1 || unit > 3) {
        // One allocation per text: this runs for every row of a listing.
        char buffer[32];
        // The text is written backwards from the end of the buffer. The longest,
        // -9223372036854775808 B, takes 22 of the 32 characters.
        char* end = buffer + sizeof(buffer);
        char* p = end;
        *--p = 'B';
        *--p = ' ';
        const bool negative = bytes < 0;
        // Negated as unsigned, because the smallest qint64 has no positive counterpart in its own
        // type.
        quint64 magnitude = negative ? quint64(0) - quint64(bytes) : quint64(bytes);
        // The body runs once even for zero, which gives "0 B".
        do {
            *--p = char('0' + magnitude % 10);
            magnitude /= 10;
        } while (magnitude);
        if (negative)
            *--p = '-';
        return QString::fromLatin1(p, end - p);
    }
    const double kilo = static_cast<double>(ByteUnits::kilo());
    double divisor = kilo;
    for (int i = 1; i < unit; ++i)
        divisor *= kilo;
    static const char* const suffixes[] = {" KB", " MB", " GB"};
    return ByteUnits::formatDecimal(static_cast<double>(bytes) / divisor, 2) +
           QLatin1String(suffixes[unit - 1]);
}

QString SizeDisplayUnits::formatTotal(qint64 bytes, SizeUnit unit) {
    if (unit < 1 || unit > 3)
        return format(bytes, unit);
    static const char* const suffixes[] = {" KB", " MB", " GB", " TB"};
    const double kilo = static_cast<double>(ByteUnits::kilo());
    double value = static_cast<double>(bytes);
    for (int i = 0; i < unit; ++i)
        value /= kilo;
    int step = unit;
    // With K = 1024, 1536 GB (step 3) becomes 1.50 TB (step 4). Step 4 is the last suffix, so
    // larger values stay in TB. abs lets negative totals climb as well.
    while (step < 4 && std::abs(value) >= kilo) {
        value /= kilo;
        ++step;
    }
    return ByteUnits::formatDecimal(value, 2) + QLatin1String(suffixes[step - 1]);
}

} // namespace qb
